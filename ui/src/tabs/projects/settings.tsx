// The settings screen's projects section: folders to scan, depth, editor.
import { useState } from "react";
import { t } from "../../i18n/i18n";
import { sys } from "../../i18n/system";
import { commandMissing, errorText } from "../../ipc/transport";
import { AMBER } from "../../notify/peek";
import { Icon } from "../../view/icons";
import { ChoiceList, SettingRow, SmallButton } from "../settings/controls";
import { addRoot, editorChoices, isCustomEditor, removeRoot } from "../settings/model";
import type { SectionProps } from "../types";
import { projectsApi } from "./api";

function ProjectFolders({ c, cfg, patch }: SectionProps) {
  const roots = Array.isArray(cfg.projectRoots) ? (cfg.projectRoots as string[]) : [];
  const addFolder = () =>
    projectsApi.pickFolder().then(
      (path) => patch({ projectRoots: addRoot(roots, path) }),
      (e) => {
        if (commandMissing(errorText(e)))
          c.show({
            icon: "folder",
            rgb: AMBER,
            title: t("Выбор папки пока недоступен — впиши путь в config.json"),
            ok: false,
            dur: 4500,
          });
        else c.showError(e);
      },
    );
  return (
    <SettingRow label={t("Где искать проекты")} column>
      <div className="roots">
        {roots.map((r) => (
          <div className="root" key={r}>
            <Icon name="folder" size={14} />
            <span className="mono grow">{r}</span>
            <SmallButton
              icon="trash"
              label={t("Убрать")}
              onClick={() => patch({ projectRoots: removeRoot(roots, r) })}
            />
          </div>
        ))}
        <button type="button" className="btn" onClick={() => void addFolder()}>
          <Icon name="plus" size={13} /> {t("Добавить папку")}
        </button>
      </div>
    </SettingRow>
  );
}

// A detected editor, "auto", or a hand-typed program ("custom").
function EditorPicker({ cfg, patch, editors }: SectionProps) {
  const [custom, setCustom] = useState(() => isCustomEditor(cfg.editor, editors));
  const editor = typeof cfg.editor === "string" ? cfg.editor : "";
  return (
    <SettingRow label={t("Редактор")} hint={custom ? t("Путь к exe или команда из PATH") : t("Где открывать проекты")}>
      <ChoiceList
        label={t("Редактор")}
        value={custom ? "custom" : editor}
        pairs={editorChoices(editors, t("Авто"), t("Другой…"))}
        onChange={(v) => {
          setCustom(v === "custom");
          patch({ editor: v === "custom" ? "" : v });
        }}
      />
      {custom && (
        <input
          className="field mono"
          name="editor"
          autoFocus
          spellCheck={false}
          placeholder={sys("editorPlaceholder", "C:\\…\\editor.exe")}
          value={editor}
          onChange={(e) => patch({ editor: e.target.value })}
        />
      )}
    </SettingRow>
  );
}

export function ProjectsSettings(props: SectionProps) {
  const { cfg, patch } = props;
  return (
    <>
      <h3 className="set-head">{t("Проекты")}</h3>
      <ProjectFolders {...props} />
      <SettingRow label={t("Глубина поиска")} hint={t("Сколько уровней вложенности просматривать")}>
        <ChoiceList
          label={t("Глубина поиска")}
          value={cfg.scanDepth}
          pairs={[1, 2, 3, 4].map((n) => ({ value: n, label: String(n) }))}
          onChange={(v) => patch({ scanDepth: v })}
        />
      </SettingRow>
      <EditorPicker {...props} />
    </>
  );
}
