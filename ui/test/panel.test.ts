import { describe, expect, it } from "vitest";
import { fuzzyMatch, highlightRuns, rankRows } from "../src/panel/fuzzy";
import type { KeyContext, KeyInfo } from "../src/panel/keys";
import { decideKey, moveSelection } from "../src/panel/keys";
import { neighbourTab } from "../src/panel/tabs";
import { keyTraits, moduleOf, TABS } from "../src/tabs/registry";

const ORDER = TABS.map((m) => m.id);

describe("fuzzy match", () => {
  it.each([
    ["ab", "a-b", { score: 6, positions: [0, 2] }],
    ["ab", "xab", { score: 4, positions: [1, 2] }],
    ["ba", "ab", null],
    ["", "anything", { score: 0, positions: [] }],
    ["AB", "ab", { score: 6, positions: [0, 1] }],
    ["vc", "src/vantle/core", { score: 1 + 2 + 1 + 2, positions: [4, 11] }],
    ["pj", "my_project.json", { score: 1 + 2 + 1, positions: [3, 6] }],
    ["aa", "a", null],
    ["ш", "Шапка", { score: 3, positions: [0] }],
    ["x", "a x", { score: 3, positions: [2] }],
    ["x", "a\\x", { score: 3, positions: [2] }],
  ])("%s in %s", (q, text, want) => {
    expect(fuzzyMatch(q, text)).toEqual(want);
  });

  it("highlight marks exactly the matched characters of the unchanged text", () => {
    expect(highlightRuns("A-Bc", fuzzyMatch("ab", "A-Bc"))).toEqual([
      { text: "A", hit: true },
      { text: "-", hit: false },
      { text: "B", hit: true },
      { text: "c", hit: false },
    ]);
  });

  it("ranks name matches above path matches, ties in list order", () => {
    const rows = [
      { name: "zeta", path: "/code/api" },
      { name: "api-server", path: "/x" },
      { name: "other", path: "/nothing" },
      { name: "apis", path: "/y" },
    ];
    const ranked = rankRows(
      rows,
      "api",
      (r) => r.name,
      (r) => r.path,
    );
    expect(ranked.map((r) => [r.row.name, r.on])).toEqual([
      ["api-server", "primary"],
      ["apis", "primary"],
      ["zeta", "secondary"],
    ]);
    expect(
      rankRows(
        rows,
        "",
        (r) => r.name,
        (r) => r.path,
      ).map((r) => r.row.name),
    ).toEqual(rows.map((r) => r.name));
  });
});

// The context of the current tab, with its traits as the registry gives them.
const ctx = (over: Partial<KeyContext> = {}): KeyContext => {
  const tab = over.tab ?? "projects";
  const traits = keyTraits(tab);
  return {
    pill: "expanded",
    shotPending: false,
    tab,
    tabs: ORDER,
    screen: moduleOf(tab)?.kind === "screen",
    grid: !!traits.grid,
    deletable: !!traits.deletable,
    copyOnCtrlEnter: !!traits.copyOnCtrlEnter,
    ownKeys: false,
    ownArrows: false,
    quick: false,
    focus: "other",
    searchText: "",
    searchOpen: false,
    snippetPrompt: false,
    snippetEditor: false,
    snippetSaving: false,
    taskEditing: false,
    mailOpen: false,
    ...over,
  };
};

const key = (k: string, over: Partial<KeyInfo> = {}): KeyInfo => ({
  key: k,
  code: k.length === 1 ? `Key${k.toUpperCase()}` : k,
  ctrl: false,
  alt: false,
  meta: false,
  handled: false,
  composing: false,
  ...over,
});

describe("key handling", () => {
  it.each([
    ["handled events are ignored", key("Escape", { handled: true }), ctx(), { kind: "none" }],
    ["composition is ignored", key("a", { composing: true }), ctx(), { kind: "none" }],
    [
      "Escape cancels a pending capture in peek",
      key("Escape"),
      ctx({ pill: "peek", shotPending: true }),
      { kind: "cancelShot" },
    ],
    ["nothing while compact", key("a"), ctx({ pill: "compact" }), { kind: "none" }],
    [
      "Escape closes the snippet prompt first",
      key("Escape"),
      ctx({ snippetPrompt: true, snippetEditor: true, searchText: "x" }),
      { kind: "escape", step: "snippetPrompt" },
    ],
    [
      "Escape closes the snippet editor",
      key("Escape"),
      ctx({ snippetEditor: true }),
      { kind: "escape", step: "snippetEditor" },
    ],
    [
      "Escape leaves a saving editor alone",
      key("Escape"),
      ctx({ snippetEditor: true, snippetSaving: true }),
      { kind: "none" },
    ],
    ["Escape stops a task edit", key("Escape"), ctx({ taskEditing: true }), { kind: "escape", step: "taskEdit" }],
    [
      "Escape leaves a screen",
      key("Escape"),
      ctx({ tab: "settings", searchText: "x" }),
      { kind: "escape", step: "screen" },
    ],
    [
      "Escape closes a mail message",
      key("Escape"),
      ctx({ tab: "mail", mailOpen: true }),
      { kind: "escape", step: "mailMessage" },
    ],
    [
      "Escape clears the search text",
      key("Escape"),
      ctx({ searchText: "x", searchOpen: true }),
      { kind: "escape", step: "clearSearch" },
    ],
    [
      "Escape closes the empty search field",
      key("Escape"),
      ctx({ searchOpen: true }),
      { kind: "escape", step: "closeSearch" },
    ],
    ["Escape collapses at the top level", key("Escape"), ctx(), { kind: "escape", step: "collapse" }],
    ["Ctrl+N is the quick capture", key("n", { ctrl: true }), ctx({ focus: "text" }), { kind: "quickAdd" }],
    ["Ctrl+N by physical key on another layout", key("т", { ctrl: true, code: "KeyN" }), ctx(), { kind: "quickAdd" }],
    ["Ctrl+comma opens settings", key(",", { ctrl: true, code: "Comma" }), ctx(), { kind: "settings" }],
    ["a text field keeps its keys", key("a"), ctx({ focus: "text" }), { kind: "none" }],
    [
      "Ctrl+Enter saves in the snippet editor",
      key("Enter", { ctrl: true }),
      ctx({ focus: "text", snippetEditor: true }),
      { kind: "snippetSave" },
    ],
    [
      "screens take nothing more",
      key("Digit3", { alt: true, code: "Digit3" }),
      ctx({ tab: "settings" }),
      { kind: "none" },
    ],
    ["Alt+3 selects snippets", key("3", { alt: true, code: "Digit3" }), ctx(), { kind: "selectTab", tab: "snippets" }],
    [
      "Alt+3 works from the search field",
      key("3", { alt: true, code: "Digit3" }),
      ctx({ focus: "search" }),
      { kind: "selectTab", tab: "snippets" },
    ],
    ["Alt+7 is no tab", key("7", { alt: true, code: "Digit7" }), ctx(), { kind: "none" }],
    ["an open message takes the keys", key("a"), ctx({ tab: "mail", mailOpen: true, ownKeys: true }), { kind: "none" }],
    [
      "a tab that takes the keys still gives Alt+digit",
      key("1", { alt: true, code: "Digit1" }),
      ctx({ tab: "mail", ownKeys: true }),
      { kind: "selectTab", tab: "shots" },
    ],
    ["typing opens the search", key("a"), ctx(), { kind: "startSearch", char: "a" }],
    ["typing Cyrillic opens the search", key("ж", { code: "Semicolon" }), ctx(), { kind: "startSearch", char: "ж" }],
    ["a blank does not open the search", key(" ", { code: "Space" }), ctx({ focus: "other" }), { kind: "none" }],
    ["no typing search in quick capture", key("a"), ctx({ quick: true }), { kind: "none" }],
    ["typing in the search field is the field's", key("a"), ctx({ focus: "search" }), { kind: "none" }],
    ["buttons keep Enter", key("Enter"), ctx({ focus: "button" }), { kind: "none" }],
    ["GitHub source keeps arrows", key("ArrowDown"), ctx({ ownArrows: true }), { kind: "none" }],
    ["Down moves by one in a list", key("ArrowDown"), ctx(), { kind: "move", delta: 1 }],
    ["Down moves by a row of four in shots", key("ArrowDown"), ctx({ tab: "shots" }), { kind: "move", delta: 4 }],
    ["Left moves in shots", key("ArrowLeft"), ctx({ tab: "shots" }), { kind: "move", delta: -1 }],
    ["Left stays in the search field", key("ArrowLeft"), ctx({ tab: "shots", focus: "search" }), { kind: "none" }],
    ["Right does nothing in lists", key("ArrowRight"), ctx(), { kind: "none" }],
    [
      "? alone opens the AI screen without sending",
      key("Enter"),
      ctx({ focus: "search", searchText: "?" }),
      { kind: "ask", question: "", send: false },
    ],
    [
      "? and a word sends it",
      key("Enter"),
      ctx({ focus: "search", searchText: "? word " }),
      { kind: "ask", question: "word", send: true },
    ],
    ["Ctrl+Enter copies a snippet", key("Enter", { ctrl: true }), ctx({ tab: "snippets" }), { kind: "copySnippet" }],
    ["Enter activates", key("Enter"), ctx({ focus: "search", searchText: "x" }), { kind: "activate" }],
    ["Delete removes a task", key("Delete"), ctx({ tab: "tasks" }), { kind: "delete" }],
    [
      "Delete in the search field is the field's",
      key("Delete"),
      ctx({ tab: "tasks", focus: "search" }),
      { kind: "none" },
    ],
    ["Delete does nothing in hosts", key("Delete"), ctx({ tab: "hosts" }), { kind: "none" }],
  ])("%s", (_, k, c, want) => {
    expect(decideKey(k, c)).toEqual(want);
  });

  it.each([
    [5, 4, 7, 6],
    [0, -4, 7, 0],
    [3, 1, 0, 0],
    [2, -1, 7, 1],
  ])("selection %i moved by %i in %i rows is %i", (i, d, n, want) => {
    expect(moveSelection(i, d, n)).toBe(want);
  });

  it.each([
    ["shots", "ArrowLeft", "hosts"],
    ["hosts", "ArrowRight", "shots"],
    ["tasks", "Home", "shots"],
    ["shots", "End", "hosts"],
    ["snippets", "Enter", null],
  ] as const)("tab strip: %s + %s", (from, k, want) => {
    expect(neighbourTab(ORDER, from, k)).toBe(want);
  });
});
