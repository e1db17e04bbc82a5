// The hosts tab.
import type { PageModule } from "../types";
import { hostRows, HOSTS, hostsList, HostsTab, loadHosts } from "./HostsTab";

export const hosts: PageModule = {
  id: HOSTS,
  kind: "tab",
  icon: "server",
  name: "Хосты",
  placeholder: "Найти сервер или ПК…",
  View: HostsTab,
  rows: hostRows,
  load: (c, why) => (why === "all" ? loadHosts(c) : undefined),
  badge: (s) => hostsList(s).items.length,
  unavailable: (s) => hostsList(s).unavailable,
};
