// Spring animation of the pill's width, height and corner radius.

export interface Spring {
  x: number; // current
  t: number; // target
  v: number; // velocity
}

export interface HitRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface SpringHost {
  raf(cb: (time: number) => void): number;
  cancelRaf(id: number): void;
  now(): number;
  innerWidth(): number;
}

const STIFFNESS = 420;
const DAMPING = 33;
const MAX_DT = 0.032;
const SUBSTEPS_PER_S = 240;
const REST = 0.05;

export function stepSpring(s: Spring, dt: number): boolean {
  const n = Math.max(1, Math.ceil(dt * SUBSTEPS_PER_S));
  const step = dt / n;
  for (let i = 0; i < n; i++) {
    const a = -STIFFNESS * (s.x - s.t) - DAMPING * s.v;
    s.v += a * step;
    s.x += s.v * step;
  }
  if (Math.abs(s.x - s.t) <= REST && Math.abs(s.v) <= REST) {
    s.x = s.t;
    s.v = 0;
    return true;
  }
  return false;
}

export class PillSpring {
  readonly w: Spring;
  readonly h: Spring;
  readonly r: Spring;
  offset = 0;
  reducedMotion = false;
  private el: HTMLElement | null = null;
  private frame: number | null = null;
  private last = 0;

  constructor(
    private host: SpringHost,
    public onRect: (rect: HitRect) => void,
    w = 64,
    h = 28,
    r = 14,
  ) {
    this.w = { x: w, t: w, v: 0 };
    this.h = { x: h, t: h, v: 0 };
    this.r = { x: r, t: r, v: 0 };
  }

  get running(): boolean {
    return this.frame !== null;
  }

  attach(el: HTMLElement | null): void {
    this.el = el;
    this.apply();
    this.report(this.w.t, this.h.t);
  }

  to(w: number, h: number, r: number): void {
    if (w === this.w.t && h === this.h.t && r === this.r.t) return;
    this.w.t = w;
    this.h.t = h;
    this.r.t = r;
    if (this.reducedMotion) {
      this.snap();
      return;
    }
    // Growing: the target at once; shrinking: the current, larger size until settled.
    this.report(Math.max(w, this.w.x), Math.max(h, this.h.x));
    this.start();
  }

  bump(): void {
    if (this.reducedMotion) return;
    this.w.v += 520;
    this.h.v += 160;
    this.start();
  }

  setReducedMotion(on: boolean): void {
    if (on === this.reducedMotion) return;
    this.reducedMotion = on;
    if (on) this.snap();
  }

  snap(): void {
    if (this.frame !== null) this.host.cancelRaf(this.frame);
    this.frame = null;
    for (const s of [this.w, this.h, this.r]) {
      s.x = s.t;
      s.v = 0;
    }
    this.apply();
    this.report(this.w.t, this.h.t);
  }

  setOffset(px: number | null | undefined): void {
    const value = px ?? 0;
    if (value === this.offset) return;
    this.offset = value;
    this.apply();
    this.report(this.w.t, this.h.t);
  }

  shift(width: number): number {
    const room = Math.max(0, (this.host.innerWidth() - width) / 2);
    return Math.min(room, Math.max(-room, this.offset));
  }

  report(w: number, h: number): void {
    this.onRect({ x: (this.host.innerWidth() - w) / 2 + this.shift(w), y: 0, w, h });
  }

  private start(): void {
    if (this.frame !== null) return;
    this.last = this.host.now();
    this.frame = this.host.raf((t) => this.tick(t));
  }

  // One animation frame at time T (ms).
  tick(T: number): void {
    this.frame = null;
    const dt = Math.min(MAX_DT, Math.max(0, (T - this.last) / 1000));
    this.last = T;
    let settled = true;
    for (const s of [this.w, this.h, this.r]) settled = stepSpring(s, dt) && settled;
    this.apply();
    if (!settled) this.frame = this.host.raf((t) => this.tick(t));
    else this.report(this.w.t, this.h.t);
  }

  private apply(): void {
    const el = this.el;
    if (!el) return;
    const R = Math.max(0, this.r.x);
    el.style.width = `${this.w.x}px`;
    el.style.height = `${this.h.x}px`;
    el.style.borderRadius = `0 0 ${R}px ${R}px`;
    el.style.transform = `translateX(calc(-50% + ${this.shift(this.w.x)}px))`;
    el.style.setProperty("--pill-r", `${R}px`);
  }
}
