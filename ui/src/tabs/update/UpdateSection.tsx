// The "App" section of the settings screen: the running version and install
// kind, the feed check and the installation of a feed update or a newer
// signed local build. Its actions run at once, outside the working copy.
import { useEffect, useRef, useState } from "react";
import { t } from "../../i18n/i18n";
import { sys } from "../../i18n/system";
import { listen } from "../../ipc/client";
import { commandMissing, errorText } from "../../ipc/transport";
import { Icon } from "../../view/icons";
import type { SectionProps } from "../types";
import { updateApi as api } from "./api";
import {
  type Busy,
  type FoundUpdate,
  type UpdateInfo,
  SUCCESS,
  button,
  downloadShare,
  installChannel,
  kindLabel,
  offeredVersion,
  readFound,
  readInfo,
  statusLine,
} from "./model";

export function UpdateSection({ c }: Pick<SectionProps, "c">) {
  const [info, setInfo] = useState<UpdateInfo | null>(null);
  const [found, setFound] = useState<FoundUpdate | null>(null);
  const [busy, setBusy] = useState<Busy>("");
  const [message, setMessage] = useState("");
  const [download, setDownload] = useState<number | null>(null);
  const alive = useRef(true);

  // How far the feed update's download is, while one runs.
  useEffect(() => {
    let off: (() => void) | null = null;
    let gone = false;
    void listen("update-download", (p) => {
      const share = downloadShare(p);
      if (share !== null && alive.current) setDownload(share);
    }).then((f) => (gone ? f() : (off = f)));
    return () => {
      gone = true;
      off?.();
    };
  }, []);

  useEffect(() => {
    alive.current = true;
    api.updateInfo().then(
      (v) => {
        if (!alive.current) return;
        const read = readInfo(v);
        if (read) setInfo(read);
        else c.showError("update_info: " + JSON.stringify(v));
      },
      // A build without self-update shows no section and no error.
      (e) => alive.current && !commandMissing(errorText(e)) && c.showError(e),
    );
    return () => {
      alive.current = false;
    };
  }, [c]);

  if (!info) return null;
  const state = { info, found, busy, message };
  const offered = offeredVersion(state);
  const btn = button(state);
  const line = statusLine(state);

  const check = async () => {
    setBusy("check");
    setMessage("");
    try {
      const answer = readFound(await api.checkUpdate());
      if (!alive.current) return;
      setFound(answer);
      if (!answer) setMessage(t("Установлена последняя версия"));
    } catch (e) {
      if (alive.current) setMessage(errorText(e));
    } finally {
      if (alive.current) setBusy("");
    }
  };

  const install = async () => {
    const kind = installChannel(state);
    setBusy(kind);
    setMessage("");
    setDownload(null);
    try {
      await (kind === "local" ? api.applyLocalUpdate() : api.installUpdate());
      // Stays busy: the program is about to be replaced and restarted.
      if (alive.current) setMessage(t(SUCCESS[kind]));
    } catch (e) {
      if (!alive.current) return;
      setMessage(errorText(e));
      setBusy("");
    }
  };

  const label = t(btn.text, { v: offered ?? "" });
  return (
    <section className="update-section">
      <h3 className="set-head">{t("Приложение")}</h3>
      <div className="set-row">
        <div className="set-label">
          <div className="update-version">Vantle {info.version}</div>
          <div className="set-hint update-kind">
            {info.kind === "managed" ? sys("managedInstall", kindLabel(info.kind)) : t(kindLabel(info.kind))}
            {offered && <> · {t("Обновить до {v}", { v: offered })}</>}
          </div>
        </div>
        <div className="set-control">
          {btn.kind === "install" ? (
            <button
              type="button"
              className="btn primary update-btn"
              disabled={btn.disabled}
              onClick={() => void install()}
            >
              <Icon name={btn.spinning ? "loader" : "upd"} size={13} /> {label}
            </button>
          ) : (
            <button type="button" className="btn update-btn" disabled={btn.disabled} onClick={() => void check()}>
              <Icon name={btn.spinning ? "loader" : "refresh"} size={13} /> {label}
            </button>
          )}
        </div>
      </div>
      {found?.notes && (
        <div className="set-hint update-notes">
          {t("Что нового:")} {found.notes}
        </div>
      )}
      {info.lastError && (
        <div className="save-error update-last-error" role="alert">
          {t("Не удалось установить обновление: {e}", { e: info.lastError })}
        </div>
      )}
      {busy === "remote" && download !== null && (
        <progress className="update-progress" max={1} value={download} aria-label={t("Скачиваю и ставлю…")} />
      )}
      {line && (
        <div
          className={line.error ? "save-error update-status" : "set-hint update-status"}
          role={line.error ? "alert" : "status"}
        >
          {line.translate ? t(line.text) : line.text}
        </div>
      )}
    </section>
  );
}
