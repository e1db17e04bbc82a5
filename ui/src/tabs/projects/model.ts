// The projects tab's pure rules: kind colours, the GitHub catalog filter and
// the link between repositories and local checkouts.
import type { GitHubRepository, Project } from "./api";

const KIND_COLORS: Readonly<Record<string, string>> = {
  Tauri: "#f59e0b",
  "Next.js": "#e5e7eb",
  Rust: "#fb923c",
  Node: "#22c55e",
  Python: "#3b82f6",
  Go: "#06b6d4",
  ".NET": "#a78bfa",
};

// The colour of a known project kind; only the table's own keys count.
export const knownKindColor = (lang: unknown): string | undefined =>
  typeof lang === "string" && Object.prototype.hasOwnProperty.call(KIND_COLORS, lang) ? KIND_COLORS[lang] : undefined;

export const kindColor = (lang: string | undefined): string => knownKindColor(lang) ?? "#94a3b8";

// The avatar's letter: the name's first character in upper case.
export const avatarLetter = (name: string): string => (Array.from(name)[0] ?? "?").toUpperCase();

// Lower-cased repository → the first local project that has it.
export function localIndex(projects: readonly Project[]): Map<string, Project> {
  const index = new Map<string, Project>();
  for (const p of projects) {
    const repo = typeof p.githubRepository === "string" ? p.githubRepository.toLowerCase() : "";
    if (repo && !index.has(repo)) index.set(repo, p);
  }
  return index;
}

// The catalog under a search: a plain, case-blind substring of the name.
export function shownRepositories(repos: readonly GitHubRepository[], search: string): GitHubRepository[] {
  const q = search.trim().toLowerCase();
  return q ? repos.filter((r) => r.repository.toLowerCase().includes(q)) : [...repos];
}

// Clone-map entries whose folder is now a local project give way to it.
export function pruneClones(
  clones: Readonly<Record<string, string>>,
  projects: readonly Project[],
): Record<string, string> {
  const listed = new Set(projects.map((p) => p.path));
  const out: Record<string, string> = {};
  for (const [repo, folder] of Object.entries(clones)) if (!listed.has(folder)) out[repo] = folder;
  return out;
}
