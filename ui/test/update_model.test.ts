import { describe, expect, it } from "vitest";
import {
  type SectionState,
  button,
  downloadShare,
  installChannel,
  kindLabel,
  offeredVersion,
  readFound,
  readInfo,
  statusLine,
} from "../src/tabs/update/model";

const INFO = {
  version: "1.4.2",
  kind: "installer",
  feed: "https://f/updates/latest.json",
  source: "",
  local: null,
  lastError: null,
};
const state = (p: Partial<SectionState> = {}, info: Partial<SectionState["info"]> = {}): SectionState => ({
  info: { ...INFO, ...info },
  found: null,
  busy: "",
  message: "",
  ...p,
});

describe("update section model", () => {
  it("reads update_info and check_update answers", () => {
    expect(readInfo({ ...INFO, local: "1.5.0", lastError: "Installer exit code: 2" })).toEqual({
      ...INFO,
      local: "1.5.0",
      lastError: "Installer exit code: 2",
    });
    expect(readInfo({ kind: "portable" })).toBeNull();
    expect(readInfo(null)).toBeNull();
    expect(readFound(null)).toBeNull();
    expect(readFound({ version: "1.5.0" })).toEqual({ version: "1.5.0", notes: null });
    expect(readFound({ version: "1.5.0", notes: "Faster" })).toEqual({ version: "1.5.0", notes: "Faster" });
  });

  it("offers the local build first, then the feed's", () => {
    expect(offeredVersion(state())).toBeNull();
    expect(offeredVersion(state({ found: { version: "1.6.0", notes: null } }))).toBe("1.6.0");
    const both = state({ found: { version: "1.6.0", notes: null } }, { local: "1.5.0" });
    expect(offeredVersion(both)).toBe("1.5.0");
    expect(installChannel(both)).toBe("local");
    expect(installChannel(state({ found: { version: "1.6.0", notes: null } }))).toBe("remote");
  });

  it.each([
    ["nothing offered", state(), { kind: "check", text: "Проверить", disabled: false, spinning: false }],
    ["checking", state({ busy: "check" }), { kind: "check", text: "Проверяю…", disabled: true, spinning: true }],
    ["managed", state({}, { kind: "managed" }), { kind: "check", text: "Проверить", disabled: true, spinning: false }],
    [
      "local offered",
      state({}, { local: "1.5.0" }),
      { kind: "install", text: "Обновить до {v}", disabled: false, spinning: false },
    ],
    [
      "installing",
      state({ busy: "local" }, { local: "1.5.0" }),
      { kind: "install", text: "Обновляю…", disabled: true, spinning: true },
    ],
    [
      "feed installing",
      state({ busy: "remote", found: { version: "2.0.0", notes: null } }),
      { kind: "install", text: "Обновляю…", disabled: true, spinning: true },
    ],
  ] as const)("button: %s", (_name, s, want) => {
    expect(button(s)).toEqual(want);
  });

  it("status line: message first, busy text otherwise; an error only when idle", () => {
    expect(statusLine(state())).toBeNull();
    expect(statusLine(state({ busy: "check" }))).toEqual({ text: "Проверяю…", translate: true, error: false });
    expect(statusLine(state({ busy: "remote", message: "Downloading and installing…" }))).toEqual({
      text: "Downloading and installing…",
      translate: false,
      error: false,
    });
    expect(statusLine(state({ message: "The latest version is installed" }))).toEqual({
      text: "The latest version is installed",
      translate: false,
      error: true,
    });
  });

  it("labels every install kind", () => {
    expect(["installer", "managed", "legacy", "portable"].map(kindLabel)).toEqual([
      "установлен",
      "управляемая установка MSI",
      "старая установка — «Обновить» переведёт на установщик",
      "запущен без установки",
    ]);
  });
});

describe("update module", () => {
  it("is the last settings section and adds no tab", async () => {
    const { PAGE, TABS } = await import("../src/tabs/registry");
    const { settingsSections } = await import("../src/tabs/settings/SettingsScreen");
    const { UpdateSection } = await import("../src/tabs/update/UpdateSection");
    const sections = settingsSections(PAGE);
    // Its code arrives when the settings screen first draws it.
    const last = sections.at(-1)?.Section as unknown as { part: { load(): Promise<unknown> } };
    expect(await last.part.load()).toBe(UpdateSection);
    expect(TABS.map((m) => m.id)).not.toContain("update");
    // Importing every module's code is slow on a loaded machine.
  }, 30000);
});

describe("downloadShare", () => {
  it("reads the download events of a feed update", () => {
    const cases: [unknown, number | null][] = [
      [{ done: 50, total: 200 }, 0.25],
      [{ done: 200, total: 200 }, 1],
      [{ done: 10, total: 0 }, null], // length unknown
      [{ done: "1", total: 2 }, null],
      [null, null],
      ["x", null],
    ];
    for (const [p, want] of cases) expect(downloadShare(p)).toBe(want);
  });
});
