// The settings screen: a working copy of the configuration, the sections
// that edit it (its own general ones and every module's) and the footer that
// saves it.
import { useEffect, useRef, useState } from "react";
import type { Controller } from "../../app/controller";
import { t } from "../../i18n/i18n";
import { api } from "../../ipc/client";
import { errorText } from "../../ipc/transport";
import type { Config, Editor } from "../../ipc/types";
import { GREEN } from "../../notify/peek";
import { Icon } from "../../view/icons";
import type { SectionProps, SettingsSection, ViewProps } from "../types";
import { LanguageSection, ShortcutsSection, SystemSection } from "./general";
import { merge, savePayload } from "./model";

// The screen's own sections, placed among the modules' by `order`.
const GENERAL: readonly SettingsSection[] = [
  { order: 10, Section: LanguageSection },
  { order: 20, Section: ShortcutsSection },
  { order: 50, Section: SystemSection },
];

export function settingsSections(modules: ViewProps["modules"]): SettingsSection[] {
  const own = modules.flatMap((m) => (m.settings ? [m.settings] : []));
  return [...GENERAL, ...own].sort((a, b) => a.order - b.order);
}

interface Loaded {
  cfg: Config;
  editors: Editor[];
}

// A section whose code is fetched on first need: fetched with the screen's
// data, so the screen draws whole. One that cannot be fetched says so in
// its place when drawn.
const sectionCode = (modules: ViewProps["modules"]) =>
  Promise.all(
    settingsSections(modules).map(({ Section }) =>
      (Section as { part?: { load(): Promise<unknown> } }).part?.load().catch(() => {}),
    ),
  );

// Opening: the configuration, the detected editors and the sections' code,
// together. Until all are there the screen says "Loading…"; a failure is
// reported and it stays so.
function useWorkingCopy(c: Controller, modules: ViewProps["modules"]) {
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    Promise.all([api.getConfig(), api.listEditors(), sectionCode(modules)]).then(
      ([cfg, eds]) => alive.current && setLoaded({ cfg, editors: Array.isArray(eds) ? eds : [] }),
      (e) => alive.current && c.showError(e),
    );
    return () => {
      alive.current = false;
    };
  }, [c, modules]);
  const patch = (p: Partial<Config>) => setLoaded((cur) => (cur ? { ...cur, cfg: merge(cur.cfg, p) } : cur));
  return { loaded, patch, alive };
}

// After a successful save: the new status (and language), the project list,
// the home tab and a short notice.
function afterSave(c: Controller): void {
  void c.loadStatus();
  c.reload("projects");
  c.selectTab(c.homeTab());
  c.show({ icon: "check", rgb: GREEN, title: t("Настройки сохранены"), dur: 1600 });
}

// Saving: the native side checks everything and answers with the first
// failure, shown above the footer; the working copy stays as it was.
function useSave(c: Controller, alive: React.MutableRefObject<boolean>) {
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const save = async (cfg: Config) => {
    if (saving) return;
    setSaving(true);
    setError("");
    try {
      await api.saveConfig(savePayload(cfg));
      afterSave(c);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setSaving(false);
    }
  };
  return { saving, error, save };
}

function Footer({ c, saving, onSave }: { c: Controller; saving: boolean; onSave: () => void }) {
  return (
    <div className="set-foot">
      <button type="button" className="btn" onClick={() => api.openConfig().catch((e) => c.showError(e))}>
        config.json
      </button>
      <button type="button" className="btn" onClick={() => api.openLog().catch((e) => c.showError(e))}>
        {t("Журнал")}
      </button>
      <span className="spacer" />
      {saving && <span className="muted">{t("Сохраняю…")}</span>}
      <button type="button" className="btn" onClick={() => c.selectTab(c.homeTab())}>
        {t("Отмена")}
      </button>
      <button type="button" className="btn primary" disabled={saving} onClick={onSave}>
        {saving ? <Icon name="loader" size={13} /> : null} {saving ? t("Сохраняю…") : t("Сохранить")}
      </button>
    </div>
  );
}

export function SettingsScreen({ c, modules }: ViewProps) {
  const { loaded, patch, alive } = useWorkingCopy(c, modules);
  const { saving, error, save } = useSave(c, alive);
  if (!loaded) return <div className="empty enter">{t("Загрузка…")}</div>;

  const props: SectionProps = { c, cfg: loaded.cfg, patch, editors: loaded.editors };
  return (
    <div className="settings">
      {settingsSections(modules).map(({ order, Section }, i) => (
        <Section key={`${order}-${i}`} {...props} />
      ))}
      {error && (
        <div className="save-error" role="alert">
          {error}
        </div>
      )}
      <Footer c={c} saving={saving} onSave={() => void save(loaded.cfg)} />
    </div>
  );
}
