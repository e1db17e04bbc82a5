import { afterEach, describe, expect, it } from "vitest";
import { setLangForTests } from "../src/i18n/i18n";
import "../src/tabs/registry";
import type { SyncStatus } from "../src/tabs/sync/api";
import {
  afterSignIn,
  canSubmit,
  EMPTY_FORM,
  formProblem,
  relativeTime,
  showInvite,
  signedOutNotice,
  sizeText,
  stateLine,
} from "../src/tabs/sync/model";

afterEach(() => setLangForTests("ru"));

const NOW = new Date("2026-03-10T10:00:00").getTime();
const MIN = 60_000;

const status = (p: Partial<SyncStatus>): SyncStatus => ({
  loggedIn: true,
  localProfile: false,
  hasConflicts: false,
  email: "a@b.c",
  available: true,
  state: "idle",
  lastSync: null,
  error: null,
  ...p,
});

describe("relative time", () => {
  it.each([
    ["en", 20_000, "just now"],
    ["en", 31_000, "1 min ago"],
    ["en", 59 * MIN, "59 min ago"],
    ["en", 60 * MIN, "1 h ago"],
    ["en", 150 * MIN, "3 h ago"],
    ["ru", 5 * MIN, "5 мин назад"],
    ["ru", 0, "только что"],
  ] as const)("%s, %d ms ago", (lang, ago, want) => {
    setLangForTests(lang);
    expect(relativeTime(NOW - ago, NOW)).toBe(want);
  });
  it("from a day on: the local date and time with two-digit parts", () => {
    setLangForTests("ru");
    expect(relativeTime(new Date("2026-03-08T09:05:00").getTime(), NOW)).toBe("08.03, 09:05");
  });
});

describe("sizes", () => {
  it.each([
    ["en", 0, "0.1 MB"],
    ["en", 5 * 1024 * 1024 + 300 * 1024, "5.3 MB"],
    ["en", 1024 ** 3, "1 GB"],
    ["en", 1.26 * 1024 ** 3, "1.3 GB"],
    ["ru", 100 * 1024 ** 3, "100 ГБ"],
    ["ru", 2.5 * 1024 * 1024, "2,5 МБ"],
  ] as const)("%s %d bytes", (lang, bytes, want) => {
    setLangForTests(lang);
    expect(sizeText(bytes)).toBe(want);
  });
});

describe("state line", () => {
  it("each state has its own sentence; offline is not shown as an error", () => {
    setLangForTests("en");
    expect(stateLine(status({ state: "syncing" }), NOW).text).toBe("Syncing…");
    expect(stateLine(status({ state: "offline", error: "No connection to the server: x" }), NOW).text).toBe(
      "No connection to the server — changes will be sent when it is back",
    );
    expect(stateLine(status({ state: "error", error: "Cloud storage is full" }), NOW).text).toBe(
      "Error: Cloud storage is full",
    );
    expect(stateLine(status({ state: "error" }), NOW).text).toBe("Error: ");
    expect(stateLine(status({ lastSync: NOW - 2 * MIN }), NOW).text).toBe("Synced 2 min ago");
    expect(stateLine(status({}), NOW)).toEqual({ cls: "idle", text: "Waiting" });
  });
});

describe("signed out", () => {
  it("a session the service ended says why above the sign-in form; a plain sign-out says nothing", () => {
    const ended = "Session ended (device disconnected or password changed) — sign in again";
    expect(signedOutNotice(status({ loggedIn: false, state: "error", error: ended }))).toBe(ended);
    expect(signedOutNotice(status({ loggedIn: false }))).toBeNull();
    expect(signedOutNotice(status({ state: "error", error: "Server error 500" }))).toBeNull();
  });
});

describe("sign-in form", () => {
  it("mismatches stop the form per mode; only the e-mail survives a sign-in", () => {
    setLangForTests("en");
    const f = { ...EMPTY_FORM, email: "a@b.c", password: "p1", password2: "p2", recovery: "r", recovery2: "r2" };
    expect(formProblem({ ...f, mode: "register" })).toBe("Passwords do not match");
    expect(formProblem({ ...f, mode: "register", password2: "p1" })).toBe("Recovery keys do not match");
    expect(formProblem({ ...f, mode: "recover" })).toBe("New passwords do not match");
    expect(formProblem({ ...f, mode: "login" })).toBeNull();
    expect(canSubmit({ ...f, password: "" }, false)).toBe(false);
    expect(canSubmit({ ...f, email: "" }, false)).toBe(false);
    expect(canSubmit(f, true)).toBe(false);
    expect(canSubmit(f, false)).toBe(true);
    expect(afterSignIn({ ...f, mode: "register" })).toEqual({ ...EMPTY_FORM, mode: "register", email: "a@b.c" });
  });
  it("the invite field shows in sign-up until the service says sign-up is open", () => {
    expect(showInvite("register", "")).toBe(true);
    expect(showInvite("register", "invite")).toBe(true);
    expect(showInvite("register", "open")).toBe(false);
    expect(showInvite("login", "")).toBe(false);
  });
});
