// The settings screen's screenshots section.
import { t } from "../../i18n/i18n";
import { ChoiceList, SettingRow, Toggle } from "../settings/controls";
import type { SectionProps } from "../types";

const RETENTION = [
  [6, "6 ч"],
  [12, "12 ч"],
  [24, "24 ч"],
  [72, "3 дня"],
  [168, "7 дней"],
  [0, "Не удалять"],
] as const;

export function ShotsSettings({ cfg, patch }: SectionProps) {
  return (
    <>
      <h3 className="set-head">{t("Скрины")}</h3>
      <SettingRow label={t("Хранить незакреплённые")}>
        <ChoiceList
          label={t("Хранить незакреплённые")}
          value={cfg.retentionHours}
          pairs={RETENTION.map(([value, label]) => ({ value, label: t(label) }))}
          onChange={(v) => patch({ retentionHours: v })}
        />
      </SettingRow>
      <SettingRow
        label={t("Сохранять любые картинки из буфера")}
        hint={t("Win+Shift+S, копирование из браузера и т.п.")}
      >
        <Toggle
          label={t("Сохранять любые картинки из буфера")}
          value={cfg.captureAllClipboardImages === true}
          onChange={(v) => patch({ captureAllClipboardImages: v })}
        />
      </SettingRow>
    </>
  );
}
