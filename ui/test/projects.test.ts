import { describe, expect, it } from "vitest";
import { Controller } from "../src/app/controller";
import type { Api } from "../src/ipc/client";
import { setTransport } from "../src/ipc/transport";
import type { GitHubRepository, Project } from "../src/tabs/projects/api";
import { avatarLetter, kindColor, localIndex, pruneClones, shownRepositories } from "../src/tabs/projects/model";
import { loadCatalog, loadProjects, projectsUi, setSource } from "../src/tabs/projects/ProjectsTab";
import { PAGE } from "../src/tabs/registry";

const repo = (repository: string): GitHubRepository => ({
  repository,
  private: false,
  archived: false,
  defaultBranch: "main",
});
const project = (name: string, extra: Partial<Project> = {}): Project => ({ name, path: `/code/${name}`, ...extra });

describe("projects model", () => {
  it("colours kinds and falls back to grey", () => {
    expect(kindColor("Rust")).toBe("#fb923c");
    expect(kindColor(".NET")).toBe("#a78bfa");
    expect(kindColor("git")).toBe("#94a3b8");
    expect(kindColor(undefined)).toBe("#94a3b8");
    // Names of the table object's own machinery are no kinds.
    expect(kindColor("constructor")).toBe("#94a3b8");
    expect(kindColor("__proto__")).toBe("#94a3b8");
    expect(avatarLetter("ёлка")).toBe("Ё");
    expect(avatarLetter("")).toBe("?");
  });

  it("filters the catalog by a case-blind substring, not fuzzily", () => {
    const repos = [repo("acme/my-api"), repo("acme/web"), repo("other/apix")];
    expect(shownRepositories(repos, "API").map((r) => r.repository)).toEqual(["acme/my-api", "other/apix"]);
    expect(shownRepositories(repos, "amw")).toEqual([]); // would match fuzzily
    expect(shownRepositories(repos, " ")).toHaveLength(3);
  });

  it("indexes local checkouts by repository, first one wins, and drops clones that became local", () => {
    const index = localIndex([
      project("a", { githubRepository: "Acme/Tool" }),
      project("b", { githubRepository: "acme/tool" }),
      project("c", { githubRepository: null }),
    ]);
    expect(index.get("acme/tool")?.name).toBe("a");
    expect(index.size).toBe(1);
    expect(pruneClones({ "acme/tool": "/code/a", "acme/x": "/tmp/x" }, [project("a")])).toEqual({ "acme/x": "/tmp/x" });
  });
});

describe("projects tab state", () => {
  function make(answers: Record<string, unknown>) {
    const calls: string[] = [];
    setTransport({
      invoke: (cmd) => {
        calls.push(cmd);
        const a = answers[cmd];
        if (a instanceof Error) return Promise.reject(a.message);
        return Promise.resolve(a ?? null);
      },
      listen: () => Promise.resolve(() => {}),
    });
    const api = new Proxy({} as Api, { get: () => () => Promise.resolve(null) });
    const c = new Controller(api, PAGE);
    return { c, calls };
  }

  it("loads the catalog once, when GitHub is first chosen, and keeps it across tab switches", async () => {
    const { c, calls } = make({ github_catalog: { status: "signInRequired" } });
    setSource(c, "github");
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(projectsUi(c).get().catalog).toEqual({ status: "signInRequired" });
    c.selectTab("projects");
    c.selectTab("snippets");
    expect(projectsUi(c).get().source).toBe("local");
    setSource(c, "github");
    expect(calls.filter((x) => x === "github_catalog")).toHaveLength(1);
    expect(projectsUi(c).get().catalog.status).toBe("signInRequired");
  });

  it("a failed catalog load becomes the error state with the text", async () => {
    const { c } = make({
      github_catalog: new Error("Could not load GitHub repositories. Check your connection and GitHub access."),
    });
    await loadCatalog(c);
    expect(projectsUi(c).get().catalog).toEqual({
      status: "error",
      detail: "Could not load GitHub repositories. Check your connection and GitHub access.",
    });
  });

  it("a reload drops clone entries that are now local projects", async () => {
    const { c } = make({ get_projects: [project("tool")] });
    projectsUi(c).set({ clones: { "acme/tool": "/code/tool", "acme/other": "/elsewhere/other" } });
    await loadProjects(c);
    expect(projectsUi(c).get().clones).toEqual({ "acme/other": "/elsewhere/other" });
  });
});
