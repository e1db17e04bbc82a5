// The hosts tab's own code, loaded when it is first opened.
export { HostsTab as View, hostRows as rows } from "./HostsTab";
