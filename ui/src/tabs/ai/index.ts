// The AI assistant: the ask screen and the AI settings section.
import type { PageModule } from "../types";
import { TEXTS } from "./ask";
import { lazyComponent } from "../lazy";
import { ASK, loadProvider } from "./state";
import { SETTINGS_TEXTS } from "./texts";
import { TRIAGE_TEXTS } from "./triage";
import "./ai.css";

export const ask: PageModule = {
  id: ASK,
  kind: "screen",
  icon: "spark",
  name: "Спросить ИИ",
  mascot: true,
  view: () => import("./view"),
  load: (c, why) => (why === "all" ? loadProvider(c) : undefined),
  reloadOn: ["config-changed"],
  // Loads the screen's code first: the ask screen is its own chunk.
  ask: (c, o) =>
    void import("./AskScreen").then(
      (m) => m.openAsk(c, o),
      (e) => c.showError(e),
    ),
  settings: { order: 80, Section: lazyComponent(() => import("./AiSettings").then((m) => m.AiSettings)) },
  texts: { ...TEXTS, ...TRIAGE_TEXTS, ...SETTINGS_TEXTS },
};
