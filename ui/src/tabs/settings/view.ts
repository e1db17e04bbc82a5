// The settings screen's own code, loaded when it is first opened.
export { SettingsScreen as View } from "./SettingsScreen";
