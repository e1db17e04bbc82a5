// The hosts tab: one-click RDP, SSH and admin-share connections.
import { useEffect, useRef, useSyncExternalStore } from "react";
import type { Controller, ViewState } from "../../app/controller";
import { t } from "../../i18n/i18n";
import { api } from "../../ipc/client";
import { errorText } from "../../ipc/transport";
import { BLUE, GREEN } from "../../notify/peek";
import { fuzzyMatch } from "../../panel/fuzzy";
import { Icon } from "../../view/icons";
import { Marked } from "../list";
import { SmallButton } from "../settings/controls";
import { perController, Store } from "../store";
import type { Row, TabRows } from "../types";
import { type Host, hostsApi } from "./api";
import { HOSTS, hostsList, loadHosts } from "./state";

export { HOSTS, hostsList, loadHosts };

type Kind = "ssh" | "rdp" | "smb";

const KINDS: Record<Kind, { icon: string; label: string; way: string }> = {
  ssh: { icon: "term", label: "SSH", way: "SSH" },
  rdp: { icon: "monitor", label: "RDP", way: "Удалённый рабочий стол" },
  smb: { icon: "folder", label: "Папка", way: "Общая папка" },
};

const kindOf = (h: Host): Kind => (h.kind === "rdp" || h.kind === "smb" ? h.kind : "ssh");

// The port field: a positive number, else none.
export function portValue(text: string): number | null {
  const n = Number(text.trim());
  return text.trim() !== "" && Number.isFinite(n) && n !== 0 ? n : null;
}

interface HostsUi {
  open: boolean;
  draft: Host;
  portText: string;
  error: string;
  saving: boolean;
}

const blankHost = (kind: Kind): Host => ({
  id: "",
  name: "",
  address: "",
  kind,
  user: "",
  port: null,
  source: "manual",
});

const hostsUi = perController<HostsUi>(
  () => new Store<HostsUi>({ open: false, draft: blankHost("rdp"), portText: "", error: "", saving: false }),
);

export function shownHosts(s: ViewState) {
  return hostsList(s)
    .items.map((h) => ({ h, m: fuzzyMatch(s.search, [h.name, h.address, h.user ?? ""].join(" ")) }))
    .filter((x) => x.m)
    .map(({ h }) => ({ h, match: s.search ? fuzzyMatch(s.search, h.name) : null }));
}

export function connectHost(c: Controller, h: Host, how: Kind): void {
  const k = KINDS[how];
  hostsApi
    .connectHost(h.id, how)
    .then(() =>
      c.show({ icon: k.icon, rgb: BLUE, title: `${t(k.way)} · ${h.name}`, sub: h.address, mono: true, goTab: "hosts" }),
    )
    .catch((e) => c.showError(e));
}

export function hostRows(s: ViewState, c: Controller): TabRows {
  const list = shownHosts(s);
  return {
    rows: list.map(({ h }): Row => ({ key: h.id, title: h.name, titleMatch: null, sub: h.address, subMatch: null })),
    activate: (i) => {
      const h = list[i]?.h;
      if (h) connectHost(c, h, kindOf(h));
    },
    remove: () => {},
  };
}

function AddForm({ c }: { c: Controller }) {
  const store = hostsUi(c);
  const ui = useSyncExternalStore(store.subscribe, store.get);
  const d = ui.draft;
  const set = (patch: Partial<Host>) => store.set({ draft: { ...store.get().draft, ...patch } });
  const submit = async () => {
    const cur = store.get();
    if (cur.saving || cur.draft.address.trim() === "") return;
    store.set({ error: "", saving: true });
    try {
      // Sent exactly as typed: the native side validates.
      await hostsApi.saveHost({ ...cur.draft, port: portValue(cur.portText) });
      store.set({ open: false, draft: blankHost(kindOf(cur.draft)), portText: "", saving: false });
      void loadHosts(c);
    } catch (e) {
      store.set({ error: errorText(e), saving: false });
    }
  };
  return (
    <form
      className="host-form enter"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      <div className="kinds" role="group">
        {(["rdp", "ssh", "smb"] as const).map((k) => (
          <button
            type="button"
            key={k}
            className={`chip${d.kind === k ? " on" : ""}`}
            aria-pressed={d.kind === k}
            onClick={() => set({ kind: k })}
          >
            <Icon name={KINDS[k].icon} size={12} /> {t(KINDS[k].label)}
          </button>
        ))}
      </div>
      <input
        className="field"
        name="name"
        autoFocus
        placeholder={t("Имя, напр. ПК бухгалтерии")}
        value={d.name}
        onChange={(e) => set({ name: e.target.value })}
      />
      <input
        className="field mono"
        name="address"
        spellCheck={false}
        placeholder={t("Адрес или имя: 10.0.0.15 / buh-pc")}
        value={d.address}
        onChange={(e) => set({ address: e.target.value })}
      />
      <div className="editor-row">
        <input
          className="field mono grow"
          name="user"
          spellCheck={false}
          placeholder={t("Пользователь (необязательно)")}
          value={d.user ?? ""}
          onChange={(e) => set({ user: e.target.value })}
        />
        <input
          className="field port"
          name="port"
          placeholder={t("Порт (необязательно)")}
          value={ui.portText}
          onChange={(e) => store.set({ portText: e.target.value })}
        />
      </div>
      {ui.error && (
        <div className="form-error" role="alert">
          {ui.error}
        </div>
      )}
      <div className="actions">
        <span className="muted">{t("Серверы из ~/.ssh/config подхватываются сами")}</span>
        <span className="spacer" />
        <button type="button" className="btn" onClick={() => store.set({ open: false })}>
          {t("Отмена")}
        </button>
        <button type="submit" className="btn primary" disabled={d.address.trim() === "" || ui.saving}>
          {t("Добавить")}
        </button>
      </div>
    </form>
  );
}

export function HostsTab({ c, s }: { c: Controller; s: ViewState }) {
  const store = hostsUi(c);
  const ui = useSyncExternalStore(store.subscribe, store.get);
  const list = shownHosts(s);
  const listRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    listRef.current?.querySelector(".row.selected")?.scrollIntoView?.({ block: "nearest", behavior: "smooth" });
  }, [s.selection]);
  const remove = (h: Host) =>
    hostsApi
      .deleteHost(h.id)
      .then(() => loadHosts(c))
      .catch((e) => c.showError(e));
  const copy = (h: Host) =>
    api
      .copyText(h.address)
      .then(() =>
        c.show({ icon: "copy", rgb: GREEN, title: t("Адрес скопирован"), sub: h.address, mono: true, goTab: "hosts" }),
      )
      .catch((e) => c.showError(e));
  return (
    <div className="hosts">
      <div className="list-head">
        <span className="list-title">{t("Подключения")}</span>
        <span className="spacer" />
        <button
          type="button"
          className={`chip${ui.open ? " on" : ""}`}
          onClick={() => store.set({ open: !ui.open, error: "" })}
        >
          <Icon name={ui.open ? "close" : "plus"} size={12} /> {ui.open ? t("Отмена") : t("Добавить")}
        </button>
      </div>
      {ui.open && <AddForm c={c} />}
      {list.length === 0 && !ui.open ? (
        <div className="empty enter">
          {t("Пока пусто. Добавь сервер или компьютер — подключение в один клик: RDP, SSH или \\\\хост\\c$.")}
        </div>
      ) : (
        <div className="list" ref={listRef}>
          {list.map(({ h, match }, i) => {
            const k = KINDS[kindOf(h)];
            return (
              <div
                key={h.id}
                data-host-id={h.id}
                className={`row host-row enter${i === s.selection ? " selected" : ""}`}
                style={{ animationDelay: `${70 + 28 * i}ms` }}
                title={t("Enter — ") + t(k.label)}
                onMouseEnter={() => c.setSelection(i)}
                onClick={() => connectHost(c, h, kindOf(h))}
              >
                <Icon name={k.icon} />
                <div className="row-text grow">
                  <div className="row-title">
                    <Marked text={h.name} match={match} />
                    {h.source === "ssh-config" && <span className="chip small">ssh config</span>}
                  </div>
                  <div className="row-sub mono">
                    {h.user ? `${h.user}@` : ""}
                    {h.address}
                    {h.port ? `:${h.port}` : ""}
                  </div>
                </div>
                <div className="row-actions" onClick={(e) => e.stopPropagation()}>
                  <SmallButton icon="term" label={t("SSH в терминале")} onClick={() => connectHost(c, h, "ssh")} />
                  <SmallButton
                    icon="monitor"
                    label={t("Удалённый рабочий стол (RDP)")}
                    onClick={() => connectHost(c, h, "rdp")}
                  />
                  <SmallButton
                    icon="folder"
                    label={t("Открыть \\\\хост\\c$")}
                    onClick={() => connectHost(c, h, "smb")}
                  />
                  <SmallButton icon="copy" label={t("Копировать адрес")} onClick={() => void copy(h)} />
                  {h.source === "manual" && (
                    <SmallButton icon="trash" label={t("Удалить")} onClick={() => void remove(h)} />
                  )}
                </div>
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
