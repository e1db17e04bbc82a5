// The sync block of the settings screen: the cloud account, signed in or
// not. Every action calls its command at once; nothing here goes through the
// working copy or Save.
import { useEffect, useRef, useState } from "react";
import "./sync.css";
import type { Controller } from "../../app/controller";
import { t } from "../../i18n/i18n";
import { listen } from "../../ipc/client";
import { commandMissing, errorText } from "../../ipc/transport";
import { Icon } from "../../view/icons";
import { ChoiceList, SettingRow, SmallButton } from "../settings/controls";
import type { SectionProps } from "../types";
import { type AccountInfo, type DeviceInfo, type SyncStatus, syncApi } from "./api";
import {
  afterSignIn,
  busyText,
  canSubmit,
  EMPTY_FORM,
  formProblem,
  type Mode,
  type PasswordForm,
  relativeTime,
  type SignInForm,
  showInvite,
  signedOutNotice,
  sizeText,
  stateLine,
} from "./model";

// One armed two-click confirmation: sign-out, the import, or a device id.
type Armed = { kind: "logout" } | { kind: "import" } | { kind: "device"; id: string } | null;

const INVITE_EXAMPLE = "K7QX-2M9P-WD4F";

function useSyncStatus(c: Controller) {
  const [status, setStatus] = useState<SyncStatus | null>(null);
  useEffect(() => {
    let alive = true;
    const off = listen("sync-status", (p) => alive && setStatus(p as SyncStatus));
    syncApi.status().then(
      (s) => alive && setStatus(s),
      (e) => {
        // A build without sync simply has nothing to show here.
        if (!commandMissing(errorText(e))) c.showError(e);
      },
    );
    return () => {
      alive = false;
      void off.then((f) => f()).catch(() => {});
    };
  }, [c]);
  return [status, setStatus] as const;
}

export function SyncSection({ c }: SectionProps) {
  const [status, setStatus] = useSyncStatus(c);
  const [devices, setDevices] = useState<DeviceInfo[]>([]);
  const [account, setAccount] = useState<AccountInfo | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [note, setNote] = useState("");
  const [armed, setArmed] = useState<Armed>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const loadDevices = () =>
    syncApi.devices().then(
      (list) => alive.current && setDevices(Array.isArray(list) ? list : []),
      () => alive.current && setDevices([]),
    );

  const loggedIn = !!status?.loggedIn;
  const state = status?.state;
  useEffect(() => {
    if (loggedIn) void loadDevices();
  }, [loggedIn]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (!loggedIn) return;
    syncApi.account().then(
      (a) => alive.current && setAccount(a),
      () => alive.current && setAccount(null),
    );
  }, [loggedIn, state]);

  if (!status || !status.available) return null;

  const signOut = () => {
    setArmed(null);
    syncApi.logout().catch((e) => c.showError(e));
    setDevices([]);
  };
  const ctx: Ctx = { c, status, busy, setBusy, note, setNote, armed, setArmed, signOut };
  return (
    <div className="sync-block">
      <h3 className="set-head">{t("Синхронизация")}</h3>
      {status.loggedIn ? (
        <SignedIn ctx={ctx} devices={devices} account={account} reloadDevices={loadDevices} />
      ) : (
        <SignedOut
          ctx={ctx}
          onSignedIn={(s) => {
            setStatus(s);
            void loadDevices();
          }}
        />
      )}
    </div>
  );
}

interface Ctx {
  c: Controller;
  status: SyncStatus;
  busy: string | null;
  setBusy(b: string | null): void;
  note: string;
  setNote(n: string): void;
  armed: Armed;
  setArmed(a: Armed): void;
  signOut(): void;
}

// Runs one account action under its busy label; a failure goes to `onError`.
async function withBusy(
  setBusy: (b: string | null) => void,
  label: string,
  action: () => Promise<void>,
  onError: (e: unknown) => void,
): Promise<void> {
  setBusy(label);
  try {
    await action();
  } catch (e) {
    onError(e);
  } finally {
    setBusy(null);
  }
}

function PasswordInput({
  name,
  placeholder,
  value,
  onChange,
}: {
  name: string;
  placeholder: string;
  value: string;
  onChange: (v: string) => void;
}) {
  return (
    <input
      className="field"
      type="password"
      name={`sync-${name}`}
      aria-label={placeholder}
      placeholder={placeholder}
      value={value}
      onChange={(e) => onChange(e.target.value)}
    />
  );
}

function SignedIn({
  ctx,
  devices,
  account,
  reloadDevices,
}: {
  ctx: Ctx;
  devices: DeviceInfo[];
  account: AccountInfo | null;
  reloadDevices: () => Promise<unknown>;
}) {
  const { c, status, busy, setBusy, note, setNote, armed, setArmed } = ctx;
  const now = Date.now();
  const line = stateLine(status, now);
  const logoutArmed = armed?.kind === "logout";
  const importArmed = armed?.kind === "import";

  const onImport = async () => {
    if (!importArmed) {
      setArmed({ kind: "import" });
      return;
    }
    setArmed(null);
    await withBusy(
      setBusy,
      t("Копирую задачи и шаблоны…"),
      async () => {
        await syncApi.importLocal();
        setNote(t("Локальные задачи и шаблоны добавлены. Дождись синхронизации."));
      },
      (e) => c.showError(e),
    );
  };

  return (
    <>
      <SettingRow label={status.email} hint={t("Сквозное шифрование: сервер видит только зашифрованные данные")}>
        {null}
      </SettingRow>
      <div className={`sync-state ${line.cls}`}>
        <i className="sync-dot" />
        <span className="sync-state-text grow">{line.text}</span>
        <SmallButton
          icon="refresh"
          label={t("Синхронизировать сейчас")}
          onClick={() => syncApi.now().catch((e) => c.showError(e))}
        />
        {logoutArmed && <span className="muted sync-armed">{t("Точно выйти?")}</span>}
        <button
          type="button"
          className={`btn${logoutArmed ? " danger" : ""}`}
          onClick={() => (logoutArmed ? ctx.signOut() : setArmed({ kind: "logout" }))}
        >
          <Icon name="logout" size={13} /> {logoutArmed ? t("Точно выйти?") : t("Выйти")}
        </button>
      </div>
      <div className="sync-actions">
        <button type="button" className="btn sync-import" disabled={busy !== null} onClick={() => void onImport()}>
          <Icon name="copy" size={13} />{" "}
          {importArmed ? t("Подтвердить копирование в этот аккаунт") : t("Скопировать локальные задачи и шаблоны")}
        </button>
        {importArmed && <span className="muted sync-armed">{t("Подтвердить копирование в этот аккаунт")}</span>}
        {status.hasConflicts && (
          <button
            type="button"
            className="btn sync-conflicts"
            onClick={() => syncApi.openConflicts().catch((e) => c.showError(e))}
          >
            <Icon name="folder" size={13} /> {t("Открыть копии конфликтующих правок")}
          </button>
        )}
      </div>
      {account && (
        <div className="sync-account">
          <div className="sync-account-head">{t("Облако")}</div>
          <div className="sync-account-line">
            {t("ПК: {n} из {max} · место: {used} из {total}", {
              n: account.devices,
              max: account.maxDevices,
              used: sizeText(account.bytesUsed),
              total: sizeText(account.maxBytes),
            })}
          </div>
        </div>
      )}
      <div className="sync-devices">
        {devices.map((d) => {
          const deviceArmed = armed?.kind === "device" && armed.id === d.id;
          return (
            <div className="sync-device" key={d.id}>
              <Icon name="monitor" size={14} />
              <span className="grow">
                {d.name}
                {d.current ? t(" · это устройство") : ` · ${relativeTime(d.last_seen, now)}`}
              </span>
              {!d.current && deviceArmed && <span className="muted sync-armed">{t("Нажми ещё раз — отключить")}</span>}
              {!d.current && (
                <SmallButton
                  icon="trash"
                  className={deviceArmed ? "armed" : undefined}
                  label={deviceArmed ? t("Нажми ещё раз — отключить") : t("Отключить устройство")}
                  onClick={() => {
                    if (!deviceArmed) {
                      setArmed({ kind: "device", id: d.id });
                      return;
                    }
                    setArmed(null);
                    syncApi
                      .revoke(d.id)
                      .catch((e) => c.showError(e))
                      .finally(() => void reloadDevices());
                  }}
                />
              )}
            </div>
          );
        })}
      </div>
      <PasswordChange ctx={ctx} />
      {busy && <div className="muted sync-busy">{busy}</div>}
      {note && <div className="sync-note">{note}</div>}
    </>
  );
}

function PasswordChange({ ctx }: { ctx: Ctx }) {
  const { busy, setBusy, setNote } = ctx;
  const [form, setForm] = useState<PasswordForm | null>(null);
  if (!form)
    return (
      <div className="sync-actions">
        <button
          type="button"
          className="btn sync-password-open"
          onClick={() => {
            setForm({ old: "", next: "", next2: "" });
            setNote("");
          }}
        >
          <Icon name="key" size={13} /> {t("Сменить пароль")}
        </button>
      </div>
    );
  const submit = async () => {
    if (form.next !== form.next2) {
      setNote(t("Новые пароли не совпадают"));
      return;
    }
    await withBusy(
      setBusy,
      t("Меняю пароль…"),
      async () => {
        await syncApi.password(form.old, form.next);
        setForm(null);
        setNote(t("Пароль изменён. На других ПК войди заново с новым паролем."));
      },
      (e) => setNote(errorText(e)),
    );
  };
  const field = (name: keyof PasswordForm, placeholder: string) => (
    <PasswordInput
      name={name}
      placeholder={placeholder}
      value={form[name]}
      onChange={(v) => setForm({ ...form, [name]: v })}
    />
  );
  return (
    <div className="sync-form sync-password">
      {field("old", t("Текущий пароль"))}
      {field("next", t("Новый пароль"))}
      {field("next2", t("Новый пароль ещё раз"))}
      <div className="sync-actions">
        <button type="button" className="btn" onClick={() => setForm(null)}>
          {t("Отмена")}
        </button>
        <button
          type="button"
          className="btn primary"
          disabled={busy !== null || form.old === "" || form.next === ""}
          onClick={() => void submit()}
        >
          {busy === t("Меняю пароль…") ? busy : t("Сменить")}
        </button>
      </div>
    </div>
  );
}

function SignedOut({ ctx, onSignedIn }: { ctx: Ctx; onSignedIn: (s: SyncStatus) => void }) {
  const { status, busy, setBusy, armed, setArmed } = ctx;
  const [form, setForm] = useState<SignInForm>(EMPTY_FORM);
  const [registration, setRegistration] = useState("");
  const [error, setError] = useState("");
  const set = (p: Partial<SignInForm>) => setForm((f) => ({ ...f, ...p }));
  const logoutArmed = armed?.kind === "logout";
  const notice = signedOutNotice(status);

  const pickMode = (mode: Mode) => {
    set({ mode });
    setError("");
    if (mode === "register")
      syncApi.registration().then(
        (r) => setRegistration(typeof r === "string" ? r : ""),
        () => {},
      );
  };

  const submit = async () => {
    setError("");
    const problem = formProblem(form);
    if (problem) {
      setError(problem);
      return;
    }
    await withBusy(
      setBusy,
      busyText(form.mode),
      async () => {
        const s =
          form.mode === "register"
            ? await syncApi.register(form.email, form.password, form.recovery, form.invite)
            : form.mode === "recover"
              ? await syncApi.recover(form.email, form.recovery, form.password)
              : await syncApi.login(form.email, form.password);
        setForm(afterSignIn(form));
        onSignedIn(s);
      },
      (e) => setError(errorText(e)),
    );
  };

  const pw = (name: keyof SignInForm, placeholder: string) => (
    <PasswordInput name={name} placeholder={placeholder} value={form[name]} onChange={(v) => set({ [name]: v })} />
  );
  const primary =
    form.mode === "register"
      ? { icon: "plus", label: t("Создать аккаунт") }
      : form.mode === "recover"
        ? { icon: "key", label: t("Восстановить") }
        : { icon: "login", label: t("Войти") };

  return (
    <>
      <SettingRow
        label={t("Сниппеты, задачи, хосты, ящики, ключи ИИ — на всех твоих ПК")}
        hint={t("Шифруется на этом ПК до отправки: сервер не может прочитать данные")}
      >
        {null}
      </SettingRow>
      {notice && (
        <div className="sync-error sync-notice" role="status">
          {notice}
        </div>
      )}
      {!status.localProfile && (
        <div className="sync-actions">
          <button
            type="button"
            className={`btn sync-return${logoutArmed ? " danger" : ""}`}
            onClick={() => (logoutArmed ? ctx.signOut() : setArmed({ kind: "logout" }))}
          >
            {logoutArmed ? t("Точно выйти?") : t("Вернуться к локальным данным")}
          </button>
          {logoutArmed && <span className="muted sync-armed">{t("Точно выйти?")}</span>}
        </div>
      )}
      <div className="muted sync-text">
        {t("При переключении профиля Vantle перезапустится. Локальные задачи и шаблоны можно скопировать после входа.")}
      </div>
      <div className="sync-form">
        <ChoiceList
          label={t("Действие с аккаунтом")}
          value={form.mode}
          pairs={[
            { value: "login", label: t("Войти") },
            { value: "register", label: t("Создать аккаунт") },
            { value: "recover", label: t("Забыл пароль") },
          ]}
          onChange={(v) => pickMode(v as Mode)}
        />
        <input
          className="field"
          name="sync-email"
          aria-label="Email"
          placeholder="Email"
          spellCheck={false}
          autoComplete="off"
          value={form.email}
          onChange={(e) => set({ email: e.target.value })}
        />
        {form.mode === "recover" && pw("recovery", t("Ключ восстановления"))}
        {pw("password", form.mode === "recover" ? t("Новый пароль") : t("Пароль"))}
        {form.mode !== "login" && pw("password2", t("Пароль ещё раз"))}
        {form.mode === "register" && pw("recovery", t("Придумай ключ восстановления"))}
        {form.mode === "register" && pw("recovery2", t("Ключ ещё раз"))}
        {showInvite(form.mode, registration) && (
          <input
            className="field mono"
            name="sync-invite"
            aria-label={t("Код приглашения, например ") + INVITE_EXAMPLE}
            placeholder={t("Код приглашения, например ") + INVITE_EXAMPLE}
            spellCheck={false}
            autoComplete="off"
            value={form.invite}
            onChange={(e) => set({ invite: e.target.value })}
          />
        )}
        {form.mode === "register" && registration === "closed" && (
          <div className="sync-error">
            {t("Регистрация сейчас закрыта — можно только войти в существующий аккаунт.")}
          </div>
        )}
        {form.mode === "register" && registration === "invite" && (
          <div className="muted sync-text">
            {t("Аккаунт создаётся по коду приглашения — его выдаёт администратор.")}
          </div>
        )}
        {form.mode === "register" && (
          <div className="muted sync-text">
            {t(
              "Пароль — от 10 символов, ключ восстановления — от 16, например фраза из нескольких слов. Запиши ключ и храни отдельно: если забудешь пароль, данные вернёт только он — сервер их прочитать не может.",
            )}
          </div>
        )}
        {error && (
          <div className="sync-error" role="alert">
            {error}
          </div>
        )}
        <div className="sync-actions">
          <span className="grow" />
          {busy && <span className="muted sync-busy">{busy}</span>}
          <button
            type="button"
            className="btn primary sync-submit"
            disabled={!canSubmit(form, busy !== null)}
            onClick={() => void submit()}
          >
            <Icon name={primary.icon} size={13} /> {busy ?? primary.label}
          </button>
        </div>
      </div>
    </>
  );
}
