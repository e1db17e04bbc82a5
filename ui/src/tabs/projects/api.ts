// The projects tab's records and commands.
import { call } from "../../ipc/client";

export interface Project {
  name: string;
  path: string;
  [key: string]: unknown;
}

export const projectsApi = {
  getProjects: () => call<Project[]>("get_projects"),
  pickFolder: () => call<string | null>("pick_folder"),
};
