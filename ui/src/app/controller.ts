// The root view's state and rules: pill state, opening and collapsing,
// notifications, reminders, undo, memory saving and the start-up loads.
// Handlers read and write `state` synchronously; the view redraws from it.
// Tabs and screens plug in as modules (ui/src/tabs/registry.ts) and keep
// their own state; this file names only what the frame's own rules name
// (quick capture on the tasks tab, the settings screen, the reminders' tasks).
import { checkLang, lang, t } from "../i18n/i18n";
import type { Api } from "../ipc/client";
import { listen, STARTUP_EVENTS } from "../ipc/client";
import { commandMissing, errorText } from "../ipc/transport";
import type { Status, Task } from "../ipc/types";
import type { Peek, Rgb } from "../notify/peek";
import {
  DEFAULT_DURATION,
  errorPeek,
  GREEN,
  hasNewReminder,
  mailNewPeek,
  PINK,
  reminderPeek,
  tomorrowNine,
} from "../notify/peek";
import type { PillState } from "../pill/sizes";
import { pillTarget } from "../pill/sizes";
import { PillSpring } from "../pill/spring";
import { NamedTimers } from "../timers";

export type OpenReason = "hover" | "click" | "key";

// A tab or screen id; which ones exist is the registry's business.
export type Tab = string;

// "all": start-up, opening the panel, sync; "quick": quick capture opening.
export type LoadReason = "all" | "quick";

// What the controller itself uses of a page module.
export interface ModuleHooks {
  id: string;
  kind: "tab" | "screen" | "section";
  load?(c: Controller, why: LoadReason): Promise<unknown> | void;
  reloadOn?: readonly string[]; // native events that reload it
  events?: Readonly<Record<string, (c: Controller, payload: unknown) => void>>;
  leave?(c: Controller): void; // its tab was left
  badge?(s: ViewState, c: Controller): number;
}

export interface ListState<T> {
  items: T[];
  loaded: boolean;
  error: string | null;
  unavailable: boolean; // the native side of this list is not in this build
}

export const emptyList = <T>(): ListState<T> => ({ items: [], loaded: false, error: null, unavailable: false });

export interface Undo {
  key: number;
  tab: Tab;
  text: string;
  run: () => Promise<boolean>;
}

// A reason the panel stays open (an open editor, a draft, a drag…), named by
// the module that holds it.
export type HoldFlag = string;

export type FocusTarget = "tab" | "compact" | "search" | "taskEntry";

export interface ViewState {
  pill: PillState;
  reason: OpenReason | null;
  quick: boolean;
  movingView: boolean;
  pin: boolean;
  tab: Tab;
  search: string;
  searchOpen: boolean;
  selection: number;
  status: Status | null;
  note: Peek | null;
  noteSeq: number;
  glow: Rgb | null;
  shotPending: boolean;
  reminders: Task[];
  undo: Undo | null;
  // The modules' lists by name; a module reads its own through listOf.
  lists: Readonly<Record<string, ListState<unknown>>>;
  holds: Readonly<Record<HoldFlag, boolean>>;
  // Something in flight (a paste) keeps the panel from collapsing on leave.
  busy: boolean;
  // Bumped when a module's own store changes, so the frame redraws.
  rev: number;
  now: number;
  systemReducedMotion: boolean;
  // Nobody can see the bar (the screen is locked or the window covered): its animations wait.
  unseen: boolean;
  mood: "happy" | "surprised" | null;
  focus: { target: FocusTarget; seq: number } | null;
  // A question typed as "?…" in the search, for the AI screen to take.
  askRequest: { question: string; send: boolean; seq: number } | null;
}

// What the controller needs to know of the document.
export interface DomHooks {
  pageHasFocus(): boolean;
  focusInPill(): boolean;
  focusInPeek(): boolean;
  compactHasFocus(): boolean;
}

export function listOf<T>(s: ViewState, key: string): ListState<T> {
  return (s.lists[key] as ListState<T> | undefined) ?? (EMPTY as ListState<T>);
}

const EMPTY: ListState<never> = emptyList();

// The selection after an arrow: kept inside the list.
export function moveSelection(index: number, delta: number, length: number): number {
  if (length <= 0) return 0;
  return Math.min(length - 1, Math.max(0, index + delta));
}

export class Controller {
  state: ViewState;
  readonly timers = new NamedTimers();
  readonly spring: PillSpring;
  dom: DomHooks = {
    pageHasFocus: () => document.hasFocus(),
    focusInPill: () => false,
    focusInPeek: () => false,
    compactHasFocus: () => false,
  };
  private listeners = new Set<() => void>();
  private leavePending = false;
  private moving = false;
  private press: { x: number; y: number } | null = null;
  private memSent = false;
  private unlisten: Promise<(() => void) | null>[] = [];
  private intervals: ReturnType<typeof setInterval>[] = [];
  private handlers: Partial<Record<string, (payload: unknown) => void>> = {};
  private subscribed = new Set<string>();
  private early: [string, unknown][] | null;
  // The chime comes with the panel's code; fetched here if a reminder sounds first.
  private chimer: Promise<typeof import("../later")> | null = null;
  private started = false;

  modules: readonly ModuleHooks[];

  constructor(
    private api: Api,
    modules: readonly ModuleHooks[] = [],
  ) {
    this.modules = modules;
    // Without modules yet, events wait for them (see attachModules).
    this.early = modules.length ? null : [];
    this.state = {
      pill: "compact",
      reason: null,
      quick: false,
      movingView: false,
      pin: false,
      tab: modules.find((m) => m.kind === "tab")?.id ?? "",
      search: "",
      searchOpen: false,
      selection: 0,
      status: null,
      note: null,
      noteSeq: 0,
      glow: null,
      shotPending: false,
      reminders: [],
      undo: null,
      lists: {},
      holds: {},
      busy: false,
      rev: 0,
      now: Date.now(),
      systemReducedMotion: false,
      unseen: false,
      mood: null,
      focus: null,
      askRequest: null,
    };
    this.spring = new PillSpring(
      {
        raf: (cb) => requestAnimationFrame(cb),
        cancelRaf: (id) => cancelAnimationFrame(id),
        now: () => performance.now(),
        innerWidth: () => window.innerWidth,
      },
      (r) => {
        this.api.setHitRect(r.x, r.y, r.w, r.h).catch(() => {});
      },
    );
  }

  // ---- store plumbing -------------------------------------------------
  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  snapshot = (): ViewState => this.state;

  private set(patch: Partial<ViewState>): void {
    const wasHeld = this.holdActive();
    const prevPill = this.state.pill;
    this.state = { ...this.state, ...patch };
    if (this.state.pill !== prevPill) this.pillChanged();
    for (const fn of [...this.listeners]) fn();
    if (wasHeld && !this.holdActive()) this.collapseOnLeave();
  }

  // For the frame's own rules that live beside it (the key actions).
  patch(p: Partial<ViewState>): void {
    this.set(p);
  }

  requestFocus(target: FocusTarget): void {
    this.set({ focus: { target, seq: (this.state.focus?.seq ?? 0) + 1 } });
  }

  // A module's own store changed: redraw the frame.
  touch(): void {
    this.set({ rev: this.state.rev + 1 });
  }

  module(id: Tab): ModuleHooks | undefined {
    return this.modules.find((m) => m.id === id);
  }

  isScreen(id: Tab): boolean {
    return this.module(id)?.kind === "screen";
  }

  // The tab strip, in Alt+digit order.
  tabOrder(): readonly Tab[] {
    return this.modules.filter((m) => m.kind === "tab").map((m) => m.id);
  }

  // Where leaving a screen or collapsing lands: the first tab.
  homeTab(): Tab {
    return this.tabOrder()[0] ?? this.state.tab;
  }

  // ---- start-up -------------------------------------------------------
  // Native events the frame itself follows; modules add theirs.
  private coreEvents(): Record<string, (p: unknown) => void> {
    return {
      "vantle-hover": (p) => this.hover(p === true),
      "vantle-toggle": () => this.toggle(),
      "task-quick-add": () => this.quickAddTask(),
      "vantle-offset": (p) => this.spring.setOffset(typeof p === "number" ? p : null),
      "vantle-seen": (p) => {
        if ((p === false) !== this.state.unseen) this.set({ unseen: p === false });
      },
      "shot-pending": () => this.updateShotPending(true),
      "shot-cancelled": () => this.updateShotPending(false),
      "vantle-error": (p) => this.show(errorPeek(errorText(p))),
      "config-changed": () => void this.loadStatus(),
      "tasks-due": () => void this.loadReminders(),
      "mail-new": (p) => {
        const peek = mailNewPeek(p);
        if (peek) this.show(peek);
      },
      "sync-changed": () => {
        this.reloadAll();
        void this.loadStatus();
      },
    };
  }

  // One handler per event name: the frame's, then each module's, in order.
  // `core` off: the modules' handlers alone.
  private eventTable(core = true): Record<string, (p: unknown) => void> {
    const table: Record<string, ((p: unknown) => void)[]> = {};
    const add = (name: string, fn: (p: unknown) => void) => (table[name] ??= []).push(fn);
    if (core) for (const [name, fn] of Object.entries(this.coreEvents())) add(name, fn);
    for (const m of this.modules) {
      for (const name of m.reloadOn ?? []) add(name, () => void m.load?.(this, "all"));
      for (const [name, fn] of Object.entries(m.events ?? {})) add(name, (p) => fn(this, p));
    }
    return Object.fromEntries(
      Object.entries(table).map(([name, fns]) => [name, (p: unknown) => fns.forEach((fn) => fn(p))]),
    );
  }

  // Subscribes once to each event of the table not yet followed.
  private subscribeEvents(names: readonly string[]): Promise<(() => void) | null>[] {
    const subs = [...new Set(names)]
      .filter((name) => !this.subscribed.has(name))
      .map((name) => {
        this.subscribed.add(name);
        return listen(name, (payload) => this.dispatch(name, payload)).then(
          (off) => off,
          (e) => {
            this.showError(e);
            return null;
          },
        );
      });
    this.unlisten.push(...subs);
    return subs;
  }

  private dispatch(name: string, payload: unknown): void {
    this.handlers[name]?.(payload);
    this.early?.push([name, payload]);
  }

  // The page's tabs and screens, when they arrive after the pill has drawn:
  // the events that came before them are handed over in order, theirs are
  // followed from now on, and their lists load.
  attachModules(modules: readonly ModuleHooks[]): void {
    this.modules = modules;
    const early = this.early ?? [];
    this.early = null;
    if (!this.state.tab) this.set({ tab: this.homeTab() });
    if (!this.started) return;
    this.handlers = this.eventTable();
    this.subscribeEvents(Object.keys(this.handlers));
    const own = this.eventTable(false);
    for (const [name, payload] of early) own[name]?.(payload);
    for (const m of modules) void m.load?.(this, "all");
    this.touch();
  }

  // `listeners` adds the window listeners (step 2) and returns their removal;
  // `attach` hands the pill element to the spring (step 4).
  start(listeners: () => () => void, attach: () => void): () => void {
    this.started = true;
    // 1. native events: the start-up table in its order, then any a module adds
    this.handlers = this.eventTable();
    const subs = this.subscribeEvents([...STARTUP_EVENTS, ...Object.keys(this.handlers)]);
    // 2. window listeners
    const removeListeners = listeners();
    // 3. clock and periodic status
    this.intervals.push(setInterval(() => this.set({ now: Date.now() }), 15000));
    this.intervals.push(setInterval(() => void this.loadStatus(), 600000));
    // 4. the first hit rectangle
    attach();
    // 5. status
    void this.loadStatus(true);
    // 6. every list
    this.reloadAll();
    // 7. reminders once more when every subscription is in place
    void Promise.all(subs).then(() => this.loadReminders());
    // memory saving counts from the first compact moment
    this.pillChanged();
    return () => {
      removeListeners();
      this.stop();
    };
  }

  stop(): void {
    for (const p of this.unlisten) void p.then((off) => off?.()).catch(() => {});
    this.unlisten = [];
    this.subscribed.clear();
    this.started = false;
    for (const id of this.intervals) clearInterval(id);
    this.intervals = [];
    this.timers.clearAll();
  }

  // ---- loads ----------------------------------------------------------
  async loadStatus(first = false): Promise<void> {
    try {
      const status = await this.api.status();
      this.set({ status });
      checkLang(status.lang);
      if (first) {
        this.spring.setOffset(status.vantleOffset ?? null);
        if (status.errors && status.errors.length) this.show(errorPeek(status.errors.join(" · ")));
      }
    } catch (e) {
      this.showError(e);
    }
  }

  // Loads one list of a module. A list whose command this build lacks is
  // marked unavailable instead of reported; `notify` off leaves other
  // failures to the tab's own view.
  async loadList<T>(key: string, load: () => Promise<T[]>, notify = true): Promise<void> {
    try {
      this.replaceList(key, await load());
    } catch (e) {
      const text = errorText(e);
      const unavailable = commandMissing(text);
      this.setList(key, { ...listOf(this.state, key), loaded: true, error: text, unavailable });
      if (notify && !unavailable) this.showError(text);
    }
  }

  // An edit's answer (the full list) replaces the list.
  replaceList<T>(key: string, items: T[]): void {
    this.setList(key, { items: Array.isArray(items) ? items : [], loaded: true, error: null, unavailable: false });
  }

  setList<T>(key: string, list: ListState<T>): void {
    this.set({ lists: { ...this.state.lists, [key]: list } });
  }

  reload(id: Tab, why: LoadReason = "all"): void {
    void this.module(id)?.load?.(this, why);
  }

  reloadAll(why: LoadReason = "all"): void {
    for (const m of this.modules) void m.load?.(this, why);
    if (why === "all") void this.loadReminders();
  }

  // ---- pill state -----------------------------------------------------
  holdActive(): boolean {
    const s = this.state;
    return s.pin || this.isScreen(s.tab) || s.movingView || Object.values(s.holds).some(Boolean);
  }

  setHold(flag: HoldFlag, on: boolean): void {
    if (this.state.holds[flag] === on) return;
    this.set({ holds: { ...this.state.holds, [flag]: on } });
  }

  setPin(on: boolean): void {
    this.set({ pin: on });
  }

  private pillChanged(): void {
    if (this.state.pill === "compact") {
      this.timers.set("mem", 5000, () => {
        this.memSent = true;
        this.api.setMemorySaving(true).catch(() => {});
      });
    } else {
      this.timers.cancel("mem");
      if (this.memSent) {
        this.memSent = false;
        this.api.setMemorySaving(false).catch(() => {});
      }
    }
  }

  private restingState(): PillState {
    const s = this.state;
    return s.note || s.reminders.length > 0 || s.shotPending ? "peek" : "compact";
  }

  open(reason: OpenReason, tab?: Tab, quick = false): void {
    this.leavePending = false;
    const wasExpanded = this.state.pill === "expanded";
    const patch: Partial<ViewState> = { reason, quick };
    if (tab) this.applyTab(tab, patch);
    if (quick) patch.quick = true;
    this.set(patch);
    if (wasExpanded) return;
    const focusCompact = this.dom.compactHasFocus();
    this.set({ pill: "expanded" });
    if (quick) this.reloadAll("quick");
    else {
      this.reloadAll();
      if (reason !== "hover" || focusCompact) this.requestFocus("tab");
    }
  }

  collapse(): void {
    this.leavePending = false;
    const patch: Partial<ViewState> = { search: "", searchOpen: false };
    if (this.isScreen(this.state.tab)) patch.tab = this.homeTab();
    const pageHasFocus = this.dom.pageHasFocus();
    const focusInside = pageHasFocus && this.dom.focusInPill();
    this.set(patch);
    const next = this.restingState();
    this.set({ pill: next });
    if (focusInside && next === "compact") this.requestFocus("compact");
    // Keys typed after closing belong to the window the user came from.
    if (pageHasFocus) this.api.returnFocus().catch(() => {});
  }

  private applyTab(name: Tab, patch: Partial<ViewState>): void {
    patch.quick = false;
    if (name !== this.state.tab) {
      this.module(this.state.tab)?.leave?.(this);
      patch.tab = name;
      patch.search = "";
      patch.searchOpen = false;
      patch.selection = 0;
    }
  }

  selectTab(name: Tab, focus = false): void {
    const patch: Partial<ViewState> = {};
    this.applyTab(name, patch);
    this.set(patch);
    if (focus) this.requestFocus("tab");
  }

  hover(inside: boolean): void {
    this.leavePending = !inside && this.state.pill === "expanded";
    if (this.moving) return;
    if (inside) {
      const s = this.state;
      const voicePeek = s.pill === "peek" && s.note?.voicePhase !== undefined;
      if (voicePeek || s.reminders.length > 0 || s.shotPending) return;
      if (s.pill !== "expanded") this.timers.set("hover", 150, () => this.open("hover"));
    } else {
      this.timers.cancel("hover");
      this.collapseOnLeave();
    }
  }

  collapseOnLeave(): void {
    if (this.leavePending && !this.holdActive() && !this.state.busy) this.collapse();
  }

  toggle(): void {
    if (this.state.pill === "expanded") this.collapse();
    else this.open("key");
  }

  blur(): void {
    const s = this.state;
    if (s.pill === "expanded" && !this.holdActive() && !s.busy && s.reason !== "hover") this.collapse();
  }

  quickAddTask(): void {
    this.open("key", "tasks", true);
    this.clearForQuickCapture();
    this.set({ search: "", searchOpen: false, selection: 0, quick: true });
    this.requestFocus("taskEntry");
  }

  private clearForQuickCapture(): void {
    if (this.state.note && this.state.note.ok !== false) {
      this.timers.cancel("peek");
      this.timers.cancel("glow");
      this.set({ note: null, glow: null });
    }
  }

  // ---- moving the pill ------------------------------------------------
  pointerDown(x: number, y: number): void {
    this.timers.cancel("hover");
    this.press = { x, y };
  }

  pointerMove(x: number, buttons: number): void {
    if (this.press && buttons & 1 && Math.abs(x - this.press.x) > 4) this.startDrag(this.press.x);
  }

  pointerUp(): void {
    this.press = null;
  }

  isMoving(): boolean {
    return this.moving;
  }

  startDrag(pressX: number): void {
    this.press = null;
    if (this.moving) return;
    this.timers.cancel("hover");
    this.moving = true;
    this.set({ movingView: true });
    document.body.classList.add("moving-vantle");
    const done = () => {
      document.body.classList.remove("moving-vantle");
      this.set({ movingView: false });
      setTimeout(() => {
        this.moving = false;
      }, 50);
    };
    this.api.dragVantle(pressX).then(done, (e) => {
      done();
      this.showError(e);
    });
  }

  centerVantle(): void {
    this.api.centerVantle().catch((e) => this.showError(e));
  }

  clickCompact(): void {
    if (this.moving) return;
    this.timers.cancel("hover");
    this.open("click");
  }

  // ---- notifications --------------------------------------------------
  show(peek: Peek): void {
    const patch: Partial<ViewState> = { note: peek, noteSeq: this.state.noteSeq + 1, glow: peek.rgb ?? GREEN };
    if (this.state.pill !== "expanded") patch.pill = "peek";
    this.set(patch);
    this.timers.set("glow", 900, () => this.set({ glow: null }));
    this.timers.set("peek", peek.dur ?? DEFAULT_DURATION, () => {
      this.set({ note: null });
      this.settlePeek();
      this.setMood(peek.ok === false || (peek.actions?.length ?? 0) > 0 ? "surprised" : "happy", 2600);
    });
  }

  showError = (e: unknown): void => this.show(errorPeek(errorText(e)));

  notifyAfter<T>(pending: Promise<T>, peek: Peek | ((v: T) => Peek)): Promise<void> {
    return pending.then(
      (v) => this.show(typeof peek === "function" ? peek(v) : peek),
      (e) => this.showError(e),
    );
  }

  clear(): void {
    this.timers.cancel("peek");
    this.set({ note: null });
    this.settlePeek();
  }

  setMood(mood: "happy" | "surprised", ms: number): void {
    this.set({ mood });
    this.timers.set("pet", ms, () => this.set({ mood: null }));
  }

  private settlePeek(): void {
    const s = this.state;
    if (s.pill !== "peek" || s.note || s.reminders.length > 0 || s.shotPending) return;
    const focusInPeek = this.dom.pageHasFocus() && this.dom.focusInPeek();
    this.set({ pill: "compact" });
    if (focusInPeek) this.requestFocus("compact");
  }

  updateShotPending(on: boolean): void {
    this.set({ shotPending: on });
    if (on && this.state.pill === "compact") {
      this.timers.cancel("hover");
      this.set({ pill: "peek" });
    } else if (!on) this.settlePeek();
  }

  shotPendingPeek(): Peek {
    return {
      icon: "camera",
      rgb: PINK,
      title: t("Выбери область для скрина"),
      goTab: "shots",
      ok: false,
      actions: [{ icon: "close", label: t("Отмена"), run: () => this.cancelScreenshot() }],
    };
  }

  cancelScreenshot(): void {
    this.api.cancelScreenshot().catch((e) => this.showError(e));
  }

  async loadReminders(): Promise<void> {
    try {
      this.receiveReminders(await this.api.getDueTasks());
    } catch (e) {
      if (!commandMissing(errorText(e))) this.showError(e);
    }
  }

  receiveReminders(list: Task[]): void {
    const next = Array.isArray(list) ? list : [];
    const fresh = hasNewReminder(this.state.reminders, next);
    this.set({ reminders: next });
    if (fresh) {
      if (this.state.pill === "compact") {
        this.timers.cancel("hover");
        this.set({ pill: "peek" });
      }
      const st = this.state.status;
      if (st?.reminderSound !== false)
        (this.chimer ??= import("../later")).then(({ chime }) => chime(st?.reminderVolume ?? 0.6)).catch(() => {});
    }
    this.settlePeek();
  }

  reminderPeekFor(task: Task, more: number): Peek {
    return reminderPeek(task, more, Date.now(), {
      done: (tk) => this.remind(tk, tk.done ? { done: false, doneAt: null } : { done: true, doneAt: Date.now() }),
      later: (tk) => this.remind(tk, { due: Date.now() + 60 * 60000 }),
      tomorrow: (tk) => this.remind(tk, { due: tomorrowNine(Date.now()) }),
    });
  }

  private remind(task: Task, patch: Partial<Task>): void {
    this.api
      .mutateTask({ kind: "update", id: task.id, patch, expectedUpdated: task.updated, expectedHash: task.hash })
      .then((tasks) => {
        this.replaceList("tasks", tasks);
        return this.loadReminders();
      })
      .catch((e) => this.showError(e));
  }

  // A paste or copy in progress keeps the panel from collapsing.
  setBusy(on: boolean): void {
    if (on !== this.state.busy) this.set({ busy: on });
  }

  // ---- undo -----------------------------------------------------------
  // The undo bar of `tab` for 5,000 ms; a failing undo keeps the bar.
  offerUndo(tab: Tab, text: string, action: () => Promise<unknown>): number {
    const key = Date.now() + Math.random();
    const undo: Undo = {
      key,
      tab,
      text,
      run: async () => {
        try {
          await action();
        } catch (e) {
          this.showError(e);
          return false;
        }
        this.dropUndo(key);
        return true;
      },
    };
    this.set({ undo });
    this.timers.set("undo-" + tab, 5000, () => this.dropUndo(key));
    return key;
  }

  dropUndo(key?: number): void {
    const u = this.state.undo;
    if (!u || (key !== undefined && u.key !== key)) return;
    this.timers.cancel("undo-" + u.tab);
    this.set({ undo: null });
  }

  // ---- keyboard -------------------------------------------------------
  setSearch(text: string): void {
    this.set({ search: text, selection: 0 });
  }

  setSearchOpen(open: boolean): void {
    this.set({ searchOpen: open });
  }

  setSelection(i: number): void {
    if (i !== this.state.selection) this.set({ selection: i });
  }

  // Badge counts beside the tab icons.
  badges(): Record<Tab, number> {
    return Object.fromEntries(
      this.modules.filter((m) => m.kind === "tab").map((m) => [m.id, m.badge?.(this.state, this) ?? 0]),
    );
  }

  // Size targets for the spring, from the measured content.
  resize(peekWidth: number | null, contentHeight: number | null): void {
    const tg = pillTarget(this.state.pill, this.state.quick, peekWidth, contentHeight);
    this.spring.to(tg.w, tg.h, tg.r);
  }

  reducedMotion(): boolean {
    return this.state.systemReducedMotion || this.state.status?.reduceMotion === true;
  }

  setSystemReducedMotion(on: boolean): void {
    if (on !== this.state.systemReducedMotion) this.set({ systemReducedMotion: on });
  }

  pageLang() {
    return lang();
  }
}
