import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { BASE_ANSWERS } from "./harness.mjs";
import { readers, suite } from "./suite.mjs";

const s = suite();
const { text, expand } = readers(s);
let h;

const STILL = { get_status: { ...BASE_ANSWERS.get_status, reduceMotion: true } };
const project = (name, over) => ({
  name,
  path: `/home/me/code/${name}`,
  lang: "Rust",
  branch: "main",
  githubRepository: null,
  pinned: false,
  lastOpened: 0,
  modified: 1,
  ...over,
});
const repo = (repository, over) => ({ repository, private: false, archived: false, defaultBranch: "trunk", ...over });

async function openProjects(answers) {
  h = await s.open({ answers: { ...STILL, ...answers } });
  await expand();
  await h.page.keyboard.press("Alt+2");
  await h.until(async () => (await h.page.$(".projects")) !== null, "projects tab");
}

async function toGitHub() {
  await h.page.click(".source-github");
  await h.until(async () => (await h.page.$(".github")) !== null, "GitHub part");
}

const texts = (sel) => h.page.$$eval(sel, (x) => x.map((e) => e.textContent));

describe("projects tab", () => {
  test("rows show kind, repository, pin and branch; opening reports the place and reloads", async () => {
    await openProjects({
      get_projects: [
        project("vantle", { githubRepository: "acme/vantle", pinned: true }),
        project("web", { lang: "Node", branch: null }),
      ],
      open_project: "VS Code",
      pin_project: null,
      copy_text: null,
      open_github_repository: null,
    });
    await h.until(async () => (await h.page.$$(".project-row")).length === 2, "two rows");
    assert.equal(await text(".list-title"), "Закреплённые и недавние");
    assert.deepEqual(await texts(".project-row .avatar"), ["V", "W"]);
    assert.equal(await text('.project-row[data-path="/home/me/code/vantle"] .gh-chip'), " acme/vantle");
    assert.equal(await text('.project-row[data-path="/home/me/code/vantle"] .star'), "★");
    assert.equal(await h.page.$('.project-row[data-path="/home/me/code/web"] .branch'), null);

    await h.page.click('.project-row[data-path="/home/me/code/web"] .row-title');
    await h.until(async () => (await h.calls("open_project")).length === 1, "opened");
    assert.deepEqual((await h.calls("open_project"))[0].args, { path: "/home/me/code/web", how: "editor" });
    await h.until(async () => (await text(".note-title")) === "Открыто в VS Code", "notification");
    await h.until(async () => (await h.calls("get_projects")).length >= 2, "reloaded after opening");

    await h.page.hover('.project-row[data-path="/home/me/code/vantle"]');
    await h.page.click('.project-row[data-path="/home/me/code/vantle"] [aria-label="Терминал"]');
    await h.until(async () => (await h.calls("open_project")).length === 2, "terminal");
    assert.equal((await h.calls("open_project"))[1].args.how, "terminal");
    await h.page.click('.project-row[data-path="/home/me/code/vantle"] [aria-label="Открепить"]');
    await h.until(async () => (await h.calls("pin_project")).length === 1, "unpinned");
    assert.deepEqual((await h.calls("pin_project"))[0].args, { path: "/home/me/code/vantle", pinned: false });
    await h.page.click('.project-row[data-path="/home/me/code/vantle"] .gh-chip');
    await h.until(async () => (await h.calls("open_github_repository")).length === 1, "repository page");
    assert.equal((await h.calls("open_project")).length, 2, "the chip does not open the project");
  });

  test("a failed opening shows the native text; search ranks and says when nothing matches", async () => {
    await openProjects({
      get_projects: [project("alpha"), project("beta", { path: "/srv/alpha-tools/beta" })],
      open_project: { __error: "The folder moved or is missing from the project list" },
    });
    await h.until(async () => (await h.page.$$(".project-row")).length === 2, "rows");
    await h.page.keyboard.press("Enter");
    await h.until(
      async () => (await text(".note-sub")) === "The folder moved or is missing from the project list",
      "error",
    );
    await h.page.keyboard.type("a"); // typing opens the search
    await h.until(async () => (await h.page.$(".search-input")) !== null, "search open");
    await h.page.fill(".search-input", "alpha");
    await h.until(async () => (await text(".list-title")) === "Результаты", "results head");
    await h.until(
      async () => (await texts(".project-row:first-child .row-title mark")).join("") === "alpha",
      "the name's match highlighted",
    );
    assert.notEqual(await h.page.$(".project-row:nth-child(2) .row-sub mark"), null, "the other matched on its path");
    assert.equal(
      (await h.page.$$eval(".project-row", (x) => x.map((e) => e.getAttribute("data-path"))))[0],
      "/home/me/code/alpha",
    );
    await h.page.fill(".search-input", "alphazzz");
    await h.until(async () => (await text(".projects .empty")) === "Проект не найден", "nothing found");
  });

  test("no projects: the settings button", async () => {
    await openProjects({ get_projects: [] });
    await h.until(async () => (await h.page.$(".open-settings")) !== null, "empty state");
    assert.match(await text(".projects .empty"), /Проекты не найдены\. Добавь папки в настройках\./);
    await h.page.click(".open-settings");
    await h.until(async () => (await h.page.$(".pane:not([hidden]) .projects")) === null, "left for settings");
  });
});

describe("GitHub catalog", () => {
  test("ready: local checkouts open in the editor, others clone; the search is a plain substring", async () => {
    await openProjects({
      get_projects: [project("tool", { githubRepository: "Acme/Tool", branch: "dev" })],
      github_catalog: {
        status: "ready",
        repositories: [
          repo("acme/tool"),
          repo("acme/my-api", { private: true, defaultBranch: null }),
          repo("acme/old", { archived: true }),
        ],
      },
      clone_github_repository: { __hold: true },
      open_project: "VS Code",
    });
    await toGitHub();
    await h.until(async () => (await h.page.$$(".repo-row")).length === 3, "three repositories");
    assert.equal(await text(".gh-signed"), "Вход выполнен");
    const tool = '.repo-row[data-repo="acme/tool"]';
    assert.equal(await text(`${tool} .repo-folder`), "/home/me/code/tool");
    assert.equal(await text(`${tool} .branch`), " dev");
    assert.equal(await h.page.$(`${tool} .repo-clone`), null);
    assert.equal(await text('.repo-row[data-repo="acme/my-api"] .chip'), "Приватный");
    assert.equal(await h.page.$('.repo-row[data-repo="acme/my-api"] .branch'), null);

    await h.page.click(`${tool} .repo-open`);
    await h.until(async () => (await h.calls("open_project")).length === 1, "opened locally");
    assert.deepEqual((await h.calls("open_project"))[0].args, { path: "/home/me/code/tool", how: "editor" });

    // Clone: the row and the message follow the clone until the rescan lists the folder.
    await h.page.click('.repo-row[data-repo="acme/old"] .repo-clone');
    await h.until(async () => (await text('.repo-row[data-repo="acme/old"] .repo-clone')) === " Клонируем…", "cloning");
    assert.equal(await h.page.$eval('.repo-row[data-repo="acme/my-api"] .repo-clone', (b) => b.disabled), true);
    assert.equal(await h.page.$eval(".gh-refresh", (b) => b.disabled), true);
    await h.settle("clone_github_repository", "/home/me/src/old");
    await h.until(async () => (await text('.repo-row[data-repo="acme/old"] .repo-clone')) === " Клонирован", "cloned");
    assert.match(await text(".gh-message.ok"), /Репозиторий клонирован\/home\/me\/src\/oldПапка появится/);
    assert.equal(await text('.repo-row[data-repo="acme/old"] .repo-folder'), "/home/me/src/old");
    await h.answer("get_projects", [
      project("tool", { githubRepository: "Acme/Tool" }),
      project("old", { path: "/home/me/src/old", githubRepository: "acme/old" }),
    ]);
    await h.emit("projects-changed");
    await h.until(
      async () => (await h.page.$('.repo-row[data-repo="acme/old"] .repo-open')) !== null,
      "the local project takes over",
    );
    assert.doesNotMatch(await text(".gh-message.ok"), /Папка появится/);

    await h.page.keyboard.type("A");
    await h.until(async () => (await h.page.$(".search-input")) !== null, "search open");
    await h.page.fill(".search-input", "API");
    await h.until(async () => (await h.page.$$(".repo-row")).length === 1, "filtered");
    assert.equal(await h.page.getAttribute(".repo-row", "data-repo"), "acme/my-api");
    assert.equal(await h.page.getAttribute(".search-input", "placeholder"), "Найти репозиторий GitHub…");
    await h.page.fill(".search-input", "APIzzz");
    await h.until(async () => (await text(".github .empty")) === "Репозиторий не найден", "no match");
  });

  test("sign-in required, signing in, then the list; a failed sign-in shows its text", async () => {
    await openProjects({ github_catalog: { status: "signInRequired" }, github_sign_in: { __hold: true } });
    await toGitHub();
    await h.until(async () => (await h.page.$(".gh-sign-in")) !== null, "sign-in button");
    assert.match(await text(".gh-state"), /Войди в GitHub, чтобы увидеть доступные репозитории\./);
    await h.page.click(".gh-sign-in");
    await h.until(async () => /Заверши вход в окне GitHub CLI/.test(await text(".gh-state")), "signing in");
    assert.equal(await h.page.$eval(".gh-sign-in", (b) => b.disabled), true);
    await h.answer("github_catalog", { status: "ready", repositories: [] });
    await h.settle("github_sign_in", null);
    await h.until(async () => (await text(".github .empty")) === "Нет доступных репозиториев GitHub", "empty catalog");
    assert.equal((await h.calls("github_catalog")).length, 2);

    await h.answer("github_catalog", { status: "signInRequired" });
    await h.answer("github_sign_in", { __error: "GitHub sign-in did not finish" });
    await h.page.click(".gh-refresh");
    await h.until(async () => (await h.page.$(".gh-sign-in")) !== null, "sign-in again");
    await h.page.click(".gh-sign-in");
    await h.until(
      async () => (await text(".gh-message.error")) === "Не удалось войти в GitHubGitHub sign-in did not finish",
      "failure",
    );
  });

  test("unavailable and error states; the source resets on leaving the tab but the catalog stays", async () => {
    // The install line is the one the native side gives for its own system.
    await openProjects({ github_catalog: { status: "unavailable", install: "sudo apt install gh" } });
    await toGitHub();
    await h.until(async () => (await h.page.$(".gh-install")) !== null, "install hint");
    assert.equal(await text(".gh-install"), "sudo apt install gh");
    await h.page.keyboard.press("Alt+3");
    await h.until(async () => (await h.page.$(".pane:not([hidden]) .projects")) === null, "left");
    await h.page.keyboard.press("Alt+2");
    await h.until(async () => (await h.page.$(".projects")) !== null, "back");
    assert.equal(await h.page.$(".github"), null, "local source again");
    await toGitHub();
    assert.notEqual(await h.page.$(".gh-install"), null, "kept its loaded state");
    assert.equal((await h.calls("github_catalog")).length, 1);

    await h.answer("github_catalog", {
      __error: "Could not load GitHub repositories. Check your connection and GitHub access.",
    });
    await h.page.click(".gh-refresh");
    await h.until(
      async () => (await text(".github .inline-error")) === "Не удалось загрузить репозитории GitHub",
      "error state",
    );
    assert.equal(
      await text(".gh-detail"),
      "Could not load GitHub repositories. Check your connection and GitHub access.",
    );
  });

  test("a failed clone and a failed page open show in the catalog's message", async () => {
    await openProjects({
      github_catalog: { status: "ready", repositories: [repo("acme/tool")] },
      clone_github_repository: {
        __error: "A folder with this name already exists. Choose another location to clone into.",
      },
      open_github_repository: { __error: "ShellExecute: 31" },
    });
    await toGitHub();
    await h.until(async () => (await h.page.$(".repo-clone")) !== null, "row");
    await h.page.click(".repo-clone");
    await h.until(async () => (await text(".gh-message.error")) !== null, "clone failure");
    assert.equal(
      await text(".gh-message.error"),
      "Не удалось клонировать acme/toolA folder with this name already exists. Choose another location to clone into.",
    );
    assert.equal(await h.page.$eval(".repo-clone", (b) => b.disabled), false);
    await h.page.click(".repo-web");
    await h.until(
      async () => (await text(".gh-message.error")) === "Не удалось открыть acme/tool на GitHubShellExecute: 31",
      "open failure",
    );
  });
});
