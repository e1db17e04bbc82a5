// The mail section of the settings screen: the mailboxes (added, given a new
// password and deleted at once, each proved by a login on the native side)
// and the mail switches of the working copy.
import { useEffect, useSyncExternalStore } from "react";
import type { Controller } from "../../app/controller";
import { t } from "../../i18n/i18n";
import { errorText } from "../../ipc/transport";
import { Icon } from "../../view/icons";
import { ChoiceList, SettingRow, SmallButton, Toggle } from "../settings/controls";
import { perController, Store } from "../store";
import type { SectionProps } from "../types";
import { type MailAccount, mailApi } from "./api";
import {
  accountFromForm,
  accountLine,
  type AddForm,
  addFormProblem,
  blankAddForm,
  DEFAULT_DOT,
  loginHint,
  PRESETS,
  type PresetKey,
} from "./model";

interface SettingsUi {
  list: MailAccount[];
  loaded: boolean;
  adding: boolean;
  form: AddForm;
  passwordFor: string | null;
  password: string;
  busy: boolean;
  error: string;
  armed: string | null; // the mailbox whose delete waits for a second click
}

const settingsUi = perController<SettingsUi>(
  () =>
    new Store<SettingsUi>({
      list: [],
      loaded: false,
      adding: false,
      form: blankAddForm(),
      passwordFor: null,
      password: "",
      busy: false,
      error: "",
      armed: null,
    }),
);

const reloadList = (c: Controller) =>
  mailApi.accounts().then(
    (list) => settingsUi(c).set({ list, loaded: true }),
    (e) => c.showError(e),
  );

async function addMailbox(c: Controller) {
  const store = settingsUi(c);
  const cur = store.get();
  if (cur.busy) return;
  const account = accountFromForm(cur.form, cur.list.length);
  const problem = addFormProblem(account, cur.form.password);
  if (problem) {
    store.set({ error: problem });
    return;
  }
  store.set({ busy: true, error: "" });
  try {
    await mailApi.saveAccount(account, cur.form.password);
    store.set({ form: blankAddForm(), adding: false, busy: false });
    void reloadList(c);
  } catch (e) {
    store.set({ error: errorText(e), busy: false });
  }
}

async function savePassword(c: Controller, account: MailAccount) {
  const store = settingsUi(c);
  const cur = store.get();
  if (cur.busy || cur.password === "") return;
  store.set({ busy: true, error: "" });
  try {
    await mailApi.updatePassword(account, cur.password);
    store.set({ passwordFor: null, password: "", error: "", busy: false });
  } catch (e) {
    store.set({ error: errorText(e), busy: false });
  }
}

function deleteClick(c: Controller, a: MailAccount) {
  const store = settingsUi(c);
  const cur = store.get();
  if (cur.armed !== a.id) {
    store.set({ armed: a.id });
    return;
  }
  store.set({ armed: null, ...(cur.passwordFor === a.id ? { passwordFor: null, password: "", error: "" } : {}) });
  mailApi
    .deleteAccount(a.id)
    .catch((e) => c.showError(e))
    .finally(() => void reloadList(c));
}

function Checking() {
  return (
    <span className="muted">
      <Icon name="loader" size={12} /> {t("Проверяю вход…")}
    </span>
  );
}

function PasswordForm({ c, a, ui }: { c: Controller; a: MailAccount; ui: SettingsUi }) {
  const store = settingsUi(c);
  return (
    <div className="mail-form enter" data-password-form={a.id}>
      <div className="hint mono">{loginHint(a)}</div>
      <input
        className="field"
        type="password"
        name="mail-password"
        autoFocus
        aria-label={t("Пароль приложения")}
        placeholder={t("Пароль приложения")}
        disabled={ui.busy}
        value={ui.password}
        onChange={(e) => store.set({ password: e.target.value })}
        onKeyDown={(e) => {
          if (e.key === "Enter") void savePassword(c, a);
        }}
      />
      {ui.error && (
        <div className="form-error" role="alert">
          {ui.error}
        </div>
      )}
      <div className="actions">
        {ui.busy && <Checking />}
        <span className="spacer" />
        <button
          type="button"
          className="btn"
          disabled={ui.busy}
          onClick={() => store.set({ passwordFor: null, password: "", error: "" })}
        >
          {t("Отмена")}
        </button>
        <button
          type="button"
          className="btn primary"
          disabled={ui.busy || ui.password === ""}
          onClick={() => void savePassword(c, a)}
        >
          {t("Проверить и сохранить")}
        </button>
      </div>
    </div>
  );
}

function AddMailbox({ c, ui }: { c: Controller; ui: SettingsUi }) {
  const store = settingsUi(c);
  const f = ui.form;
  const set = (p: Partial<AddForm>) => store.set({ form: { ...store.get().form, ...p } });
  const preset = PRESETS.find((p) => p.key === f.preset) ?? PRESETS[0];
  return (
    <div className="mail-form enter" data-add-form>
      <ChoiceList
        label={t("Почтовый сервис")}
        value={f.preset}
        pairs={PRESETS.map((p) => ({ value: p.key, label: t(p.name) }))}
        onChange={(v) => set({ preset: v as PresetKey })}
      />
      <div className="hint">{t(preset.hint)}</div>
      <input
        className="field"
        name="mail-email"
        spellCheck={false}
        autoComplete="off"
        placeholder={t("Почта")}
        value={f.email}
        onChange={(e) => set({ email: e.target.value })}
      />
      <input
        className="field"
        type="password"
        name="mail-new-password"
        placeholder={t("Пароль приложения")}
        value={f.password}
        onChange={(e) => set({ password: e.target.value })}
      />
      <input
        className="field"
        name="mail-label"
        placeholder={t("Название (необязательно)")}
        value={f.label}
        onChange={(e) => set({ label: e.target.value })}
      />
      {f.preset === "custom" && (
        <>
          <input
            className="field mono"
            name="mail-host"
            spellCheck={false}
            placeholder={t("IMAP-сервер, напр. imap.example.com")}
            value={f.host}
            onChange={(e) => set({ host: e.target.value })}
          />
          <input
            className="field"
            name="mail-port"
            placeholder={t("Порт")}
            value={f.port}
            onChange={(e) => set({ port: e.target.value })}
          />
          <input
            className="field mono"
            name="mail-web"
            spellCheck={false}
            placeholder={t("Веб-почта https://…")}
            value={f.web}
            onChange={(e) => set({ web: e.target.value })}
          />
        </>
      )}
      {ui.error && (
        <div className="form-error" role="alert">
          {ui.error}
        </div>
      )}
      <div className="actions">
        {ui.busy && <Checking />}
        <span className="spacer" />
        <button
          type="button"
          className="btn"
          disabled={ui.busy}
          onClick={() => store.set({ adding: false, error: "" })}
        >
          {t("Отмена")}
        </button>
        <button type="button" className="btn primary" disabled={ui.busy} onClick={() => void addMailbox(c)}>
          {ui.busy ? (
            <>
              <Icon name="loader" size={12} /> {t("Проверяю вход…")}
            </>
          ) : (
            t("Проверить и добавить")
          )}
        </button>
      </div>
    </div>
  );
}

function Mailboxes({ c }: { c: Controller }) {
  const store = settingsUi(c);
  const ui = useSyncExternalStore(store.subscribe, store.get);
  useEffect(() => {
    void reloadList(c);
  }, [c]);
  return (
    <SettingRow
      label={t("Почтовые ящики")}
      hint={t("Только заголовки непрочитанных, ящик открывается на чтение — письма не помечаются прочитанными")}
      column
    >
      <div className="mailboxes">
        {ui.list.map((a) => (
          <div key={a.id}>
            <div className="mailbox-line" data-mailbox={a.id}>
              <span className="dot" style={{ background: a.color || DEFAULT_DOT }} />
              <span className="grow">{accountLine(a)}</span>
              <button
                type="button"
                className="icon-btn"
                aria-label={t("Обновить пароль")}
                title={t("Обновить пароль")}
                aria-expanded={ui.passwordFor === a.id}
                disabled={ui.busy}
                onClick={() => store.set({ adding: false, passwordFor: a.id, password: "", error: "", armed: null })}
              >
                <Icon name="key" />
              </button>
              {ui.armed === a.id ? (
                <button type="button" className="btn danger" disabled={ui.busy} onClick={() => deleteClick(c, a)}>
                  {t("Нажми ещё раз — удалить")}
                </button>
              ) : (
                <SmallButton
                  icon="trash"
                  label={t("Удалить ящик")}
                  disabled={ui.busy}
                  onClick={() => deleteClick(c, a)}
                />
              )}
            </div>
            {ui.passwordFor === a.id && <PasswordForm c={c} a={a} ui={ui} />}
          </div>
        ))}
        {ui.adding && <AddMailbox c={c} ui={ui} />}
        {!ui.adding && ui.passwordFor === null && (
          <button type="button" className="btn" onClick={() => store.set({ adding: true, error: "", armed: null })}>
            <Icon name="plus" size={13} /> {t("Добавить ящик")}
          </button>
        )}
      </div>
    </SettingRow>
  );
}

const INTERVALS = [1, 3, 5, 15].map((n) => ({ value: n, label: `${n} ${t("мин")}` }));

export function MailSettings({ c, cfg, patch }: SectionProps) {
  const push = cfg.mailPush !== false;
  return (
    <>
      <h3 className="set-head">{t("Почта")}</h3>
      <Mailboxes c={c} />
      <SettingRow
        label={t("Мгновенно")}
        hint={t("Сервер сам сообщает о новом письме (IMAP IDLE) — без ожидания интервала")}
      >
        <Toggle label={t("Мгновенно")} value={push} onChange={(v) => patch({ mailPush: v })} />
      </SettingRow>
      {!push && (
        <SettingRow label={t("Проверять почту")}>
          <ChoiceList
            label={t("Проверять почту")}
            value={cfg.mailIntervalMin}
            pairs={INTERVALS}
            onChange={(v) => patch({ mailIntervalMin: v })}
          />
        </SettingRow>
      )}
      <SettingRow label={t("Показывать новые письма")} hint={t("Vantle коротко всплывает с отправителем и темой")}>
        <Toggle
          label={t("Показывать новые письма")}
          value={cfg.mailNotify !== false}
          onChange={(v) => patch({ mailNotify: v })}
        />
      </SettingRow>
    </>
  );
}
