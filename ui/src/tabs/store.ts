// Small external stores for a tab's own state, one per controller, so the
// state outlives tab switches the way the frame's lists do. A change redraws
// the frame too: its rows and badges may read the store.
import type { Controller } from "../app/controller";

export class Store<T extends object> {
  private listeners = new Set<() => void>();
  constructor(private value: T) {}

  get = (): T => this.value;

  set(patch: Partial<T>): void {
    this.value = { ...this.value, ...patch };
    for (const fn of [...this.listeners]) fn();
  }

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };
}

export function perController<T extends object>(make: (c: Controller) => Store<T>): (c: Controller) => Store<T> {
  const stores = new WeakMap<Controller, Store<T>>();
  return (c) => {
    let s = stores.get(c);
    if (!s) {
      stores.set(c, (s = make(c)));
      s.subscribe(() => c.touch());
    }
    return s;
  };
}
