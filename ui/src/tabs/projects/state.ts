// The project list as the frame keeps it, and the tab's own state that the
// frame's hooks read (the source shown, the clones made here).
import type { Controller, ViewState } from "../../app/controller";
import { listOf } from "../../app/controller";
import { perController, Store } from "../store";
import { type Catalog, type Project, projectsApi } from "./api";
import { pruneClones } from "./model";

export const PROJECTS = "projects";

// Tasks and snippets read the project list too (names, colours).
export const projectsList = (s: ViewState) => listOf<Project>(s, PROJECTS);

type CatalogState = Catalog | { status: "loading" } | { status: "error"; detail: string };

interface ProjectsUi {
  source: "local" | "github";
  githubCreated: boolean;
  catalog: CatalogState;
  signingIn: boolean;
  cloning: string | null;
  clones: Record<string, string>; // lower-cased repository → folder
  lastCloned: string | null;
  message: { summary: string; detail: string } | null;
}

export const projectsUi = perController<ProjectsUi>(
  () =>
    new Store<ProjectsUi>({
      source: "local",
      githubCreated: false,
      catalog: { status: "loading" },
      signingIn: false,
      cloning: null,
      clones: {},
      lastCloned: null,
      message: null,
    }),
);

export async function loadProjects(c: Controller): Promise<void> {
  await c.loadList(PROJECTS, projectsApi.getProjects);
  const store = projectsUi(c);
  const pruned = pruneClones(store.get().clones, projectsList(c.snapshot()).items);
  if (Object.keys(pruned).length !== Object.keys(store.get().clones).length) store.set({ clones: pruned });
}
