// The hosts list as the frame keeps it.
import type { Controller, ViewState } from "../../app/controller";
import { listOf } from "../../app/controller";
import { type Host, hostsApi } from "./api";

export const HOSTS = "hosts";

export const hostsList = (s: ViewState) => listOf<Host>(s, HOSTS);

export const loadHosts = (c: Controller) => c.loadList(HOSTS, hostsApi.getHosts);
