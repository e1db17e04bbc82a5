// The projects tab's records and commands.
import { call } from "../../ipc/client";

export interface Project {
  name: string;
  path: string;
  lang?: string;
  branch?: string | null;
  githubRepository?: string | null;
  pinned?: boolean;
  lastOpened?: number;
  modified?: number;
  [key: string]: unknown;
}

export interface GitHubRepository {
  repository: string;
  private: boolean;
  archived: boolean;
  defaultBranch: string | null;
}

export type Catalog =
  | { status: "ready"; repositories: GitHubRepository[] }
  | { status: "signInRequired" }
  | { status: "unavailable"; install?: string };

export type OpenHow = "editor" | "explorer" | "terminal";

export const projectsApi = {
  getProjects: () => call<Project[]>("get_projects"),
  pickFolder: () => call<string | null>("pick_folder"),
  openProject: (path: string, how: OpenHow) => call<string>("open_project", { path, how }),
  pinProject: (path: string, pinned: boolean) => call<null>("pin_project", { path, pinned }),
  githubCatalog: () => call<Catalog>("github_catalog"),
  githubSignIn: () => call<null>("github_sign_in"),
  cloneGitHubRepository: (repository: string) => call<string | null>("clone_github_repository", { repository }),
  openGitHubRepository: (repository: string) => call<null>("open_github_repository", { repository }),
  copyText: (text: string) => call<null>("copy_text", { text }),
};
