// The task calendar: a week or month grid that picks one day.
import { useState } from "react";
import { lang, t } from "../../../i18n/i18n";
import type { Task } from "../../../ipc/types";
import { localMidnight } from "../model";
import { IconButton } from "../../../view/icons";
import { calendarTitle, type CalView, dayCells, DOT_COLOURS, fullDateLabel, stepCursor, WEEKDAY_HEAD } from "./grid";

export function Calendar(props: {
  tasks: readonly Task[];
  selected: number | null;
  now: number;
  onSelect: (day: number | null) => void;
}) {
  const { tasks, selected, now, onSelect } = props;
  const [view, setView] = useState<CalView>("week");
  const [cursor, setCursor] = useState(() => selected ?? localMidnight(now));
  const cells = dayCells(view, cursor, selected, tasks, now);
  const week = view === "week";
  const choose = (day: number) => onSelect(day === selected ? null : day);
  return (
    <div className="cal enter">
      <div className="cal-head">
        <IconButton
          icon="back"
          label={t(week ? "Предыдущая неделя" : "Предыдущий месяц")}
          onClick={() => setCursor(stepCursor(view, cursor, -1))}
        />
        <span className="cal-title">{calendarTitle(cursor, now, lang())}</span>
        <IconButton
          icon="back"
          className="flip"
          label={t(week ? "Следующая неделя" : "Следующий месяц")}
          onClick={() => setCursor(stepCursor(view, cursor, 1))}
        />
        <span className="spacer" />
        <button
          type="button"
          className="chip"
          onClick={() => {
            setCursor(localMidnight(now));
            onSelect(null);
          }}
        >
          {t("Вернуться к сегодня")}
        </button>
        <IconButton
          icon="calendar"
          label={t(week ? "Показать месяц" : "Свернуть в неделю")}
          on={!week}
          onClick={() => setView(week ? "month" : "week")}
        />
      </div>
      <div className="cal-grid" role="grid">
        {WEEKDAY_HEAD.map((d) => (
          <span key={d} className="cal-wd" role="columnheader">
            {t(d)}
          </span>
        ))}
        {cells.map((cell) => {
          const tip = cell.dots.length ? t("Задач: {n}", { n: cell.dots.length }) : "";
          const cls = ["cal-day"];
          if (cell.today) cls.push("today");
          if (cell.selected) cls.push("selected");
          if (cell.outside) cls.push("outside");
          if (cell.past) cls.push("past");
          return (
            <span
              key={cell.day}
              role="gridcell"
              tabIndex={0}
              data-day-box=""
              className={cls.join(" ")}
              title={tip || undefined}
              aria-label={fullDateLabel(cell.day) + (tip ? " · " + tip : "")}
              aria-current={cell.today ? "date" : undefined}
              aria-selected={cell.selected}
              onClick={() => choose(cell.day)}
              onKeyDown={(e) => {
                if (e.key !== "Enter") return;
                e.preventDefault();
                choose(cell.day);
              }}
            >
              <span className="cal-num">{cell.date}</span>
              <span className="cal-dots">
                {cell.dots.slice(0, 3).map((k, i) => (
                  <i
                    key={i}
                    className={`dot dot-${k}`}
                    style={{ background: cell.selected ? "#fff" : DOT_COLOURS[k] }}
                  />
                ))}
              </span>
            </span>
          );
        })}
      </div>
    </div>
  );
}
