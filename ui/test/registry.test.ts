import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Controller } from "../src/app/controller";
import { setLangForTests, t } from "../src/i18n/i18n";
import type { Api } from "../src/ipc/client";
import { builtModule, currentRows, keyTraits, moduleOf, PAGE, TABS, viewPart } from "../src/tabs/registry";
import { settingsSections } from "../src/tabs/settings/SettingsScreen";
import type { PageModule } from "../src/tabs/types";
import { ICON_NAMES } from "../src/view/icons";

function controller() {
  const api = new Proxy({} as Api, { get: () => () => Promise.resolve([]) });
  const c = new Controller(api, PAGE);
  c.dom = {
    pageHasFocus: () => false,
    focusInPill: () => false,
    focusInPeek: () => false,
    compactHasFocus: () => false,
  };
  return c;
}

beforeEach(() => {
  vi.stubGlobal("window", { innerWidth: 700 });
  vi.stubGlobal("requestAnimationFrame", () => 0);
  vi.stubGlobal("cancelAnimationFrame", () => {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  setLangForTests("ru");
});

describe("the registry", () => {
  it("the strip shows the six tabs in table order, each with an icon, a name and a search text", () => {
    expect(TABS.map((m) => m.id)).toEqual(["shots", "projects", "snippets", "tasks", "mail", "hosts"]);
    setLangForTests("en");
    expect(TABS.map((m) => t(m.name!))).toEqual(["Shots", "Projects", "Snippets", "Tasks", "Mail", "Hosts"]);
    for (const m of TABS) {
      expect(m.icon, m.id).toBeTruthy();
      expect(m.placeholder, m.id).toBeTruthy();
    }
    expect(new Set(PAGE.map((m) => m.id)).size).toBe(PAGE.length);
    for (const m of PAGE) if (m.icon) expect(ICON_NAMES, m.id).toContain(m.icon);
  });

  it("the controller starts on the first tab and leaves a screen for it", () => {
    const c = controller();
    expect(c.state.tab).toBe("shots");
    c.open("key", "settings");
    expect(c.isScreen("settings")).toBe(true);
    c.collapse();
    expect(c.state.tab).toBe("shots");
  });

  it("settings sections are ordered by their place, the modules' among the screen's own", () => {
    const orders = settingsSections(PAGE).map((x) => x.order);
    expect(orders).toEqual([...orders].sort((a, b) => a - b));
    expect(orders).toEqual(expect.arrayContaining([10, 20, 30, 40, 50]));
  });

  it("a settings-only module adds its section and no tab", () => {
    const Section = () => null;
    const sync: PageModule = { id: "sync", kind: "section", settings: { order: 70, Section } };
    const modules = [...PAGE, sync];
    const before = settingsSections(PAGE).map((x) => x.order);
    expect(settingsSections(modules).map((x) => x.order)).toEqual([...before, 70].sort((a, b) => a - b));
    const api = new Proxy({} as Api, { get: () => () => Promise.resolve([]) });
    expect(new Controller(api, modules).tabOrder()).toEqual(TABS.map((m) => m.id));
  });
});

describe("not in this build", () => {
  it.each([
    ["the AI screen", "ask", () => {}, true],
    ["an id nothing registers", "nothing", () => {}, false],
    [
      "a tab whose command is missing",
      "hosts",
      (c: Controller) => c.setList("hosts", { items: [], loaded: true, error: "x", unavailable: true }),
      false,
    ],
    [
      "a tab whose list failed otherwise",
      "hosts",
      (c: Controller) => c.setList("hosts", { items: [], loaded: true, error: "x", unavailable: false }),
      true,
    ],
    ["a tab with its list", "snippets", (c: Controller) => c.replaceList("snippets", []), true],
  ])("%s", (_, id, prepare, shown) => {
    const c = controller();
    prepare(c);
    expect(builtModule(c.state, id) !== null).toBe(shown);
  });

  it("a tab not in this build has no rows for the keys to act on", async () => {
    const c = controller();
    c.replaceList("hosts", [{ id: "h1", name: "a", address: "b", kind: "ssh" }]);
    c.selectTab("hosts");
    // No rows before the tab's own code has arrived, then its rows.
    const hosts = moduleOf("hosts")!;
    const part = viewPart(hosts as Parameters<typeof viewPart>[0]);
    if (!part.get()) expect(currentRows(c.state, c).rows).toHaveLength(0);
    await part.load();
    expect(currentRows(c.state, c).rows).toHaveLength(1);
    c.setList("hosts", {
      items: [{ id: "h1" }],
      loaded: true,
      error: "Command get_hosts not found",
      unavailable: true,
    });
    expect(currentRows(c.state, c).rows).toHaveLength(0);
  });
});

describe("key traits", () => {
  it("the mail tab takes the keys only while a message is open", () => {
    const c = controller();
    expect(keyTraits("mail", c.state, c).ownKeys).toBe(false);
    c.setHold("mailOpen", true);
    expect(keyTraits("mail", c.state, c).ownKeys).toBe(true);
  });

  it("leaving the mail tab closes its message", () => {
    const c = controller();
    c.selectTab("mail");
    c.setHold("mailOpen", true);
    c.selectTab("hosts");
    expect(c.state.holds.mailOpen).toBe(false);
  });

  it.each([
    ["shots", { grid: true, deletable: true }],
    ["snippets", { deletable: true, copyOnCtrlEnter: true }],
    ["tasks", { deletable: true }],
    ["hosts", {}],
  ])("%s", (id, want) => {
    expect(moduleOf(id)?.keys ?? {}).toEqual(want);
  });
});
