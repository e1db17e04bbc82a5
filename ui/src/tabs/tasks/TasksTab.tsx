// The tasks tab: capture field with preview, filters, calendar, list and pick mode.
import { useEffect, useLayoutEffect, useRef, useSyncExternalStore } from "react";
import type { Controller, ViewState } from "../../app/controller";
import { Calendar } from "./calendar/Calendar";
import { localeTag, t } from "../../i18n/i18n";
import { sys } from "../../i18n/system";
import type { Task } from "../../ipc/types";
import type { Match } from "../../panel/fuzzy";
import { Icon, IconButton } from "../../view/icons";
import { Marked } from "../list";
import { projectsList } from "../projects";
import type { Row, TabRows } from "../types";
import { tasksApi } from "./api";
import { buildMeetingIcs } from "./ics";
import {
  formatClock,
  formatDueLabel,
  pickedText,
  type Priority,
  PRIORITY_NAMES,
  priorityOf,
  priorityPatch,
  projectColor,
  projectNames,
  shownTasks,
  tomorrowAtNine,
} from "./model";
import { addTaskFromText, deleteTask, tasksList, tasksUi, toggleDone, transferTasks, updateTask } from "./ops";
import { parseQuickAdd } from "./quickadd";

function useTasksUi(c: Controller) {
  const store = tasksUi(c);
  return [useSyncExternalStore(store.subscribe, store.get), store] as const;
}

function shown(s: ViewState, c: Controller) {
  const ui = tasksUi(c).get();
  return shownTasks(tasksList(s).items, {
    projectFilter: ui.projectFilter,
    day: ui.day,
    showCompleted: ui.showCompleted,
    priorityFirst: ui.priorityFirst,
    quick: s.quick,
    search: s.quick ? "" : s.search,
  });
}

// The rows the frame's keys act on: Enter flips done, Delete deletes.
export function taskRows(s: ViewState, c: Controller): TabRows {
  const list = shown(s, c);
  return {
    rows: list.map(({ task }): Row => ({
      key: task.id,
      title: task.text,
      titleMatch: null,
      sub: "",
      subMatch: null,
      done: task.done,
    })),
    activate: (i) => {
      const tk = list[i]?.task;
      if (tk) void toggleDone(c, tk);
    },
    remove: (i) => {
      const tk = list[i]?.task;
      if (tk && tasksUi(c).get().edit?.id !== tk.id) void deleteTask(c, tk);
    },
  };
}

const dayWords = (day: number) =>
  new Intl.DateTimeFormat(localeTag(), { weekday: "short", day: "numeric", month: "long" }).format(day);

function Capture({ c, s }: { c: Controller; s: ViewState }) {
  const [ui, store] = useTasksUi(c);
  const ref = useRef<HTMLTextAreaElement>(null);
  const formRef = useRef<HTMLDivElement>(null);
  const names = projectNames(projectsList(s).items, tasksList(s).items);
  const blank = ui.capture.trim() === "";
  const preview = blank ? null : parseQuickAdd(ui.capture, names, s.now, ui.day);
  const invalid = !!preview?.invalidDate;

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.style.height = "28px";
    el.style.height = Math.min(el.scrollHeight, 105) + "px";
  }, [ui.capture]);

  const save = async () => {
    const cur = store.get();
    if (cur.saving || invalid || cur.capture.trim() === "") return;
    const text = cur.capture;
    store.set({ saving: true });
    try {
      const made = await addTaskFromText(c, text, cur.day, cur.projectFilter);
      if (made) {
        if (store.get().capture === text) store.set({ capture: "", saved: true });
        store.set({ pulse: store.get().pulse + 1 });
        if (document.hasFocus() && formRef.current?.contains(document.activeElement)) ref.current?.focus();
      }
    } finally {
      store.set({ saving: false });
    }
  };

  const placeholder =
    ui.day !== null
      ? t("Задача на {day}…  10:00  #проект  !", { day: dayWords(ui.day) })
      : t("Записать задачу или заметку…");
  return (
    <div className={`capture${invalid ? " invalid" : ""}`} ref={formRef}>
      {s.quick && ui.pulse > 0 && !c.reducedMotion() && (
        <i key={ui.pulse} className="capture-pulse" aria-hidden="true" />
      )}
      <div className="capture-row">
        <textarea
          ref={ref}
          data-task-entry=""
          rows={1}
          className="capture-input"
          value={ui.capture}
          placeholder={placeholder}
          aria-invalid={invalid}
          onChange={(e) => store.set({ capture: e.target.value, saved: false })}
          onKeyDown={(e) => {
            if (e.key !== "Enter" || e.shiftKey || e.nativeEvent.isComposing) return;
            e.preventDefault();
            void save();
          }}
        />
        <button
          type="button"
          className="btn primary"
          disabled={invalid || blank || ui.saving}
          onClick={() => void save()}
        >
          {t("Записать")}
        </button>
      </div>
      {invalid ? (
        <div className="capture-error">{t("Проверь дату или время задачи")}</div>
      ) : preview && (preview.due !== undefined || preview.project || preview.important) ? (
        <div className="chips">
          {preview.important && <span className="chip star">{t("★ важная")}</span>}
          {preview.due !== undefined && (
            <span className="chip">
              <Icon name={preview.meeting ? "calendar" : "bell"} size={12} /> {formatDueLabel(preview.due, s.now)}
            </span>
          )}
          {preview.meeting && (
            <span className="chip">
              {t("встреча · {d} мин · напомню за {r}", {
                d: preview.meeting.duration,
                r: preview.meeting.remindBefore,
              })}
            </span>
          )}
          {preview.project && (
            <span className="chip" style={{ color: projectColor(preview.project, projectsList(s).items) }}>
              #{preview.project}
            </span>
          )}
        </div>
      ) : (
        <div className="capture-hint">
          <kbd>Enter</kbd> {t("сохранить")} · <kbd>Shift+Enter</kbd> {t("новая строка")}
          {ui.saved && ui.capture === "" && <span className="saved"> · {t("Записано")}</span>}
        </div>
      )}
    </div>
  );
}

function PrioritySelect({ c, task }: { c: Controller; task: Task }) {
  return (
    <select
      className="prio"
      aria-label={t("Приоритет")}
      title={t("Приоритет")}
      value={priorityOf(task)}
      onClick={(e) => e.stopPropagation()}
      onChange={(e) => void updateTask(c, task, priorityPatch(e.target.value as Priority))}
    >
      {(["high", "normal", "low"] as const).map((p) => (
        <option key={p} value={p}>
          {t(PRIORITY_NAMES[p])}
        </option>
      ))}
    </select>
  );
}

function Details({ c, s, task }: { c: Controller; s: ViewState; task: Task }) {
  const [ui, store] = useTasksUi(c);
  const edit = ui.edit?.id === task.id ? ui.edit : null;
  const lines = task.text.split("\n");
  const saveEdit = async () => {
    const cur = store.get().edit;
    if (!cur || cur.saving) return;
    const value = cur.value.trim();
    if (value === task.text) {
      store.set({ edit: null });
      c.setHold("taskEditing", false);
      return;
    }
    store.set({ edit: { ...cur, saving: true } });
    const ok = await updateTask(c, task, { text: value });
    const after = store.get().edit;
    if (ok) {
      store.set({ edit: null });
      c.setHold("taskEditing", false);
    } else if (after) store.set({ edit: { ...after, saving: false } });
  };
  const cancel = () => {
    if (edit?.saving) return;
    store.set({ edit: null });
    c.setHold("taskEditing", false);
  };
  return (
    <div className="details" onClick={(e) => e.stopPropagation()}>
      {edit ? (
        <>
          <textarea
            className="edit-area"
            autoFocus
            value={edit.value}
            readOnly={edit.saving}
            rows={3}
            onChange={(e) => store.set({ edit: { ...edit, value: e.target.value } })}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
                e.preventDefault();
                void saveEdit();
              } else if (e.key === "Escape") {
                e.preventDefault();
                e.stopPropagation();
                cancel();
              }
            }}
          />
          <div className="actions">
            <button type="button" className="btn" disabled={edit.saving} onClick={cancel}>
              {t("Отмена")}
            </button>
            <button type="button" className="btn primary" disabled={edit.saving} onClick={() => void saveEdit()}>
              {t("Сохранить")}
            </button>
          </div>
        </>
      ) : (
        lines.length > 1 && <div className="details-text">{lines.slice(1).join("\n")}</div>
      )}
      {task.project && (
        <span className="chip" style={{ color: projectColor(task.project, projectsList(s).items) }}>
          #{task.project}
        </span>
      )}
      <div className="actions">
        {!task.done && !edit && (
          <>
            <button
              type="button"
              className="btn"
              onClick={() => {
                if (store.get().edit) return;
                // The hold first: the store's watcher drops an edit nothing holds.
                c.setHold("taskEditing", true);
                store.set({ edit: { id: task.id, value: task.text, saving: false } });
              }}
            >
              <Icon name="edit" size={13} /> {t("Изменить текст")}
            </button>
            <button
              type="button"
              className="btn"
              onClick={() => void updateTask(c, task, { due: Date.now() + 60 * 60_000 })}
            >
              <Icon name="clock" size={13} /> {t("Напомнить через час")}
            </button>
            <button
              type="button"
              className="btn"
              onClick={() => void updateTask(c, task, { due: tomorrowAtNine(Date.now()) })}
            >
              <Icon name="calendar" size={13} /> {t("Завтра в 9:00")}
            </button>
          </>
        )}
        {task.kind === "meeting" && task.due != null && (
          <>
            <span className="muted meeting-time">
              <Icon name="clock" size={12} /> {formatClock(task.due)}–
              {formatClock(task.due + (task.duration ?? 30) * 60_000)}
            </span>
            <button
              type="button"
              className="btn"
              onClick={() => tasksApi.saveIcs(task.text, buildMeetingIcs(task)).catch((e) => c.showError(e))}
            >
              <Icon name="calendar" size={13} />{" "}
              {sys("icsReveal", "Сохранить приглашение .ics и показать в Проводнике")}
            </button>
          </>
        )}
        <button type="button" className="btn danger" disabled={!!edit} onClick={() => void deleteTask(c, task)}>
          <Icon name="trash" size={13} /> {t("Удалить (Delete)")}
        </button>
      </div>
    </div>
  );
}

function TaskRow({
  c,
  s,
  task,
  match,
  index,
}: {
  c: Controller;
  s: ViewState;
  task: Task;
  match: Match | null;
  index: number;
}) {
  const [ui, store] = useTasksUi(c);
  const first = task.text.split("\n")[0];
  const open = ui.details === task.id && !s.quick;
  const picking = ui.pick !== null;
  const picked = !!ui.pick?.includes(task.id);
  const overdue = !task.done && task.due != null && task.due < s.now;
  const label = task.due != null ? formatDueLabel(task.due, s.now) : "";
  return (
    <div
      className={`row task-row enter${index === s.selection ? " selected" : ""}${task.done ? " done" : ""}${open ? " open" : ""}`}
      style={{ animationDelay: `${70 + 28 * index}ms` }}
      data-task-id={task.id}
      onMouseEnter={() => c.setSelection(index)}
    >
      <div className="task-line">
        {picking ? (
          <button
            type="button"
            className={`check${picked ? " on" : ""}`}
            role="checkbox"
            aria-checked={picked}
            aria-label={t("Выбрать задачу: {text}", { text: first })}
            onClick={() => {
              const cur = store.get().pick ?? [];
              store.set({ pick: picked ? cur.filter((x) => x !== task.id) : [...cur, task.id] });
            }}
          >
            {picked && <Icon name="check" size={12} />}
          </button>
        ) : (
          <button
            type="button"
            className={`check${task.done ? " on" : ""}`}
            aria-label={task.done ? t("Вернуть") : t("Готово (Enter)")}
            title={task.done ? t("Вернуть") : t("Готово (Enter)")}
            onClick={() => void toggleDone(c, task)}
          >
            {task.done && <Icon name="check" size={12} />}
          </button>
        )}
        <span className={`task-text${task.important ? " important" : ""}${task.lowPriority ? " low" : ""}`}>
          <Marked text={first} match={match} />
        </span>
        {!s.quick && (
          <IconButton
            icon="chevronDown"
            label={t("Детали задачи: {text}", { text: first })}
            on={open}
            onClick={() => store.set({ details: open ? null : task.id })}
          />
        )}
        {task.due != null && (
          <span className={`chip due${overdue ? " overdue" : ""}`} title={label}>
            <Icon name={task.kind === "meeting" ? "calendar" : "bell"} size={12} /> {label}
          </span>
        )}
        <PrioritySelect c={c} task={task} />
        <button
          type="button"
          className="icon-btn"
          title={t("Копировать")}
          aria-label={t("Копировать задачу: {text}", { text: first })}
          onClick={() => void transferTasks(c, task.text, 1, "copy")}
        >
          <Icon name="copy" />
        </button>
        <button
          type="button"
          className="icon-btn"
          title={t("Вставить в чат")}
          aria-label={t("Вставить задачу: {text}", { text: first })}
          onClick={() => void transferTasks(c, task.text, 1, "paste")}
        >
          <Icon name="paste" />
        </button>
      </div>
      {open && <Details c={c} s={s} task={task} />}
    </div>
  );
}

export function TasksTab({ c, s }: { c: Controller; s: ViewState }) {
  const [ui, store] = useTasksUi(c);
  const list = shown(s, c);
  const names = projectNames(projectsList(s).items, tasksList(s).items);
  const doneCount = tasksList(s).items.filter((x) => x.done).length;
  const error = tasksList(s).error;

  // Unsent text or an open edit hold the panel open.
  useEffect(() => c.setHold("taskDraft", ui.capture !== ""), [c, ui.capture]);
  useEffect(() => c.setHold("taskEditing", ui.edit !== null), [c, ui.edit]);
  // Quick form leaves pick mode and closes details.
  useEffect(() => {
    if (s.quick) store.set({ pick: null, details: null });
  }, [s.quick, store]);

  const resetPick = (patch: Partial<typeof ui>) => {
    store.set({ ...patch, pick: ui.pick ? [] : null });
    c.setSelection(0);
  };
  const filterActive = ui.filtersOpen || ui.projectFilter !== "all" || ui.showCompleted;
  const pickedTasks = ui.pick ? list.map((x) => x.task).filter((x) => ui.pick!.includes(x.id)) : [];

  return (
    <div className={`tasks${s.quick ? " quick" : ""}`}>
      <Capture c={c} s={s} />
      <div className="list-head">
        <span className="list-title">{ui.priorityFirst ? t("По приоритету") : t("Недавние")}</span>
        {ui.day !== null && (
          <span className="chip day-chip">
            {dayWords(ui.day)}
            <button
              type="button"
              className="chip-x"
              aria-label={t("Показать все даты")}
              title={t("Показать все даты")}
              onClick={() => resetPick({ day: null })}
            >
              <Icon name="close" size={11} />
            </button>
          </span>
        )}
        <span className="spacer" />
        <button type="button" className="chip" onClick={() => store.set({ priorityFirst: !ui.priorityFirst })}>
          <Icon name="sort" size={12} /> {ui.priorityFirst ? t("По времени") : t("По приоритету")}
        </button>
        <button
          type="button"
          className={`chip${ui.pick ? " on" : ""}`}
          onClick={() => store.set({ pick: ui.pick ? null : [] })}
        >
          {ui.pick ? t("Отмена") : t("Выбрать")}
        </button>
        {!s.quick && (
          <IconButton
            icon="filter"
            label={t("Фильтры задач")}
            on={filterActive}
            onClick={() => store.set({ filtersOpen: !ui.filtersOpen })}
          />
        )}
        {!s.quick && (
          <IconButton
            icon="calendar"
            label={t("Календарь")}
            on={ui.calendarOpen}
            onClick={() => store.set({ calendarOpen: !ui.calendarOpen })}
          />
        )}
      </div>
      {!s.quick && ui.filtersOpen && (
        <div className="filter-row">
          <select
            aria-label={t("Фильтр по проекту")}
            title={t("Фильтр по проекту")}
            value={ui.projectFilter}
            onChange={(e) => resetPick({ projectFilter: e.target.value })}
          >
            <option value="all">{t("Все")}</option>
            {[
              ...names,
              ...(ui.projectFilter !== "all" && !names.includes(ui.projectFilter) ? [ui.projectFilter] : []),
            ].map((n) => (
              <option key={n} value={n}>
                {n}
              </option>
            ))}
          </select>
          {doneCount > 0 && (
            <button
              type="button"
              role="switch"
              aria-checked={ui.showCompleted}
              className={`chip${ui.showCompleted ? " on" : ""}`}
              onClick={() => resetPick({ showCompleted: !ui.showCompleted })}
            >
              {t("Выполненные · {n}", { n: doneCount })}
            </button>
          )}
        </div>
      )}
      {!s.quick && ui.calendarOpen && (
        <Calendar tasks={tasksList(s).items} selected={ui.day} now={s.now} onSelect={(day) => resetPick({ day })} />
      )}
      {ui.pick && (
        <div className="pick-bar">
          <span>{t("Выбрано: {n}", { n: ui.pick.length })}</span>
          <select
            aria-label={t("Формат вставки")}
            title={t("Формат вставки")}
            value={ui.markdown ? "md" : "text"}
            onChange={(e) => store.set({ markdown: e.target.value === "md" })}
          >
            <option value="md">Markdown</option>
            <option value="text">{t("Текст")}</option>
          </select>
          <span className="spacer" />
          <button
            type="button"
            className="btn"
            disabled={pickedTasks.length === 0}
            onClick={() => void transferTasks(c, pickedText(pickedTasks, ui.markdown), pickedTasks.length, "copy")}
          >
            {t("Копировать")}
          </button>
          <button
            type="button"
            className="btn primary"
            disabled={pickedTasks.length === 0}
            onClick={() => void transferTasks(c, pickedText(pickedTasks, ui.markdown), pickedTasks.length, "paste")}
          >
            {t("Вставить в чат")}
          </button>
        </div>
      )}
      {error && <div className="inline-error">{error}</div>}
      {list.length === 0 && error ? null : list.length === 0 ? (
        <div className="empty enter">
          {ui.day !== null
            ? t("На {day} задач нет", { day: dayWords(ui.day) })
            : ui.projectFilter !== "all"
              ? t("В этом проекте задач нет")
              : t("Пока нет записей")}
        </div>
      ) : (
        <div className="list">
          {list.map(({ task, match }, i) => (
            <TaskRow key={task.id} c={c} s={s} task={task} match={match} index={i} />
          ))}
        </div>
      )}
    </div>
  );
}

// Mail and other tabs hand a note to the capture field.
export function prefillTaskCapture(c: Controller, text: string): void {
  c.selectTab("tasks");
  tasksUi(c).set({ day: null, capture: text, saved: false });
  requestAnimationFrame(() => {
    const el = document.querySelector<HTMLTextAreaElement>(".pane:not([hidden]) [data-task-entry]");
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  });
}
