import { describe, expect, it } from "vitest";
import { pillTarget } from "../src/pill/sizes";
import type { HitRect } from "../src/pill/spring";
import { PillSpring, stepSpring } from "../src/pill/spring";

function harness(width = 700) {
  const rects: HitRect[] = [];
  let frames: ((t: number) => void)[] = [];
  let now = 1000;
  const spring = new PillSpring(
    {
      raf: (cb) => frames.push(cb),
      cancelRaf: () => {
        frames = [];
      },
      now: () => now,
      innerWidth: () => width,
    },
    (r) => rects.push(r),
  );
  const frame = (ms = 16) => {
    now += ms;
    const f = frames;
    frames = [];
    f.forEach((cb) => cb(now));
  };
  const settle = () => {
    for (let i = 0; i < 2000 && frames.length; i++) frame();
    return frames.length === 0;
  };
  return { spring, rects, frame, settle, pending: () => frames.length };
}

describe("spring step", () => {
  it("integrates velocity first, then position, in sub-steps of at most 1/240 s", () => {
    const s = { x: 0, t: 100, v: 0 };
    stepSpring(s, 1 / 240);
    const a = 420 * 100;
    expect(s.v).toBeCloseTo(a / 240, 9);
    expect(s.x).toBeCloseTo(a / 240 / 240, 9);
  });

  it("the same motion results at any frame rate", () => {
    const a = { x: 64, t: 640, v: 0 };
    const b = { x: 64, t: 640, v: 0 };
    for (let i = 0; i < 30; i++) stepSpring(a, 0.032);
    for (let i = 0; i < 120; i++) stepSpring(b, 0.008);
    expect(a.x).toBeCloseTo(b.x, 6);
  });

  it("settles exactly on the target", () => {
    const s = { x: 64, t: 640, v: 0 };
    let done = false;
    for (let i = 0; i < 500 && !done; i++) done = stepSpring(s, 0.016);
    expect(done).toBe(true);
    expect(s).toEqual({ x: 640, t: 640, v: 0 });
  });
});

describe("PillSpring", () => {
  it("attach reports the compact pill centred in the window", () => {
    const h = harness();
    h.spring.attach(null);
    expect(h.rects).toEqual([{ x: 318, y: 0, w: 64, h: 28 }]);
  });

  it("the same targets neither report nor restart", () => {
    const h = harness();
    h.spring.to(64, 28, 14);
    expect(h.rects).toEqual([]);
    expect(h.pending()).toBe(0);
  });

  it("growing reports the target at once and again when settled, not per frame", () => {
    const h = harness();
    h.spring.to(640, 300, 30);
    expect(h.rects).toEqual([{ x: 30, y: 0, w: 640, h: 300 }]);
    for (let i = 0; i < 10; i++) h.frame();
    expect(h.rects).toHaveLength(1);
    expect(h.settle()).toBe(true);
    expect(h.rects).toEqual([
      { x: 30, y: 0, w: 640, h: 300 },
      { x: 30, y: 0, w: 640, h: 300 },
    ]);
  });

  it("shrinking keeps covering the larger pill until the motion settles", () => {
    const h = harness();
    h.spring.to(640, 520, 30);
    h.settle();
    h.rects.length = 0;
    h.spring.to(64, 28, 14);
    expect(h.rects).toEqual([{ x: 30, y: 0, w: 640, h: 520 }]);
    h.settle();
    expect(h.rects.at(-1)).toEqual({ x: 318, y: 0, w: 64, h: 28 });
    expect(h.rects).toHaveLength(2);
  });

  it("reduced motion snaps and reports every change at once; bump does nothing", () => {
    const h = harness();
    h.spring.setReducedMotion(true);
    h.rects.length = 0;
    h.spring.to(240, 52, 26);
    expect(h.rects).toEqual([{ x: 230, y: 0, w: 240, h: 52 }]);
    expect(h.spring.w.x).toBe(240);
    expect(h.pending()).toBe(0);
    h.spring.bump();
    expect(h.pending()).toBe(0);
    expect(h.spring.w.v).toBe(0);
  });

  it("bump kicks the width and height and comes back to rest", () => {
    const h = harness();
    h.spring.bump();
    expect(h.spring.w.v).toBe(520);
    expect(h.spring.h.v).toBe(160);
    h.settle();
    expect(h.spring.w.x).toBe(64);
  });

  it("a long stall is integrated as at most 32 ms", () => {
    const h = harness();
    h.spring.to(640, 300, 30);
    h.frame(5000);
    const one = h.spring.w.x;
    const ref = { x: 64, t: 640, v: 0 };
    stepSpring(ref, 0.032);
    expect(one).toBeCloseTo(ref.x, 9);
  });

  it.each([
    // offset, pill width, expected x
    [100, 640, 60],
    [-100, 640, 0],
    [25, 640, 55],
    [1000, 64, 636],
    [-1000, 64, 0],
    [200, 64, 518],
  ])("offset %i with a %i-wide pill is clamped inside the window", (offset, w, x) => {
    const h = harness();
    h.spring.to(w, 28, 14);
    h.settle();
    h.rects.length = 0;
    h.spring.setOffset(offset);
    expect(h.rects).toEqual([{ x, y: 0, w, h: 28 }]);
  });

  it("an unchanged or null offset is not reported again", () => {
    const h = harness();
    h.spring.setOffset(null);
    expect(h.rects).toEqual([]);
    h.spring.setOffset(10);
    h.spring.setOffset(10);
    expect(h.rects).toHaveLength(1);
  });
});

describe("size targets", () => {
  it.each([
    ["compact", false, null, null, { w: 64, h: 28, r: 14 }],
    ["peek", false, null, null, { w: 240, h: 52, r: 26 }],
    ["peek", false, 100, null, { w: 240, h: 52, r: 26 }],
    ["peek", false, 300, null, { w: 306, h: 52, r: 26 }],
    ["peek", false, 600, null, { w: 480, h: 52, r: 26 }],
    ["expanded", false, null, null, { w: 640, h: 258, r: 30 }],
    ["expanded", false, null, 10, { w: 640, h: 150, r: 30 }],
    ["expanded", false, null, 900, { w: 640, h: 520, r: 30 }],
    ["expanded", true, null, 50, { w: 420, h: 150, r: 24 }],
    ["expanded", true, null, 200, { w: 420, h: 248, r: 24 }],
  ] as const)("%s quick=%s peek=%s content=%s", (state, quick, pw, ch, want) => {
    expect(pillTarget(state, quick, pw, ch)).toEqual(want);
  });
});
