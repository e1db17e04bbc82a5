// The hosts tab.
import type { PageModule } from "../types";
import { HOSTS, hostsList, loadHosts } from "./state";

export const hosts: PageModule = {
  id: HOSTS,
  kind: "tab",
  icon: "server",
  name: "Хосты",
  placeholder: "Найти сервер или ПК…",
  view: () => import("./view"),
  load: (c, why) => (why === "all" ? loadHosts(c) : undefined),
  badge: (s) => hostsList(s).items.length,
  unavailable: (s) => hostsList(s).unavailable,
};
