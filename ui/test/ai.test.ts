import { afterAll, afterEach, describe, expect, it } from "vitest";
import { setLangForTests } from "../src/i18n/i18n";
import { activeConnection, type AiConnection, type UsageRow } from "../src/tabs/ai/api";
import { questionFor, splitAnswer, usageLine } from "../src/tabs/ai/ask";
import {
  breakdown,
  costText,
  deleteConnection,
  filterModels,
  finishEdit,
  inPeriod,
  isLocalAddress,
  newConnection,
  pickModel,
  presetOf,
  priceText,
  readPrice,
  shortAddress,
  sumRows,
} from "../src/tabs/ai/settings_model";
import { messagePrompt, parseAnalysis, triageInstructions } from "../src/tabs/ai/triage";
import "../src/tabs/registry";
import { useTimeZone } from "./support/tz";

afterAll(useTimeZone("Europe/Moscow"));
afterEach(() => setLangForTests("ru"));

const conn = (id: string, extra: Partial<AiConnection> = {}): AiConnection => ({
  id,
  name: id,
  kind: "openai",
  baseUrl: "http://localhost:11434/v1",
  model: "m",
  priceIn: 0,
  priceOut: 0,
  currency: "",
  ...extra,
});

describe("the ask screen", () => {
  it("asks the screenshot question when only an image is attached", () => {
    setLangForTests("en");
    expect(questionFor("  ", "/s/a.png")).toEqual({
      question: "What is on this screenshot? If it is an error, explain the cause and how to fix it.",
      asked: "What is on the screenshot?",
    });
    expect(questionFor(" why? ", null)).toEqual({ question: "why?", asked: "why?" });
    expect(questionFor(" ", null)).toBeNull();
  });

  it.each([
    ["only a fenced block", "```sh\nls -la\n```", [{ code: true, text: "ls -la" }]],
    [
      "prose around code",
      "Run:\n```bash\nmake\n```\nDone.",
      [
        { code: false, text: "Run:" },
        { code: true, text: "make" },
        { code: false, text: "Done." },
      ],
    ],
    [
      "an unclosed fence",
      "See ```py\nprint(1)\n",
      [
        { code: false, text: "See" },
        { code: true, text: "print(1)" },
      ],
    ],
    ["plain text", "  hello \n world ", [{ code: false, text: "hello \n world" }]],
  ])("splits %s", (_n, text, pieces) => expect(splitAnswer(text)).toEqual(pieces));

  it("usage line: tokens, cost, requests and the distinct tool words", () => {
    setLangForTests("en");
    const base = { tokens: { input: 1200, output: 35 }, cost: null, currency: "", requests: 1, tools: [] as string[] };
    expect(usageLine(base)).toBe("1,200 → 35 tokens");
    expect(
      usageLine({
        ...base,
        cost: 0.0105,
        currency: "$",
        requests: 3,
        tools: ["list_tasks", "propose_task", "read_mail", "x", "search_hosts"],
      }),
    ).toBe("1,200 → 35 tokens · ≈ $0.01 · model requests: 3 · looked at: tasks, messages, hosts");
  });

  it("the provider is the active connection with an address and a model", () => {
    expect(activeConnection({ aiConnections: [conn("a"), conn("b", { model: "" })], aiActive: "a" })?.id).toBe("a");
    expect(activeConnection({ aiConnections: [conn("b", { model: "" })], aiActive: "b" })).toBeNull();
    expect(activeConnection({ aiConnections: [conn("a")], aiActive: "z" })).toBeNull();
    expect(activeConnection(null)).toBeNull();
  });
});

describe("mail triage", () => {
  it("reads the answer tolerantly", () => {
    const a = parseAnalysis(
      '<think>{"x":1}\nhmm</think>Sure! {"summary":" Pay the bill ","urgency":"high","due":"2025-06-11T09:30","phishing":"true","task":"Pay"} bye',
    );
    expect(a).toEqual({
      summary: "Pay the bill",
      action: "",
      urgency: "high",
      due: "2025-06-11T09:30",
      task: "Pay",
      reply: "",
      phishing: true,
    });
    for (const due of ["2025-02-30", "2025-06-11T24:00", "2025-6-1"])
      expect(parseAnalysis(JSON.stringify({ due })).due).toBe("");
    for (const urgency of ["URGENT", "High"]) expect(parseAnalysis(JSON.stringify({ urgency })).urgency).toBe("normal");
    expect(parseAnalysis('{"phishing":"yes"}').phishing).toBe(false);
    expect(parseAnalysis("  not json at all ")).toEqual({
      summary: "not json at all",
      action: "",
      urgency: "normal",
      due: "",
      task: "",
      reply: "",
      phishing: false,
    });
  });

  it("builds the message prompt and the instructions", () => {
    const p = messagePrompt(
      {
        from: "Alice",
        fromEmail: "a@x.io",
        replyTo: "a@x.io",
        to: "me@x.io",
        date: Date.UTC(2025, 5, 11, 9, 30),
        subject: "Hi",
        text: "x".repeat(12001),
        attachments: ["a.pdf", "b.png"],
      },
      "me@x.io",
      new Date(2025, 5, 15, 12),
    );
    const [head, lines, text] = p.split("\n\n");
    expect(head).toBe("Today: Sunday, 15 June 2025. Recipient mailbox: me@x.io.");
    expect(lines).toBe(
      "From: Alice <a@x.io>\nTo: me@x.io\nDate: 2025-06-11T09:30:00.000Z\nSubject: Hi\nAttachments: a.pdf, b.png",
    );
    expect(text).toBe("x".repeat(12000) + "\n…");
    expect(
      messagePrompt({ from: "B", fromEmail: "b@x", subject: "S", text: "" }, "m", new Date()).endsWith("\n\n(no text)"),
    ).toBe(true);
    expect(triageInstructions(true).split("\n")).toHaveLength(10);
    expect(
      triageInstructions(true).endsWith(
        "Write summary, action and task in English. Rely only on the email itself, do not guess.",
      ),
    ).toBe(true);
    expect(triageInstructions(false)).toContain("in Russian.");
  });
});

describe("AI settings", () => {
  it("new connections, presets and the local note", () => {
    const c = newConnection("ollama", 1_700_000_000_000);
    expect(c).toEqual({
      id: "ollama-" + (1_700_000_000_000).toString(36),
      name: "Ollama",
      kind: "openai",
      baseUrl: "http://localhost:11434/v1",
      model: "",
      priceIn: 0,
      priceOut: 0,
      currency: "",
    });
    expect(presetOf(c).key).toBe("ollama");
    expect(presetOf(conn("legacy")).key).toBe("custom");
    expect(isLocalAddress(" HTTP://127.0.0.1:8080")).toBe(true);
    expect(isLocalAddress("https://api.example.com")).toBe(false);
    expect(shortAddress("https://api.example.com/v1/x")).toBe("api.example.com");
    expect([readPrice("-3"), readPrice("abc"), readPrice("2.5"), readPrice("")]).toEqual([0, 0, 2.5, 0]);
  });

  it("a connection made from a preset is named in the page language", () => {
    setLangForTests("en");
    expect(newConnection("custom", 1).name).toBe("Custom");
    expect(newConnection("ollama", 1).name).toBe("Ollama");
    setLangForTests("ru");
    expect(newConnection("custom", 1).name).toBe("Своё");
  });

  it.each([
    [0.19999999999999998, "0.2"],
    [2.5, "2.5"],
    [0.123456, "0.1235"],
    [15, "15"],
    [0.00001234567, "0.00001235"],
    [0, ""],
    [-1, ""],
  ])("price %d shows in its field as %j", (n, want) => {
    expect(priceText(n)).toBe(want);
  });

  it("finishing and deleting keep the active choice as users expect", () => {
    const cfg = { aiConnections: [conn("a"), conn("b"), conn("c")], aiActive: "b" };
    expect(finishEdit(cfg, conn("a", { name: "A2" }), false)).toEqual({
      aiConnections: [conn("a", { name: "A2" }), conn("b"), conn("c")],
      aiActive: "b",
    });
    expect(finishEdit(cfg, conn("d"), true).aiActive).toBe("d");
    expect(finishEdit({ aiConnections: [conn("a")], aiActive: "" }, conn("a"), false).aiActive).toBe("a");
    expect(deleteConnection(cfg, "b")).toEqual({ aiConnections: [conn("a"), conn("c")], aiActive: "a" });
    expect(deleteConnection({ aiConnections: [conn("a")], aiActive: "a" }, "a")).toEqual({
      aiConnections: [],
      aiActive: "",
    });
  });

  it("the model picker", () => {
    const list = [
      { id: "gpt-x", chat: true, vision: true, priceIn: 3, priceOut: 15, currency: "$" },
      { id: "free", chat: true, vision: null, priceIn: null, priceOut: null, currency: null },
      { id: "text-embed", chat: false, vision: null, priceIn: null, priceOut: null, currency: null },
    ];
    expect(pickModel(conn("a"), "gpt-x", list)).toMatchObject({
      model: "gpt-x",
      priceIn: 3,
      priceOut: 15,
      currency: "$",
    });
    expect(pickModel(conn("a", { priceIn: 1 }), "free", list)).toMatchObject({ model: "free", priceIn: 1 });
    expect(filterModels(list, " GPT ")).toEqual({ chat: [list[0]], other: [] });
    expect(filterModels(list.slice(2), "").chat).toEqual([]);
  });

  it("the usage report", () => {
    const now = new Date(2025, 5, 15, 12);
    const row = (day: string, model: string, input: number, cost = 0, currency = "", feature = "ask"): UsageRow => ({
      day,
      conn: "c",
      name: "N",
      model,
      feature,
      requests: 1,
      input,
      output: 1,
      cost,
      currency,
    });
    const rows = [
      row("2025-06-15", "a", 10, 0.5, "$"),
      row("2025-06-09", "b", 500, 30, "₽"),
      row("2025-06-08", "a", 1),
      row("2025-05-17", "c", 9, 0, "", "voice"),
      row("2025-05-16", "d", 1),
    ];
    expect(inPeriod(rows, now, 1)).toHaveLength(1);
    expect(inPeriod(rows, now, 7)).toHaveLength(2);
    expect(inPeriod(rows, now, 30)).toHaveLength(4);
    setLangForTests("en");
    expect(costText(sumRows(inPeriod(rows, now, 30)))).toBe("≈ $0.5 + ≈ 30 ₽");
    expect(costText(sumRows([row("2025-06-15", "a", 1)]))).toBe("—");
    expect(breakdown(rows, now).map((g) => [g.model, g.feature, g.input])).toEqual([
      ["b", "ask", 500],
      ["a", "ask", 11],
      ["c", "voice", 9],
    ]);
  });
});
