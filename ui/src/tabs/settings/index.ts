// The settings screen. Its sections come from the modules (their
// `settings` entry) and its own general ones.
import type { PageModule } from "../types";

export const settings: PageModule = {
  id: "settings",
  kind: "screen",
  icon: "gear",
  name: "Настройки",
  view: () => import("./view"),
};
