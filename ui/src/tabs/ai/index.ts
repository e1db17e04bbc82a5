// The AI assistant: the ask screen and the AI settings section.
import type { PageModule } from "../types";
import { TEXTS } from "./ask";
import { AiSettings } from "./AiSettings";
import { ASK, AskScreen, loadProvider, openAsk } from "./AskScreen";
import { SETTINGS_TEXTS } from "./texts";
import { TRIAGE_TEXTS } from "./triage";
import "./ai.css";

export { openAsk } from "./AskScreen";
export { MailTriage } from "./MailTriage";

export const ask: PageModule = {
  id: ASK,
  kind: "screen",
  icon: "spark",
  name: "Спросить ИИ",
  mascot: true,
  View: AskScreen,
  load: (c, why) => (why === "all" ? loadProvider(c) : undefined),
  reloadOn: ["config-changed"],
  ask: openAsk,
  settings: { order: 80, Section: AiSettings },
  texts: { ...TEXTS, ...TRIAGE_TEXTS, ...SETTINGS_TEXTS },
};
