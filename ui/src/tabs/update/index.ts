// Self-update: a settings-only module, the last section of the settings screen.
import type { PageModule } from "../types";
import { lazyComponent } from "../lazy";
import { UPDATE_TEXTS } from "./texts";

export const update: PageModule = {
  id: "update",
  kind: "section",
  settings: { order: 100, Section: lazyComponent(() => import("./UpdateSection").then((m) => m.UpdateSection)) },
  texts: UPDATE_TEXTS,
};
