// The projects tab: the code projects found on disk.
import type { Controller, ViewState } from "../../app/controller";
import { listOf } from "../../app/controller";
import { rankRows } from "../../panel/fuzzy";
import { SimpleList } from "../list";
import type { PageModule, TabRows, ViewProps } from "../types";
import { type Project, projectsApi } from "./api";
import { ProjectsSettings } from "./settings";

export const PROJECTS = "projects";

// Tasks and snippets read the project list too (names, colours).
export const projectsList = (s: ViewState) => listOf<Project>(s, PROJECTS);

export const loadProjects = (c: Controller) => c.loadList(PROJECTS, projectsApi.getProjects);

function projectRows(s: ViewState): TabRows {
  const ranked = rankRows(
    projectsList(s).items,
    s.search,
    (p) => p.name,
    (p) => p.path,
  );
  return {
    rows: ranked.map(({ row, match, on }) => ({
      key: row.path,
      title: row.name,
      titleMatch: on === "primary" ? match : null,
      sub: row.path,
      subMatch: on === "secondary" ? match : null,
    })),
    activate: () => {},
    remove: () => {},
  };
}

function ProjectsTab({ c, s }: ViewProps) {
  return <SimpleList c={c} s={s} list={projectsList(s)} rows={projectRows(s)} />;
}

export const projects: PageModule = {
  id: PROJECTS,
  kind: "tab",
  icon: "folder",
  name: "Проекты",
  placeholder: "Найти проект…",
  View: ProjectsTab,
  rows: projectRows,
  // Quick capture offers the project names too.
  load: loadProjects,
  reloadOn: ["projects-changed"],
  badge: (s) => projectsList(s).items.length,
  settings: { order: 40, Section: ProjectsSettings },
  unavailable: (s) => projectsList(s).unavailable,
};
