import { describe, expect, it } from "vitest";
import { part } from "../src/tabs/part";

describe("code fetched on first need", () => {
  it("is fetched once however often it is asked for, and kept", async () => {
    let fetches = 0;
    const p = part(async () => ({ n: ++fetches }));
    expect(p.get()).toBeUndefined();
    const [a, b] = await Promise.all([p.load(), p.load()]);
    expect(a).toBe(b);
    expect(await p.load()).toBe(a);
    expect(p.get()).toBe(a);
    expect(fetches).toBe(1);
  });

  it("a failed fetch is reported and tried afresh the next time", async () => {
    let fetches = 0;
    const p = part(async () => {
      if (++fetches === 1) throw new Error("chunk not found");
      return "view";
    });
    await expect(p.load()).rejects.toThrow("chunk not found");
    expect(p.get()).toBeUndefined();
    expect(await p.load()).toBe("view");
    expect(fetches).toBe(2);
  });
});
