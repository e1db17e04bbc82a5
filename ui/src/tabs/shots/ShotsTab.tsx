// The shots tab: a grid of thumbnails with a tile for a new capture, actions
// on each shot, a delete that waits for the undo, and dragging a thumbnail
// out into another program.
import { useEffect, useRef, useState } from "react";
import type { Controller } from "../../app/controller";
import { t } from "../../i18n/i18n";
import { sys } from "../../i18n/system";
import { localImageUrl } from "../../ipc/transport";
import { AMBER, GREEN, PINK } from "../../notify/peek";
import { Icon } from "../../view/icons";
import { EmptyState, Marked, SearchEmpty } from "../list";
import { displayShortcut } from "../settings/shortcut";
import { moduleOf } from "../registry";
import type { ViewProps } from "../types";
import { type Shot, shotsApi } from "./api";
import { headerText, hhmm, ocrOutcome, pastDragThreshold, remainingLabel, type ShownShot, shownShots } from "./logic";
import { deferShotDeletion, loadShots, SHOTS, shotsList, shotsUi } from "./ops";

export function copyShot(c: Controller, shot: Shot): Promise<void> {
  return c.notifyAfter(shotsApi.copyShot(shot.path), {
    thumb: localImageUrl(shot.path),
    rgb: GREEN,
    title: t("Скрин скопирован"),
    sub: t("Ctrl+V — вставить куда угодно"),
    goTab: SHOTS,
  });
}

// Recognition takes seconds: the tile's button spins meanwhile, and a second
// press on the same shot waits for the first.
export async function recognizeShot(c: Controller, shot: Shot): Promise<void> {
  const ui = shotsUi(c);
  if (ui.get().reading.includes(shot.path)) return;
  ui.set({ reading: [...ui.get().reading, shot.path] });
  try {
    await showRecognized(c, shot);
  } finally {
    ui.set({ reading: ui.get().reading.filter((p) => p !== shot.path) });
  }
}

async function showRecognized(c: Controller, shot: Shot): Promise<void> {
  try {
    const r = ocrOutcome(await shotsApi.ocrShot(shot.path));
    if (!r.found) {
      c.show({
        icon: "text",
        rgb: AMBER,
        title: t("Текст не найден"),
        sub: t("На этом скрине нечего распознать"),
        ok: false,
      });
      return;
    }
    c.show({
      icon: "text",
      rgb: GREEN,
      title: t("Текст скопирован · {n} стр.", { n: r.lines }),
      sub: r.first,
      dur: 2600,
    });
  } catch (e) {
    c.showError(e);
  }
}

export async function togglePin(c: Controller, shot: Shot): Promise<void> {
  try {
    await shotsApi.pinShot(shot.path, !shot.pinned);
  } catch (e) {
    c.showError(e);
  }
  await loadShots(c);
}

// Left-button press on a tile, then a move past the threshold: the native drag.
function useDragOut(c: Controller) {
  const press = useRef<{ x: number; y: number; shot: Shot } | null>(null);
  const justDragged = useRef(false);
  const [dragging, setDragging] = useState<string | null>(null);
  const draggingRef = useRef<string | null>(null);

  useEffect(() => {
    const move = (e: PointerEvent) => {
      const p = press.current;
      if (!p || draggingRef.current || (e.buttons & 1) === 0) return;
      if (!pastDragThreshold(p, e.clientX, e.clientY)) return;
      const shot = p.shot;
      justDragged.current = true;
      draggingRef.current = shot.path;
      setDragging(shot.path);
      shotsApi
        .dragShot(shot.path)
        .then((dropped) => {
          if (dropped)
            c.show({
              thumb: localImageUrl(shot.path),
              rgb: PINK,
              title: t("Скрин отправлен"),
              sub: t("Перетащен в приложение"),
            });
        })
        .catch((err) => c.showError(err))
        .finally(() => {
          draggingRef.current = null;
          setDragging(null);
          press.current = null;
          setTimeout(() => (justDragged.current = false), 50);
        });
    };
    const up = () => (press.current = null);
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
  }, [c]);

  return {
    dragging,
    down: (e: React.PointerEvent, shot: Shot) => {
      if (e.button !== 0 || (e.target as HTMLElement).closest("button")) return;
      press.current = { x: e.clientX, y: e.clientY, shot };
    },
    clickAllowed: () => !justDragged.current,
  };
}

function Tile(props: {
  c: Controller;
  item: ShownShot;
  index: number;
  selected: boolean;
  hours: number;
  now: number;
  dragging: boolean;
  onDown: (e: React.PointerEvent) => void;
  onClick: () => void;
}) {
  const { c, item, selected, hours, now } = props;
  const { shot } = item;
  const stop = (fn: () => void) => (e: React.MouseEvent) => {
    e.stopPropagation();
    fn();
  };
  const left = shot.pinned ? t("закреплён") : remainingLabel(shot.created, hours, now);
  const askModule = moduleOf("ask");
  const reading = shotsUi(c).get().reading.includes(shot.path);
  return (
    <div
      className={`row shot-tile enter${selected ? " selected" : ""}${props.dragging ? " dragging" : ""}${reading ? " reading" : ""}`}
      data-path={shot.path}
      onMouseEnter={() => c.setSelection(props.index)}
      onPointerDown={props.onDown}
      onClick={props.onClick}
    >
      <div className="shot-frame">
        <img className="thumb" src={localImageUrl(shot.path)} alt="" loading="lazy" draggable={false} />
        {shot.pinned && (
          <span className="shot-pin" title={t("закреплён")}>
            <Icon name="pin" size={12} />
          </span>
        )}
        <div className="shot-actions">
          <button className="icon-btn" title={t("Копировать")} onClick={stop(() => void copyShot(c, shot))}>
            <Icon name="copy" size={14} />
          </button>
          <button
            className="icon-btn"
            title={reading ? t("Распознаю текст…") : t("Распознать текст и скопировать")}
            aria-busy={reading}
            onClick={stop(() => void recognizeShot(c, shot))}
          >
            <Icon name={reading ? "loader" : "text"} size={14} />
          </button>
          {askModule?.ask && (
            <button
              className="icon-btn"
              title={t("Спросить ИИ про этот скрин")}
              onClick={stop(() => askModule.ask?.(c, { image: shot.path }))}
            >
              <Icon name="spark" size={14} />
            </button>
          )}
          <button
            className="icon-btn"
            title={shot.pinned ? t("Открепить") : t("Закрепить — не удалять")}
            onClick={stop(() => void togglePin(c, shot))}
          >
            <Icon name="pin" size={14} />
          </button>
          <button
            className="icon-btn"
            title={t("Показать в папке")}
            onClick={stop(() => void shotsApi.revealShot(shot.path).catch((e) => c.showError(e)))}
          >
            <Icon name="folder" size={14} />
          </button>
          <button className="icon-btn" title={t("Удалить")} onClick={stop(() => deferShotDeletion(c, [shot.path]))}>
            <Icon name="trash" size={14} />
          </button>
        </div>
      </div>
      <div className="row-sub shot-line">
        <span>
          <Marked text={hhmm(shot.created)} match={null} />
        </span>
        {left && <span className="shot-left">{left}</span>}
      </div>
    </div>
  );
}

export function ShotsTab({ c, s }: ViewProps) {
  const list = shotsList(s);
  const deleting = shotsUi(c).get().deleting;
  const shown = shownShots(list.items, deleting, s.search);
  const hours = s.status?.retentionHours ?? 24;
  const hotkey = displayShortcut(s.status?.hotkeyScreenshot ?? "Alt+S", t);
  const drag = useDragOut(c);
  const unpinned = shown.filter((x) => !x.shot.pinned).map((x) => x.shot.path);
  const gridRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    gridRef.current?.querySelector<HTMLElement>(".shot-tile.selected")?.scrollIntoView?.({ block: "nearest" });
  }, [s.selection]);

  if (list.error && list.items.length === 0) return <div className="inline-error enter">{list.error}</div>;
  return (
    <div className="shots">
      <div className="list-head shots-head">
        <span className="muted grow">{headerText(hours)}</span>
        <button className="link" onClick={() => void shotsApi.openScreensDir().catch((e) => c.showError(e))}>
          {t("Папка")}
        </button>
        {unpinned.length > 0 && (
          <button className="link" onClick={() => deferShotDeletion(c, unpinned)}>
            {t("Очистить всё")}
          </button>
        )}
      </div>
      {!list.loaded ? (
        <EmptyState title={t("Загрузка…")} />
      ) : shown.length === 0 && s.search ? (
        <SearchEmpty search={s.search} title={t("Ничего не найдено")} />
      ) : (
        <>
          <div className="grid shots-grid" ref={gridRef}>
            {!s.search && (
              <button
                className="row shot-new enter"
                onClick={() => void shotsApi.takeScreenshot().catch((e) => c.showError(e))}
              >
                <Icon name="camera" size={20} />
                <span>{t("Новый скрин")}</span>
                <kbd>{hotkey}</kbd>
              </button>
            )}
            {shown.map((item, i) => (
              <Tile
                key={item.shot.path}
                c={c}
                item={item}
                index={i}
                selected={i === s.selection}
                hours={hours}
                now={s.now}
                dragging={drag.dragging === item.shot.path}
                onDown={(e) => drag.down(e, item.shot)}
                onClick={() => {
                  if (drag.clickAllowed()) void copyShot(c, item.shot);
                }}
              />
            ))}
          </div>
          {shown.length === 0 && (
            <div className="empty-text shots-empty">
              {t("Пока пусто. Нажми")} <kbd>{hotkey}</kbd>{" "}
              {sys("shotsEmptyHint", "— откроются Ножницы, выдели область.")}
            </div>
          )}
        </>
      )}
    </div>
  );
}
