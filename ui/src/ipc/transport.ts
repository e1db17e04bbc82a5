// The one place that knows how commands and events cross to the native side.
// Native side injects window.__VANTLE__ = {key, emit}; commands go through the
// WebKit script-message handler "vantle", whose Promise carries the answer.

export type EventHandler = (payload: unknown) => void;

export interface Transport {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<() => void>;
}

interface NativeGlobal {
  key?: string;
  // The system's own words for texts the page shows (i18n/system.ts).
  words?: unknown;
  emit?: ((name: string, payload: unknown) => void) | null;
}

interface WebKitHandler {
  postMessage(msg: unknown): Promise<unknown> | unknown;
}

declare global {
  interface Window {
    __VANTLE__?: NativeGlobal;
    webkit?: { messageHandlers?: { vantle?: WebKitHandler } };
  }
}

class NativeTransport implements Transport {
  private handlers = new Map<string, Set<EventHandler>>();
  private started = false;

  private start() {
    if (this.started) return;
    this.started = true;
    const native = (window.__VANTLE__ ??= { emit: null });
    const deliver = (name: string, payload: unknown) => {
      for (const h of [...(this.handlers.get(name) ?? [])]) {
        try {
          h(payload);
        } catch (e) {
          console.error(e);
        }
      }
    };
    // Setting emit releases the events the injected script queued before us;
    // hold them one microtask so the subscriptions made in the same turn see them.
    let early: [string, unknown][] | null = [];
    native.emit = (name, payload) => (early ? early.push([name, payload]) : deliver(name, payload));
    queueMicrotask(() => {
      const queued = early ?? [];
      early = null;
      for (const [name, payload] of queued) deliver(name, payload);
    });
  }

  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    const handler = window.webkit?.messageHandlers?.vantle;
    if (!handler) return Promise.reject("The native bridge is not available");
    try {
      return Promise.resolve(handler.postMessage({ cmd, args, key: window.__VANTLE__?.key ?? "" }));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  listen(event: string, handler: EventHandler): Promise<() => void> {
    this.start();
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    const entry: EventHandler = (p) => handler(p);
    set.add(entry);
    return Promise.resolve(() => {
      set!.delete(entry);
    });
  }
}

let current: Transport = new NativeTransport();

export function transport(): Transport {
  return current;
}

// Unit tests swap in a fake.
export function setTransport(t: Transport): void {
  current = t;
}

// Any failure value as the text shown to the user.
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === "object" && "message" in e) return String((e as { message: unknown }).message);
  return String(e);
}

// The dispatcher's answer for a command this build of the program lacks.
export function commandMissing(text: string): boolean {
  return /^Command \S+ not found$/.test(text);
}

// The shell's address for a local image file (screenshots): the program's
// WebKitGTK view serves the asset scheme (only files of the screens folder);
// a Windows view uses the plain-http local name. Same path encoding in both.
export function localImageUrl(path: string): string {
  const base = window.webkit?.messageHandlers ? "asset://localhost/" : "http://asset.localhost/";
  return base + encodeURIComponent(path);
}
