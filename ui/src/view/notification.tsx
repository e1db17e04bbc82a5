// A notification as a peek strip or a panel row, and the undo bar.
import { useEffect, useState } from "react";
import type { Undo } from "../app/controller";
import { t } from "../i18n/i18n";
import type { Peek } from "../notify/peek";
import { GREEN, RED } from "../notify/peek";
import { Icon } from "./icons";

const LEVELS = [5, 8, 5, 11, 14, 9, 17, 12, 18, 11, 14, 8, 10, 5];

export function NotificationRow(props: {
  peek: Peek;
  inPeek?: boolean;
  sticky?: boolean;
  onOpen?: () => void;
  openLabel?: string;
  level?: number;
}) {
  const { peek } = props;
  const rgb = (peek.rgb ?? GREEN).join(", ");
  const red = peek.rgb === RED || (peek.rgb && peek.rgb.join() === RED.join());
  const [busy, setBusy] = useState(false);
  return (
    <div
      className={`note${props.inPeek ? " in-peek" : ""}${props.sticky ? " sticky" : ""}`}
      style={{ "--note": rgb } as React.CSSProperties}
      role={props.inPeek ? undefined : red ? "alert" : "status"}
    >
      <div className="note-body" onClick={props.inPeek ? props.onOpen : undefined}>
        {peek.thumb ? (
          <img className="note-thumb" src={peek.thumb} alt="" />
        ) : (
          <span className="note-badge">
            <Icon name={peek.icon ?? "check"} size={18} />
          </span>
        )}
        <span className="note-text">
          <span className="note-title">{peek.title}</span>
          {peek.sub && <span className={`note-sub${peek.mono ? " mono" : ""}`}>{peek.sub}</span>}
        </span>
        {peek.voicePhase === "listening" && (
          <span className="levels" aria-hidden="true">
            {LEVELS.map((h, i) => (
              <i
                key={i}
                style={{
                  height: h,
                  transform:
                    props.level !== undefined
                      ? `scaleY(${0.22 + 0.78 * props.level})`
                      : "scaleY(calc(0.22 + 0.78 * var(--level, 0)))",
                }}
              />
            ))}
          </span>
        )}
      </div>
      {props.inPeek && props.onOpen && (
        <button type="button" className="note-open" onClick={props.onOpen} onPointerDown={(e) => e.stopPropagation()}>
          {props.openLabel}
        </button>
      )}
      {!props.inPeek && props.onOpen && (
        <button type="button" className="note-open" onClick={props.onOpen}>
          {props.openLabel}
        </button>
      )}
      {peek.actions?.map((a, i) => (
        <button
          type="button"
          key={a.icon + i}
          className={`note-action${i === 0 ? " primary" : ""}`}
          title={a.label}
          aria-label={`${a.label} · ${peek.title}`}
          disabled={busy}
          onPointerDown={(e) => e.stopPropagation()}
          onClick={(e) => {
            e.stopPropagation();
            setBusy(true);
            Promise.resolve(a.run()).finally(() => setBusy(false));
          }}
        >
          <Icon name={a.icon} size={14} />
        </button>
      ))}
    </div>
  );
}

export function UndoBar({ undo }: { undo: Undo }) {
  const [go, setGo] = useState(false);
  useEffect(() => {
    const id = requestAnimationFrame(() => setGo(true));
    return () => cancelAnimationFrame(id);
  }, [undo.key]);
  return (
    <div className="undo" key={undo.key}>
      <Icon name="trash" />
      <span className="undo-text">{undo.text}</span>
      <button type="button" className="undo-btn" onClick={() => void undo.run()}>
        {t("Отменить")}
      </button>
      <i className={`undo-line${go ? " go" : ""}`} />
    </div>
  );
}
