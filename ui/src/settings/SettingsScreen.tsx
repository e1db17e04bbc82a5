// The settings screen: a working copy of the configuration, the general
// sections and the footer that saves it.
import { useEffect, useRef, useState } from "react";
import type { Controller } from "../app/controller";
import { t } from "../i18n/i18n";
import { api } from "../ipc/client";
import { errorText } from "../ipc/transport";
import type { Config, Editor } from "../ipc/types";
import { chime } from "../notify/chime";
import { AMBER, GREEN } from "../notify/peek";
import { notBuilt } from "../tasks/store";
import { Icon } from "../view/icons";
import { ChoiceList, SettingRow, ShortcutCapture, SmallButton, Toggle } from "./controls";
import { addRoot, editorChoices, isCustomEditor, merge, removeRoot, savePayload } from "./model";

const RETENTION = [
  [6, "6 ч"], [12, "12 ч"], [24, "24 ч"], [72, "3 дня"], [168, "7 дней"], [0, "Не удалять"],
] as const;

export function SettingsScreen({ c }: { c: Controller }) {
  const [cfg, setCfg] = useState<Config | null>(null);
  const [editors, setEditors] = useState<Editor[]>([]);
  const [custom, setCustom] = useState(false);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState("");
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    Promise.all([api.getConfig(), api.listEditors()]).then(
      ([config, eds]) => {
        if (!alive.current) return;
        const list = Array.isArray(eds) ? eds : [];
        setEditors(list);
        setCustom(isCustomEditor(config.editor, list));
        setCfg(config);
      },
      (e) => alive.current && c.showError(e),
    );
    return () => {
      alive.current = false;
    };
  }, [c]);

  if (!cfg) return <div className="empty enter">{t("Загрузка…")}</div>;

  const patch = (p: Partial<Config>) => setCfg((cur) => (cur ? merge(cur, p) : cur));
  const str = (k: string) => (typeof cfg[k] === "string" ? (cfg[k] as string) : "");
  const roots = Array.isArray(cfg.projectRoots) ? (cfg.projectRoots as string[]) : [];

  const save = async () => {
    if (saving) return;
    setSaving(true);
    setSaveError("");
    try {
      await api.saveConfig(savePayload(cfg));
      void c.loadStatus();
      void c.loadProjects();
      c.selectTab("shots");
      c.show({ icon: "check", rgb: GREEN, title: t("Настройки сохранены"), dur: 1600 });
    } catch (e) {
      if (alive.current) setSaveError(errorText(e));
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  const addFolder = () =>
    api.pickFolder().then(
      (path) => patch({ projectRoots: addRoot(roots, path) }),
      (e) => {
        if (notBuilt(errorText(e))) c.show({ icon: "folder", rgb: AMBER, title: t("Выбор папки пока недоступен — впиши путь в config.json"), ok: false, dur: 4500 });
        else c.showError(e);
      },
    );

  const editorValue = custom ? "custom" : str("editor");
  return (
    <div className="settings">
      <SettingRow label={t("Язык интерфейса")}>
        <ChoiceList
          label={t("Язык интерфейса")}
          value={cfg.uiLang}
          pairs={[
            { value: "auto", label: t("Как в Windows") },
            { value: "ru", label: "Русский" },
            { value: "en", label: "English" },
          ]}
          onChange={(v) => patch({ uiLang: v })}
        />
      </SettingRow>

      <h3 className="set-head">{t("Горячие клавиши")}</h3>
      <SettingRow label={t("Показать / скрыть Vantle")}>
        <ShortcutCapture label={t("Показать / скрыть Vantle")} value={str("hotkeyToggle")} onChange={(v) => patch({ hotkeyToggle: v })} />
      </SettingRow>
      <SettingRow label={t("Скриншот области (Ножницы)")}>
        <ShortcutCapture label={t("Скриншот области (Ножницы)")} value={str("hotkeyScreenshot")} onChange={(v) => patch({ hotkeyScreenshot: v })} />
      </SettingRow>
      <SettingRow
        label={t("Быстрая задача")}
        hint={t("Глобальная клавиша перекрывает это сочетание в других программах. Без неё: открой Vantle и нажми Ctrl+N")}
      >
        <ShortcutCapture label={t("Быстрая задача")} value={str("hotkeyTask")} onChange={(v) => patch({ hotkeyTask: v })} />
        {str("hotkeyTask") !== "" && <SmallButton icon="trash" label={t("Отключить глобальную клавишу")} onClick={() => patch({ hotkeyTask: "" })} />}
      </SettingRow>

      <h3 className="set-head">{t("Скрины")}</h3>
      <SettingRow label={t("Хранить незакреплённые")}>
        <ChoiceList
          label={t("Хранить незакреплённые")}
          value={cfg.retentionHours}
          pairs={RETENTION.map(([value, label]) => ({ value, label: t(label) }))}
          onChange={(v) => patch({ retentionHours: v })}
        />
      </SettingRow>
      <SettingRow label={t("Сохранять любые картинки из буфера")} hint={t("Win+Shift+S, копирование из браузера и т.п.")}>
        <Toggle label={t("Сохранять любые картинки из буфера")} value={cfg.captureAllClipboardImages === true} onChange={(v) => patch({ captureAllClipboardImages: v })} />
      </SettingRow>

      <h3 className="set-head">{t("Проекты")}</h3>
      <SettingRow label={t("Где искать проекты")} column>
        <div className="roots">
          {roots.map((r) => (
            <div className="root" key={r}>
              <Icon name="folder" size={14} />
              <span className="mono grow">{r}</span>
              <SmallButton icon="trash" label={t("Убрать")} onClick={() => patch({ projectRoots: removeRoot(roots, r) })} />
            </div>
          ))}
          <button type="button" className="btn" onClick={() => void addFolder()}>
            <Icon name="plus" size={13} /> {t("Добавить папку")}
          </button>
        </div>
      </SettingRow>
      <SettingRow label={t("Глубина поиска")} hint={t("Сколько уровней вложенности просматривать")}>
        <ChoiceList label={t("Глубина поиска")} value={cfg.scanDepth} pairs={[1, 2, 3, 4].map((n) => ({ value: n, label: String(n) }))} onChange={(v) => patch({ scanDepth: v })} />
      </SettingRow>
      <SettingRow label={t("Редактор")} hint={custom ? t("Путь к exe или команда из PATH") : t("Где открывать проекты")}>
        <ChoiceList
          label={t("Редактор")}
          value={editorValue}
          pairs={editorChoices(editors, t("Авто"), t("Другой…"))}
          onChange={(v) => {
            setCustom(v === "custom");
            patch({ editor: v === "custom" ? "" : v });
          }}
        />
        {custom && (
          <input className="field mono" name="editor" autoFocus spellCheck={false} placeholder="C:\…\editor.exe" value={str("editor")} onChange={(e) => patch({ editor: e.target.value })} />
        )}
      </SettingRow>

      <h3 className="set-head">{t("Система")}</h3>
      <SettingRow label={t("Запускать вместе с Windows")}>
        <Toggle label={t("Запускать вместе с Windows")} value={cfg.autostart === true} onChange={(v) => patch({ autostart: v })} />
      </SettingRow>
      <SettingRow label={t("Меньше движения")} hint={t("Анимация также отключается, если она выключена в Windows")}>
        <Toggle label={t("Меньше движения")} value={cfg.reduceMotion === true} onChange={(v) => patch({ reduceMotion: v })} />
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
        <Toggle label={t("Звук напоминаний")} value={cfg.reminderSound === true} onChange={(v) => patch({ reminderSound: v })} />
      </SettingRow>
      {cfg.reminderSound === true && (
        <SettingRow label={t("Громкость")}>
          <input
            type="range"
            aria-label={t("Громкость")}
            min={0.1}
            max={1}
            step={0.05}
            value={typeof cfg.reminderVolume === "number" ? cfg.reminderVolume : 0.6}
            onChange={(e) => patch({ reminderVolume: Number(e.target.value) })}
          />
          <SmallButton icon="play" label={t("Прослушать")} onClick={() => void chime(typeof cfg.reminderVolume === "number" ? cfg.reminderVolume : 0.6).catch(() => {})} />
        </SettingRow>
      )}

      {saveError && (
        <div className="save-error" role="alert">
          {saveError}
        </div>
      )}
      <div className="set-foot">
        <button type="button" className="btn" onClick={() => api.openConfig().catch((e) => c.showError(e))}>
          config.json
        </button>
        <button type="button" className="btn" onClick={() => api.openLog().catch((e) => c.showError(e))}>
          {t("Журнал")}
        </button>
        <span className="spacer" />
        {saving && <span className="muted">{t("Сохраняю…")}</span>}
        <button type="button" className="btn" onClick={() => c.selectTab("shots")}>
          {t("Отмена")}
        </button>
        <button type="button" className="btn primary" disabled={saving} onClick={() => void save()}>
          {saving ? <Icon name="loader" size={13} /> : null} {saving ? t("Сохраняю…") : t("Сохранить")}
        </button>
      </div>
    </div>
  );
}
