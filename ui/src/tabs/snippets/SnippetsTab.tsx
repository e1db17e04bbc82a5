// The snippets tab: group chips, editor, variable prompt and rows.
import { useEffect, useRef, useSyncExternalStore } from "react";
import type { Controller, ViewState } from "../../app/controller";
import { lang, t } from "../../i18n/i18n";
import { Icon } from "../../view/icons";
import { Marked, SearchEmpty } from "../list";
import { projectsList } from "../projects";
import { SmallButton } from "../settings/controls";
import { projectColor } from "../tasks/model";
import type { Row, TabRows } from "../types";
import { snippetsApi } from "./api";
import {
  closeEditor,
  deleteSnippet,
  openEditor,
  runSnippet,
  saveEditor,
  shownSnippets,
  snippetsList,
  snippetsUi,
  useSnippet,
} from "./ops";
import { snippetGroups, textParts } from "./vars";

export function snippetRows(s: ViewState, c: Controller): TabRows {
  const list = shownSnippets(s, snippetsUi(c).get().group);
  return {
    rows: list.map(({ row }): Row => ({
      key: row.id,
      title: row.title,
      titleMatch: null,
      sub: row.text,
      subMatch: null,
      group: row.group,
    })),
    activate: (i) => {
      const sn = list[i]?.row;
      if (sn) useSnippet(c, sn, "paste");
    },
    remove: (i) => {
      const sn = list[i]?.row;
      if (sn) void deleteSnippet(c, sn);
    },
  };
}

const VARS = ["date", "time", "project", "clipboard"];

function Editor({ c, s }: { c: Controller; s: ViewState }) {
  const store = snippetsUi(c);
  const ui = useSyncExternalStore(store.subscribe, store.get);
  const ed = ui.editor!;
  const set = (patch: Partial<typeof ed>) => store.set({ editor: { ...store.get().editor!, ...patch } });
  const onKey = (e: React.KeyboardEvent) => {
    if (e.key === "Enter" && e.ctrlKey) {
      e.preventDefault();
      void saveEditor(c);
    }
  };
  const canSave = ed.title.trim() !== "" && ed.text !== "" && !ed.saving;
  const groups = snippetGroups(snippetsList(s).items);
  return (
    <div className="editor enter" onKeyDown={onKey}>
      <div className="editor-row">
        <input
          className="field"
          list="snippet-groups"
          placeholder={t("Группа")}
          spellCheck={false}
          readOnly={ed.saving}
          value={ed.group}
          onChange={(e) => set({ group: e.target.value })}
        />
        <datalist id="snippet-groups">
          {groups.map((g) => (
            <option key={g} value={g} />
          ))}
        </datalist>
        <input
          className="field grow"
          autoFocus
          placeholder={t("Название")}
          readOnly={ed.saving}
          value={ed.title}
          onChange={(e) => set({ title: e.target.value })}
        />
      </div>
      <textarea
        className="field mono"
        rows={3}
        spellCheck={false}
        placeholder={t("Текст или команда")}
        readOnly={ed.saving}
        value={ed.text}
        onChange={(e) => set({ text: e.target.value })}
      />
      <div className="actions">
        {[...VARS, lang() === "en" ? "input:Value" : "ввод:Значение"].map((v) => (
          <button
            type="button"
            key={v}
            className="chip var"
            disabled={ed.saving}
            title={t("Вставить переменную {name}", { name: v })}
            aria-label={t("Вставить переменную {name}", { name: v })}
            onClick={() => set({ text: store.get().editor!.text + "{{" + v + "}}" })}
          >
            {v}
          </button>
        ))}
        <span className="spacer" />
        <kbd>Ctrl+Enter</kbd>
        <button type="button" className="btn" disabled={ed.saving} onClick={() => closeEditor(c)}>
          {t("Отмена")}
        </button>
        <button type="button" className="btn primary" disabled={!canSave} onClick={() => void saveEditor(c)}>
          {ed.saving ? t("Сохраняю…") : ed.start ? t("Сохранить") : t("Добавить")}
        </button>
      </div>
    </div>
  );
}

function Prompt({ c }: { c: Controller }) {
  const store = snippetsUi(c);
  const ui = useSyncExternalStore(store.subscribe, store.get);
  const p = ui.prompt!;
  const formRef = useRef<HTMLFormElement>(null);
  // The prompt sits above the rows: bring it into view when it opens from a row further down.
  useEffect(() => {
    formRef.current?.scrollIntoView?.({ block: "nearest" });
  }, [p.snippet.id]);
  const submit = () => {
    const cur = store.get().prompt;
    if (cur) void runSnippet(c, cur.snippet, cur.mode, cur.values);
  };
  return (
    <form
      ref={formRef}
      className="prompt enter"
      onSubmit={(e) => {
        e.preventDefault();
        submit();
      }}
    >
      <div className="prompt-title">{p.snippet.title}</div>
      {p.names.map((name, i) => (
        <label key={name} className="prompt-field">
          <span>{name}</span>
          <input
            className="field"
            autoFocus={i === 0}
            spellCheck={false}
            value={p.values[name] ?? ""}
            onChange={(e) => store.set({ prompt: { ...p, values: { ...p.values, [name]: e.target.value } } })}
          />
        </label>
      ))}
      <div className="actions">
        <kbd>Enter</kbd>
        <span className="spacer" />
        <button
          type="button"
          className="btn"
          onClick={() => {
            store.set({ prompt: null });
            c.setHold("snippetPrompt", false);
          }}
        >
          {t("Отмена")}
        </button>
        <button type="submit" className="btn primary">
          {p.mode === "paste" ? t("Вставить") : t("Скопировать")}
        </button>
      </div>
    </form>
  );
}

function isTextField(el: Element | null): boolean {
  if (!el || !(el instanceof HTMLElement)) return false;
  const tag = el.tagName;
  return (
    (tag === "INPUT" && (el as HTMLInputElement).type !== "button") ||
    tag === "TEXTAREA" ||
    tag === "SELECT" ||
    el.isContentEditable
  );
}

export function SnippetsTab({ c, s }: { c: Controller; s: ViewState }) {
  const store = snippetsUi(c);
  const ui = useSyncExternalStore(store.subscribe, store.get);
  const list = shownSnippets(s, ui.group);
  const groups = snippetGroups(snippetsList(s).items);
  const colour = (g: string) => projectColor(g, projectsList(s).items);
  const error = snippetsList(s).error;

  // Ctrl+Enter on the selected row copies instead of pasting.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.isComposing || e.key !== "Enter" || !e.ctrlKey) return;
      const st = c.state;
      if (st.pill !== "expanded" || st.tab !== "snippets" || st.quick) return;
      const el = document.activeElement;
      const inSearch = el instanceof HTMLInputElement && el.classList.contains("search-input");
      if (
        inSearch
          ? st.search.startsWith("?")
          : isTextField(el) || (el instanceof HTMLElement && el.closest("button, a, [role=tab], [role=button]"))
      )
        return;
      const sn = shownSnippets(st, store.get().group)[st.selection]?.row;
      e.preventDefault();
      if (sn) useSnippet(c, sn, "copy");
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [c, store]);

  const editingId = ui.editor?.start?.id;
  return (
    <div className="snippets">
      <div className="chips-row">
        {["all", ...groups].map((g) => (
          <button
            type="button"
            key={g}
            className={`chip${ui.group === g ? " on" : ""}`}
            aria-pressed={ui.group === g}
            onClick={() => {
              store.set({ group: g });
              c.setSelection(0);
            }}
          >
            {g !== "all" && <i className="dot" style={{ background: colour(g) }} />}
            {g === "all" ? t("Все") : g}
          </button>
        ))}
        <span className="spacer" />
        <button type="button" className="chip" disabled={!!ui.editor} onClick={() => openEditor(c, null)}>
          <Icon name="plus" size={12} /> {t("Новый сниппет")}
        </button>
        <button
          type="button"
          className="chip"
          onClick={() => snippetsApi.openSnippetsFile().catch((e) => c.showError(e))}
        >
          <Icon name="file" size={12} /> {t("Открыть snippets.json")}
        </button>
      </div>
      {ui.editor && <Editor c={c} s={s} />}
      {ui.prompt && <Prompt c={c} />}
      {error && <div className="inline-error">{error}</div>}
      {list.length === 0 && !error && !ui.editor ? (
        s.search ? (
          <SearchEmpty search={s.search} title={t("Сниппет не найден")} />
        ) : (
          <div className="empty enter">
            <div>{t("Сниппетов пока нет.")}</div>
            <button type="button" className="btn primary" onClick={() => openEditor(c, null)}>
              {t("Новый сниппет")}
            </button>
          </div>
        )
      ) : (
        <div className="list">
          {list.map(({ row: sn, match, on }, i) => (
            <div
              key={sn.id}
              data-snippet-id={sn.id}
              className={`row snippet-row enter${i === s.selection ? " selected" : ""}`}
              style={{ animationDelay: `${70 + 28 * i}ms` }}
              onMouseEnter={() => c.setSelection(i)}
              onClick={() => useSnippet(c, sn, "paste")}
            >
              <div className="row-text grow">
                <div className="row-title">
                  <span className="badge-group" style={{ color: colour(sn.group), borderColor: colour(sn.group) }}>
                    {sn.group}
                  </span>{" "}
                  <Marked text={sn.title} match={on === "primary" ? match : null} />
                </div>
                <div className="row-sub mono">
                  {textParts(sn.text).map((p, k) =>
                    p.chip ? (
                      <span key={k} className="var-chip">
                        {p.text}
                      </span>
                    ) : (
                      <span key={k}>{p.text}</span>
                    ),
                  )}
                </div>
              </div>
              <div className="row-actions" onClick={(e) => e.stopPropagation()}>
                <SmallButton
                  icon="edit"
                  label={t("Изменить")}
                  disabled={!!ui.editor}
                  onClick={() => openEditor(c, sn)}
                />
                <SmallButton
                  icon="trash"
                  label={t("Удалить (Delete)")}
                  disabled={editingId === sn.id}
                  onClick={() => void deleteSnippet(c, sn)}
                />
                <SmallButton
                  icon="paste"
                  label={t("Вставить в окно (Enter)")}
                  onClick={() => useSnippet(c, sn, "paste")}
                />
                <SmallButton
                  icon="copy"
                  label={t("Только скопировать (Ctrl+Enter)")}
                  onClick={() => useSnippet(c, sn, "copy")}
                />
              </div>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
