// The settings screen's own sections: interface language, shortcuts, system.
import { chime } from "../../notify/chime";
import { t } from "../../i18n/i18n";
import { sys } from "../../i18n/system";
import type { Config } from "../../ipc/types";
import type { SectionProps } from "../types";
import { ChoiceList, SettingRow, ShortcutCapture, SmallButton, Toggle } from "./controls";

const text = (cfg: Config, k: string) => (typeof cfg[k] === "string" ? (cfg[k] as string) : "");

export function LanguageSection({ cfg, patch }: SectionProps) {
  return (
    <SettingRow label={t("Язык интерфейса")}>
      <ChoiceList
        label={t("Язык интерфейса")}
        value={cfg.uiLang}
        pairs={[
          { value: "auto", label: sys("langAuto", "Как в Windows") },
          { value: "ru", label: "Русский" },
          { value: "en", label: "English" },
        ]}
        onChange={(v) => patch({ uiLang: v })}
      />
    </SettingRow>
  );
}

export function ShortcutsSection({ cfg, patch }: SectionProps) {
  return (
    <>
      <h3 className="set-head">{t("Горячие клавиши")}</h3>
      <SettingRow label={t("Показать / скрыть Vantle")}>
        <ShortcutCapture
          label={t("Показать / скрыть Vantle")}
          value={text(cfg, "hotkeyToggle")}
          onChange={(v) => patch({ hotkeyToggle: v })}
        />
      </SettingRow>
      <SettingRow label={sys("captureSetting", "Скриншот области (Ножницы)")}>
        <ShortcutCapture
          label={sys("captureSetting", "Скриншот области (Ножницы)")}
          value={text(cfg, "hotkeyScreenshot")}
          onChange={(v) => patch({ hotkeyScreenshot: v })}
        />
      </SettingRow>
      <SettingRow
        label={t("Быстрая задача")}
        hint={t(
          "Глобальная клавиша перекрывает это сочетание в других программах. Без неё: открой Vantle и нажми Ctrl+N",
        )}
      >
        <ShortcutCapture
          label={t("Быстрая задача")}
          value={text(cfg, "hotkeyTask")}
          onChange={(v) => patch({ hotkeyTask: v })}
        />
        {text(cfg, "hotkeyTask") !== "" && (
          <SmallButton
            icon="trash"
            label={t("Отключить глобальную клавишу")}
            onClick={() => patch({ hotkeyTask: "" })}
          />
        )}
      </SettingRow>
    </>
  );
}

export function SystemSection({ cfg, patch }: SectionProps) {
  const volume = typeof cfg.reminderVolume === "number" ? cfg.reminderVolume : 0.6;
  return (
    <>
      <h3 className="set-head">{t("Система")}</h3>
      <SettingRow label={sys("autostart", "Запускать вместе с Windows")}>
        <Toggle
          label={sys("autostart", "Запускать вместе с Windows")}
          value={cfg.autostart === true}
          onChange={(v) => patch({ autostart: v })}
        />
      </SettingRow>
      <SettingRow
        label={t("Меньше движения")}
        hint={sys("motionHint", "Анимация также отключается, если она выключена в Windows")}
      >
        <Toggle
          label={t("Меньше движения")}
          value={cfg.reduceMotion === true}
          onChange={(v) => patch({ reduceMotion: v })}
        />
      </SettingRow>
      <SettingRow label={t("Монитор")}>
        <ChoiceList
          label={t("Монитор")}
          value={cfg.monitor}
          pairs={[
            { value: "cursor", label: t("Где курсор") },
            { value: "primary", label: t("Основной") },
          ]}
          onChange={(v) => patch({ monitor: v })}
        />
      </SettingRow>
      <SettingRow label={t("Звук напоминаний")} hint={t("Короткий мягкий сигнал, когда наступает срок задачи")}>
        <Toggle
          label={t("Звук напоминаний")}
          value={cfg.reminderSound === true}
          onChange={(v) => patch({ reminderSound: v })}
        />
      </SettingRow>
      {cfg.reminderSound === true && (
        <SettingRow label={t("Громкость")}>
          <input
            type="range"
            aria-label={t("Громкость")}
            min={0.1}
            max={1}
            step={0.05}
            value={volume}
            onChange={(e) => patch({ reminderVolume: Number(e.target.value) })}
          />
          <SmallButton icon="play" label={t("Прослушать")} onClick={() => void chime(volume).catch(() => {})} />
        </SettingRow>
      )}
    </>
  );
}
