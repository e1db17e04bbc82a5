// The projects tab: local code projects opened in the editor, the file
// manager or a terminal; and, as a second source, the GitHub repositories
// the command-line client can reach, to clone or open.
import { useEffect, useRef, useSyncExternalStore } from "react";
import type { Controller, ViewState } from "../../app/controller";
import { t } from "../../i18n/i18n";
import { sys } from "../../i18n/system";
import { errorText } from "../../ipc/transport";
import { AMBER, BLUE, GREEN, type Rgb, VIOLET } from "../../notify/peek";
import { rankRows } from "../../panel/fuzzy";
import { Icon } from "../../view/icons";
import { Marked, SearchEmpty } from "../list";
import type { Row, TabRows } from "../types";
import { type GitHubRepository, type OpenHow, type Project, projectsApi } from "./api";
import { avatarLetter, kindColor, localIndex, shownRepositories } from "./model";
import "./projects.css";
import { loadProjects, PROJECTS, projectsList, projectsUi } from "./state";

export { loadProjects, PROJECTS, projectsList, projectsUi } from "./state";

const WAYS: Record<OpenHow, { icon: string; rgb: Rgb }> = {
  editor: { icon: "code", rgb: BLUE },
  explorer: { icon: "folder", rgb: AMBER },
  terminal: { icon: "term", rgb: VIOLET },
};

export function openProject(c: Controller, p: Project, how: OpenHow): Promise<void> {
  return projectsApi.openProject(p.path, how).then(
    (where) => {
      c.show({
        icon: WAYS[how].icon,
        rgb: WAYS[how].rgb,
        title: t("Открыто в {where}", { where: String(where) }),
        sub: p.path,
        mono: true,
        goTab: PROJECTS,
      });
      void loadProjects(c);
    },
    (e) => c.showError(e),
  );
}

function openOnGitHub(c: Controller, repository: string, fromCatalog: boolean): void {
  const store = projectsUi(c);
  if (fromCatalog) store.set({ message: null });
  projectsApi.openGitHubRepository(repository).catch((e) => {
    if (fromCatalog)
      store.set({
        message: { summary: t("Не удалось открыть {repository} на GitHub", { repository }), detail: errorText(e) },
      });
    else c.showError(e);
  });
}

export function shownProjects(s: ViewState) {
  return rankRows(
    projectsList(s).items,
    s.search,
    (p) => p.name,
    (p) => p.path,
  );
}

export function projectRows(s: ViewState, c: Controller): TabRows {
  if (projectsUi(c).get().source === "github") return { rows: [], activate: () => {}, remove: () => {} };
  const ranked = shownProjects(s);
  return {
    rows: ranked.map(({ row, match, on }): Row => ({
      key: row.path,
      title: row.name,
      titleMatch: on === "primary" ? match : null,
      sub: row.path,
      subMatch: on === "secondary" ? match : null,
    })),
    activate: (i) => {
      const p = ranked[i]?.row;
      if (p) void openProject(c, p, "editor");
    },
    remove: () => {},
  };
}

// ---- GitHub ---------------------------------------------------------------

export async function loadCatalog(c: Controller): Promise<void> {
  const store = projectsUi(c);
  store.set({ catalog: { status: "loading" }, message: null });
  try {
    store.set({ catalog: await projectsApi.githubCatalog() });
  } catch (e) {
    store.set({ catalog: { status: "error", detail: errorText(e) } });
  }
}

export function setSource(c: Controller, source: "local" | "github"): void {
  const store = projectsUi(c);
  if (store.get().source === source) return;
  const first = source === "github" && !store.get().githubCreated;
  store.set({ source, githubCreated: store.get().githubCreated || source === "github" });
  c.setSearch("");
  c.setSelection(0);
  if (first) void loadCatalog(c);
}

async function signIn(c: Controller): Promise<void> {
  const store = projectsUi(c);
  store.set({ signingIn: true, message: null });
  try {
    await projectsApi.githubSignIn();
    await loadCatalog(c);
  } catch (e) {
    store.set({ message: { summary: t("Не удалось войти в GitHub"), detail: errorText(e) } });
  } finally {
    store.set({ signingIn: false });
  }
}

async function clone(c: Controller, repository: string): Promise<void> {
  const store = projectsUi(c);
  store.set({ cloning: repository, message: null, lastCloned: null });
  try {
    const folder = await projectsApi.cloneGitHubRepository(repository);
    if (folder !== null && folder !== undefined) {
      store.set({ clones: { ...store.get().clones, [repository.toLowerCase()]: folder }, lastCloned: folder });
      void loadProjects(c);
    }
  } catch (e) {
    store.set({ message: { summary: t("Не удалось клонировать {repository}", { repository }), detail: errorText(e) } });
  } finally {
    store.set({ cloning: null });
  }
}

function RepositoryRow({ c, repo, local }: { c: Controller; repo: GitHubRepository; local: Project | undefined }) {
  const store = projectsUi(c);
  const ui = useSyncExternalStore(store.subscribe, store.get);
  const folder = local?.path ?? ui.clones[repo.repository.toLowerCase()];
  const branch = (typeof local?.branch === "string" ? local.branch : null) ?? repo.defaultBranch;
  const cloned = !!ui.clones[repo.repository.toLowerCase()];
  const name = repo.repository;
  return (
    <div className="row repo-row enter" data-repo={name}>
      <Icon name="github" />
      <div className="row-text grow">
        <div className="row-title">
          <span>{name}</span>
          {repo.private && <span className="chip small">{t("Приватный")}</span>}
          {repo.archived && <span className="chip small">{t("Архивный")}</span>}
        </div>
        <div className="row-sub">
          {folder && <span className="mono repo-folder">{folder}</span>}
          {branch && (
            <span className="branch">
              <Icon name="branch" size={12} /> {branch}
            </span>
          )}
        </div>
      </div>
      <div className="row-actions" onClick={(e) => e.stopPropagation()}>
        {local ? (
          <button type="button" className="btn repo-open" onClick={() => void openProject(c, local, "editor")}>
            <Icon name="code" size={13} /> {t("Открыть {repository} в редакторе", { repository: name })}
          </button>
        ) : (
          <button
            type="button"
            className="btn repo-clone"
            disabled={ui.cloning !== null || cloned}
            onClick={() => void clone(c, name)}
          >
            <Icon name={cloned ? "check" : "plus"} size={13} />{" "}
            {ui.cloning === name
              ? t("Клонируем…")
              : cloned
                ? t("Клонирован")
                : t("Клонировать {repository}", { repository: name })}
          </button>
        )}
        <button
          type="button"
          className="icon-btn repo-web"
          aria-label={t("Открыть {repository} на GitHub", { repository: name })}
          title={t("Открыть {repository} на GitHub", { repository: name })}
          onClick={() => openOnGitHub(c, name, true)}
        >
          <Icon name="external" />
        </button>
      </div>
    </div>
  );
}

function GitHubPart({ c, s }: { c: Controller; s: ViewState }) {
  const store = projectsUi(c);
  const ui = useSyncExternalStore(store.subscribe, store.get);
  const local = localIndex(projectsList(s).items);
  const cat = ui.catalog;
  const busy = cat.status === "loading" || ui.signingIn || ui.cloning !== null;
  const clonedListed = ui.lastCloned !== null && projectsList(s).items.some((p) => p.path === ui.lastCloned);
  let body;
  if (cat.status === "loading") body = <div className="empty">{t("Загружаем репозитории GitHub…")}</div>;
  else if (cat.status === "unavailable")
    body = (
      <div className="gh-state">
        <div>{t("Установи GitHub CLI в терминале и перезапусти Vantle.")}</div>
        {cat.install && <code className="mono gh-install">{cat.install}</code>}
      </div>
    );
  else if (cat.status === "signInRequired")
    body = (
      <div className="gh-state">
        <div>
          {ui.signingIn
            ? t("Заверши вход в окне GitHub CLI и в браузере.")
            : t("Войди в GitHub, чтобы увидеть доступные репозитории.")}
        </div>
        <button type="button" className="btn primary gh-sign-in" disabled={ui.signingIn} onClick={() => void signIn(c)}>
          <Icon name="login" size={13} /> {t("Войти в GitHub")}
        </button>
      </div>
    );
  else if (cat.status === "error")
    body = (
      <div className="gh-state">
        <div className="inline-error">{t("Не удалось загрузить репозитории GitHub")}</div>
        <div className="muted gh-detail">{cat.detail}</div>
      </div>
    );
  else {
    const shown = shownRepositories(cat.repositories, s.search);
    body =
      shown.length === 0 ? (
        <div className="empty">
          {cat.repositories.length > 0 ? t("Репозиторий не найден") : t("Нет доступных репозиториев GitHub")}
        </div>
      ) : (
        <div className="list">
          {shown.map((r) => (
            <RepositoryRow key={r.repository} c={c} repo={r} local={local.get(r.repository.toLowerCase())} />
          ))}
        </div>
      );
  }
  return (
    <div className="github">
      <div className="list-head">
        <span className="list-title">{t("Репозитории GitHub")}</span>
        {cat.status === "ready" && <span className="chip small gh-signed">{t("Вход выполнен")}</span>}
        <span className="spacer" />
        <button
          type="button"
          className="icon-btn gh-refresh"
          aria-label={t("Обновить список репозиториев GitHub")}
          title={t("Обновить список репозиториев GitHub")}
          disabled={busy}
          onClick={() => {
            void loadCatalog(c);
            void loadProjects(c);
          }}
        >
          <Icon name="refresh" />
        </button>
      </div>
      {ui.cloning !== null && (
        <div className="gh-message">
          <div>{t("Клонируем…")}</div>
          <div className="mono muted">{ui.cloning}</div>
        </div>
      )}
      {ui.lastCloned !== null && ui.cloning === null && (
        <div className="gh-message ok">
          <div>{t("Репозиторий клонирован")}</div>
          <div className="mono muted">{ui.lastCloned}</div>
          {!clonedListed && (
            <div className="muted">{t("Папка появится после обновления списка локальных проектов.")}</div>
          )}
        </div>
      )}
      {ui.message && (
        <div className="gh-message error" role="alert">
          <div>{ui.message.summary}</div>
          <div className="muted">{ui.message.detail}</div>
        </div>
      )}
      {body}
    </div>
  );
}

// ---- local list ------------------------------------------------------------

function ProjectRow({
  c,
  s,
  p,
  i,
  match,
  on,
}: {
  c: Controller;
  s: ViewState;
  p: Project;
  i: number;
  match: ReturnType<typeof shownProjects>[number]["match"];
  on: "primary" | "secondary";
}) {
  const colour = kindColor(p.lang);
  const repo = typeof p.githubRepository === "string" ? p.githubRepository : null;
  const copy = () =>
    projectsApi
      .copyText(p.path)
      .then(() =>
        c.show({ icon: "copy", rgb: GREEN, title: t("Путь скопирован"), sub: p.path, mono: true, goTab: PROJECTS }),
      )
      .catch((e) => c.showError(e));
  const pin = () =>
    projectsApi
      .pinProject(p.path, !p.pinned)
      .then(() => loadProjects(c))
      .catch((e) => c.showError(e));
  return (
    <div
      data-path={p.path}
      className={`row project-row enter${i === s.selection ? " selected" : ""}`}
      style={{ animationDelay: `${70 + 28 * i}ms` }}
      onMouseEnter={() => c.setSelection(i)}
      onClick={() => void openProject(c, p, "editor")}
    >
      <span className="avatar" style={{ color: colour, background: `${colour}22` }}>
        {avatarLetter(p.name)}
      </span>
      <div className="row-text grow">
        <div className="row-title">
          <Marked text={p.name} match={on === "primary" ? match : null} />
          <span className="chip small kind">{p.lang ?? "git"}</span>
          {repo && (
            <button
              type="button"
              className="chip small gh-chip"
              title={t("Открыть {repository} на GitHub", { repository: repo })}
              aria-label={t("Открыть {repository} на GitHub", { repository: repo })}
              onClick={(e) => {
                e.stopPropagation();
                openOnGitHub(c, repo, false);
              }}
            >
              <Icon name="github" size={11} /> {repo}
            </button>
          )}
          {p.pinned && <span className="chip small star">★</span>}
        </div>
        <div className="row-sub">
          <span className="mono">
            <Marked text={p.path} match={on === "secondary" ? match : null} />
          </span>
          {typeof p.branch === "string" && (
            <span className="branch">
              <Icon name="branch" size={12} /> {p.branch}
            </span>
          )}
        </div>
      </div>
      <div className="row-actions" onClick={(e) => e.stopPropagation()}>
        <button
          type="button"
          className="icon-btn"
          aria-label={sys("fileManagerButton", "Проводник")}
          title={sys("fileManagerButton", "Проводник")}
          onClick={() => void openProject(c, p, "explorer")}
        >
          <Icon name="folder" />
        </button>
        <button
          type="button"
          className="icon-btn"
          aria-label={t("Редактор")}
          title={t("Редактор")}
          onClick={() => void openProject(c, p, "editor")}
        >
          <Icon name="code" />
        </button>
        <button
          type="button"
          className="icon-btn"
          aria-label={t("Терминал")}
          title={t("Терминал")}
          onClick={() => void openProject(c, p, "terminal")}
        >
          <Icon name="term" />
        </button>
        <button
          type="button"
          className="icon-btn"
          aria-label={t("Копировать путь")}
          title={t("Копировать путь")}
          onClick={() => void copy()}
        >
          <Icon name="copy" />
        </button>
        <button
          type="button"
          className="icon-btn"
          aria-label={p.pinned ? t("Открепить") : t("Закрепить")}
          title={p.pinned ? t("Открепить") : t("Закрепить")}
          onClick={() => void pin()}
        >
          <Icon name="pin" />
        </button>
      </div>
    </div>
  );
}

function LocalPart({ c, s }: { c: Controller; s: ViewState }) {
  const list = projectsList(s);
  const ranked = shownProjects(s);
  const listRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    listRef.current?.querySelector(".row.selected")?.scrollIntoView?.({ block: "nearest", behavior: "smooth" });
  }, [s.selection]);
  if (list.error && list.items.length === 0) return <div className="inline-error enter">{list.error}</div>;
  if (!list.loaded) return <div className="empty enter">{t("Загрузка…")}</div>;
  if (ranked.length === 0)
    return s.search ? (
      <SearchEmpty search={s.search} title={t("Проект не найден")} />
    ) : (
      <div className="empty enter">
        <div>{t("Проекты не найдены. Добавь папки в настройках.")}</div>
        <button type="button" className="btn open-settings" onClick={() => c.selectTab("settings")}>
          <Icon name="gear" size={13} /> {t("В настройки")}
        </button>
      </div>
    );
  return (
    <>
      <div className="list-head">
        <span className="list-title">{s.search ? t("Результаты") : t("Закреплённые и недавние")}</span>
        <span className="spacer" />
        <span className="muted">{t("Enter → редактор")}</span>
      </div>
      <div className="list" ref={listRef}>
        {ranked.map(({ row, match, on }, i) => (
          <ProjectRow key={row.path} c={c} s={s} p={row} i={i} match={match} on={on} />
        ))}
      </div>
    </>
  );
}

export function ProjectsTab({ c, s }: { c: Controller; s: ViewState }) {
  const store = projectsUi(c);
  const ui = useSyncExternalStore(store.subscribe, store.get);
  return (
    <div className="projects">
      <div className="chips-row" role="group" aria-label={t("Источник проектов")}>
        {(["local", "github"] as const).map((src) => (
          <button
            type="button"
            key={src}
            className={`chip source-${src}${ui.source === src ? " on" : ""}`}
            aria-pressed={ui.source === src}
            onClick={() => setSource(c, src)}
          >
            <Icon name={src === "local" ? "folder" : "github"} size={12} />{" "}
            {src === "local" ? t("Локальные") : "GitHub"}
          </button>
        ))}
      </div>
      {ui.source === "github" && s.pill === "expanded" ? (
        <GitHubPart c={c} s={s} />
      ) : ui.source === "local" ? (
        <LocalPart c={c} s={s} />
      ) : null}
    </div>
  );
}
