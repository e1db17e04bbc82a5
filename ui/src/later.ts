// Everything the page needs after the pill's first frame, as one file: the
// panel frame with the tab records, every tab's view, every settings section,
// the ask screen and the reminder chime. The pill fetches it right after its
// first frame; each record still names its own part and asks for it on first
// need, so this file only decides that they travel together (one larger file
// packs much smaller than many little ones). The English dictionary stays
// apart: a Russian page never fetches it.
export * as panel from "./view/panel";
export { chime } from "./notify/chime";

export * as aiView from "./tabs/ai/view";
export * as hostsView from "./tabs/hosts/view";
export * as mailView from "./tabs/mail/view";
export * as projectsView from "./tabs/projects/view";
export * as settingsView from "./tabs/settings/view";
export * as shotsView from "./tabs/shots/view";
export * as snippetsView from "./tabs/snippets/view";
export * as tasksView from "./tabs/tasks/view";

export { AiSettings } from "./tabs/ai/AiSettings";
export { openAsk } from "./tabs/ai/AskScreen";
export { MailSettings } from "./tabs/mail/settings";
export { ProjectsSettings } from "./tabs/projects/settings";
export { ShotsSettings } from "./tabs/shots/settings";
export { SyncSection } from "./tabs/sync/SyncSection";
export { UpdateSection } from "./tabs/update/UpdateSection";
export { VoiceSettings } from "./tabs/voice/VoiceSettings";
