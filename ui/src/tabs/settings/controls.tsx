// Small controls shared by the settings sections and the tabs.
import { useEffect, useState } from "react";
import { t } from "../../i18n/i18n";
import { api } from "../../ipc/client";
import { Icon } from "../../view/icons";
import { type Choice, choicesWith } from "./model";
import { captureKey, displayShortcut } from "./shortcut";

export function SmallButton(p: {
  icon: string;
  label: string;
  disabled?: boolean;
  onClick: () => void;
  className?: string;
}) {
  return (
    <button
      type="button"
      className={`icon-btn${p.className ? " " + p.className : ""}`}
      aria-label={p.label}
      title={p.label}
      disabled={p.disabled}
      onClick={p.onClick}
    >
      <Icon name={p.icon} />
    </button>
  );
}

export function Toggle({ label, value, onChange }: { label: string; value: boolean; onChange: (v: boolean) => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={value}
      aria-label={label}
      className={`toggle${value ? " on" : ""}`}
      onClick={() => onChange(!value)}
    >
      <i />
    </button>
  );
}

// Values keep their type: the index of the pair travels through the DOM.
export function ChoiceList({
  label,
  value,
  pairs,
  onChange,
}: {
  label: string;
  value: unknown;
  pairs: readonly Choice[];
  onChange: (v: string | number) => void;
}) {
  const all = choicesWith(value, pairs);
  const index = all.findIndex((p) => p.value === value);
  return (
    <select
      aria-label={label}
      className="choice"
      value={String(index)}
      onChange={(e) => onChange(all[Number(e.target.value)].value)}
    >
      {all.map((p, i) => (
        <option key={i} value={String(i)} disabled={p.disabled}>
          {p.label}
        </option>
      ))}
    </select>
  );
}

export function SettingRow(p: { label: string; hint?: string; column?: boolean; children: React.ReactNode }) {
  return (
    <div className={`set-row${p.column ? " column" : ""}`}>
      <div className="set-label">
        <div>{p.label}</div>
        {p.hint && <div className="set-hint">{p.hint}</div>}
      </div>
      <div className="set-control">{p.children}</div>
    </div>
  );
}

// Records the next key combination; global shortcuts are off meanwhile.
export function ShortcutCapture({
  label,
  value,
  onChange,
}: {
  label: string;
  value: string;
  onChange: (v: string) => void;
}) {
  const [capturing, setCapturing] = useState(false);
  useEffect(() => {
    if (!capturing) return;
    api.suspendHotkeys(true).catch(() => {});
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      const r = captureKey({
        key: e.key,
        code: e.code,
        ctrl: e.ctrlKey,
        alt: e.altKey,
        shift: e.shiftKey,
        meta: e.metaKey,
      });
      if (r.kind === "cancel") setCapturing(false);
      else if (r.kind === "set") {
        onChange(r.value);
        setCapturing(false);
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      api.suspendHotkeys(false).catch(() => {});
    };
  }, [capturing]); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <span className={`shortcut${capturing ? " capturing" : ""}`}>
      <span className="shortcut-text">
        {capturing ? t("Нажми сочетание… (Esc — отмена)") : value ? displayShortcut(value, t) : t("Отключено")}
      </span>
      <SmallButton
        icon={capturing ? "close" : "keyboard"}
        label={capturing ? t("Отмена") : t("Изменить сочетание: {name}", { name: label })}
        onClick={() => setCapturing(!capturing)}
      />
    </span>
  );
}
