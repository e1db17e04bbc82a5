// The update commands of the "App" settings section.
import { call } from "../../ipc/client";

export const updateApi = {
  updateInfo: () => call<unknown>("update_info"),
  checkUpdate: () => call<unknown>("check_update"),
  installUpdate: () => call<null>("install_update"),
  applyLocalUpdate: () => call<null>("apply_local_update"),
};
