// The AI section of the settings screen: connections (the checked one is in
// use), the editor with presets, model list, key, prices and test, and the
// usage report. The list and the active choice wait for Save; keys, tests,
// model lists and the usage reset act at once.
import { useEffect, useRef, useState } from "react";
import { formatNumber, t } from "../../i18n/i18n";
import { sys } from "../../i18n/system";
import { Icon } from "../../view/icons";
import { SettingRow } from "../settings/controls";
import type { SectionProps } from "../types";
import { type AiConnection, aiApi, type ModelRow, type UsageRow } from "./api";
import {
  breakdown,
  costText,
  deleteConnection,
  FEATURE_NAMES,
  filterModels,
  finishEdit,
  inPeriod,
  isLocalAddress,
  newConnection,
  PERIODS,
  pickModel,
  PRESETS,
  presetOf,
  priceText,
  readPrice,
  shortAddress,
  sumRows,
} from "./settings_model";

interface Editor {
  conn: AiConnection;
  isNew: boolean;
  models: ModelRow[] | null;
  running: "models" | "test" | null;
  keyText: string;
  hasKey: boolean;
  message: { ok: boolean; text: string } | null;
}

const ollamaHint = "Ollama не запущена. Установи её с ollama.com, затем выполни: ollama pull qwen3";

function connectionsOf(cfg: SectionProps["cfg"]): AiConnection[] {
  return Array.isArray(cfg.aiConnections) ? (cfg.aiConnections as AiConnection[]) : [];
}

function ModelPicker({ ed, set }: { ed: Editor; set: (conn: AiConnection) => void }) {
  const [open, setOpen] = useState(false);
  const [filter, setFilter] = useState("");
  const [showOther, setShowOther] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (ed.models && ed.models.length) {
      setOpen(true);
      setFilter("");
    }
  }, [ed.models]);
  const list = ed.models ?? [];
  const { chat, other } = filterModels(list, filter);
  const chosen = list.find((m) => m.id === ed.conn.model);
  const choose = (id: string) => {
    set(pickModel(ed.conn, id, ed.models));
    // Focus first: the field's focus handler opens the list, and the last
    // state set wins.
    field.current?.focus();
    setOpen(false);
    setFilter("");
  };
  const line = (m: ModelRow, dim: boolean) => (
    <div className={`ai-model${dim ? " muted" : ""}`} key={m.id}>
      <button
        type="button"
        className="chip"
        aria-pressed={m.id === ed.conn.model}
        onMouseDown={(e) => e.preventDefault()}
        onClick={() => choose(m.id)}
      >
        {m.id}
      </button>
      {m.vision && (
        <span className="chip" title={t("Понимает картинки — подходит для вопросов по скриншотам")}>
          {t("картинки")}
        </span>
      )}
    </div>
  );
  return (
    <div
      className="ai-picker"
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setOpen(false);
      }}
    >
      <input
        ref={field}
        className="field mono"
        spellCheck={false}
        aria-label={t("Модель")}
        placeholder={list.length ? t("Модель — выбери из списка или впиши") : t("Модель")}
        value={ed.conn.model}
        onFocus={() => list.length && setOpen(true)}
        onChange={(e) => {
          set({ ...ed.conn, model: e.target.value });
          setFilter(e.target.value);
          if (list.length) setOpen(true);
        }}
        onKeyDown={(e) => {
          if (e.key === "Escape" && open) {
            e.preventDefault();
            e.stopPropagation();
            e.nativeEvent.stopImmediatePropagation();
            setOpen(false);
            field.current?.focus();
          }
        }}
      />
      {chosen && !chosen.chat && (
        <div className="form-error">
          {t("Эта модель не для чата — «Спросить» и разбор писем с ней работать не будут")}
        </div>
      )}
      {open && (
        <div className="ai-models" role="listbox" onMouseDown={(e) => e.preventDefault()}>
          {chat.length ? (
            chat.map((m) => line(m, false))
          ) : (
            <div className="muted">
              {filter.trim() ? t("Нет моделей для чата с «{q}»", { q: filter.trim() }) : t("Моделей для чата нет")}
            </div>
          )}
          {other.length > 0 && (
            <div className="ai-other">
              {t("Ещё {n} служебных — эмбеддинги, реранкеры, речь (не для чата)", { n: other.length })}{" "}
              <button type="button" className="btn" onClick={() => setShowOther(!showOther)}>
                {showOther ? t("Скрыть служебные") : t("Показать")}
              </button>
            </div>
          )}
          {showOther && other.map((m) => line(m, true))}
        </div>
      )}
    </div>
  );
}

// A price per million tokens: shown short, kept as typed while it is edited.
function PriceField(p: { label: string; title: string; value: number; onChange: (v: number) => void }) {
  const [typed, setTyped] = useState<string | null>(null);
  return (
    <input
      className="field ai-price"
      type="number"
      min={0}
      step="any"
      aria-label={p.label}
      title={p.title}
      placeholder={p.label}
      value={typed ?? priceText(p.value)}
      onChange={(e) => {
        setTyped(e.target.value);
        p.onChange(readPrice(e.target.value));
      }}
      onBlur={() => setTyped(null)}
    />
  );
}

function Usage() {
  const [rows, setRows] = useState<UsageRow[] | null>(null);
  const [confirm, setConfirm] = useState(false);
  useEffect(() => {
    aiApi.usage().then(setRows, () => setRows([]));
  }, []);
  if (rows === null) return null;
  const now = new Date();
  const groups = breakdown(rows, now);
  return (
    <SettingRow
      column
      label={t("Расход")}
      hint={t(
        "Токены и деньги на этом ПК. Стоимость — по ценам из подключений; точный счёт (НДС, кеш, округление) — в кабинете провайдера.",
      )}
    >
      {rows.length === 0 ? (
        <div className="muted">{t("Пока пусто — расход появится после первых запросов к ИИ.")}</div>
      ) : (
        <>
          <table className="ai-usage-table">
            <thead>
              <tr>
                <th />
                <th>{t("запросов")}</th>
                <th>{t("токенов: вход → выход")}</th>
                <th>{t("стоимость")}</th>
              </tr>
            </thead>
            <tbody>
              {PERIODS.map((p) => {
                const s = sumRows(inPeriod(rows, now, p.days));
                return (
                  <tr key={p.days}>
                    <td>{t(p.label)}</td>
                    <td>{formatNumber(s.requests)}</td>
                    <td>
                      {formatNumber(s.input)} → {formatNumber(s.output)}
                    </td>
                    <td>{costText(s)}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
          {groups.length > 0 && (
            <table className="ai-usage-table">
              <thead>
                <tr>
                  <th>{t("За 30 дней")}</th>
                  <th>{t("запросов")}</th>
                  <th>{t("токенов: вход → выход")}</th>
                  <th>{t("стоимость")}</th>
                </tr>
              </thead>
              <tbody>
                {groups.map((g, i) => (
                  <tr key={i}>
                    <td>
                      {g.name} · {g.model}
                      <div className="muted small">
                        {FEATURE_NAMES[g.feature] ? t(FEATURE_NAMES[g.feature]) : g.feature}
                      </div>
                    </td>
                    <td>{formatNumber(g.requests)}</td>
                    <td>
                      {formatNumber(g.input)} → {formatNumber(g.output)}
                    </td>
                    <td>{costText(g)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </>
      )}
      <div className="actions">
        <button
          type="button"
          className={`btn${confirm ? " danger" : ""}`}
          onClick={() => {
            if (!confirm) return setConfirm(true);
            setConfirm(false);
            aiApi.usageClear().catch(() => {});
            setRows([]);
          }}
        >
          {confirm ? t("Точно сбросить?") : t("Сбросить учёт")}
        </button>
        {confirm && <span className="form-error">{t("Точно сбросить?")}</span>}
      </div>
    </SettingRow>
  );
}

export function AiSettings({ c, cfg, patch }: SectionProps) {
  const conns = connectionsOf(cfg);
  const active = typeof cfg.aiActive === "string" ? cfg.aiActive : "";
  const [ed, setEd] = useState<Editor | null>(null);
  const [preset, setPreset] = useState("");
  const [deleting, setDeleting] = useState<string | null>(null);

  const openEditor = (conn: AiConnection, isNew: boolean) => {
    setEd({ conn, isNew, models: null, running: null, keyText: "", hasKey: false, message: null });
    aiApi.hasKey(conn.id).then(
      (has) => setEd((e) => (e && e.conn.id === conn.id ? { ...e, hasKey: has } : e)),
      () => {},
    );
  };
  const setConn = (conn: AiConnection) => setEd((e) => (e ? { ...e, conn } : e));

  const runAction = async (kind: "models" | "test") => {
    if (!ed) return;
    const conn = ed.conn;
    setEd((e) => (e ? { ...e, running: kind, message: null } : e));
    let message: Editor["message"] = null;
    let models: ModelRow[] | undefined;
    try {
      if (kind === "models") {
        models = await aiApi.models(conn.id, conn.kind, conn.baseUrl);
        if (!models.length) message = { ok: false, text: t("Сервер не вернул ни одной модели") };
      } else {
        message = { ok: true, text: t("Работает. Ответ модели: {a}", { a: await aiApi.test(conn) }) };
      }
    } catch (e) {
      const text = e instanceof Error ? e.message : String(e);
      const local = conn.baseUrl
        .trim()
        .replace(/^https?:\/\//i, "")
        .startsWith("localhost:11434");
      message = { ok: false, text: local && text.includes(t("Нет связи")) ? t(ollamaHint) : text };
    }
    setEd((e) => (e ? { ...e, running: null, message, models: models ?? e.models } : e));
  };

  const saveKey = async () => {
    if (!ed) return;
    const text = ed.keyText;
    try {
      await aiApi.setKey(ed.conn.id, text, ed.conn.baseUrl);
      const saved = text.trim() !== "";
      setEd((e) =>
        e
          ? {
              ...e,
              hasKey: saved,
              keyText: "",
              message: {
                ok: true,
                text: saved ? sys("keySaved", "Ключ сохранён в Диспетчере учётных данных Windows") : t("Ключ удалён"),
              },
            }
          : e,
      );
    } catch (e) {
      c.showError(e);
    }
  };

  const editor = ed && (
    <div className="editor ai-editor">
      <div className="set-hint">{t(presetOf(ed.conn).hint)}</div>
      <div className="editor-row">
        <input
          className="field grow"
          aria-label={t("Название")}
          placeholder={t("Название")}
          value={ed.conn.name}
          onChange={(e) => setConn({ ...ed.conn, name: e.target.value })}
        />
        <select
          className="choice"
          aria-label={t("Тип подключения")}
          value={ed.conn.kind === "anthropic" ? "anthropic" : "openai"}
          onChange={(e) => setConn({ ...ed.conn, kind: e.target.value })}
        >
          <option value="openai">{t("OpenAI-совместимый")}</option>
          <option value="anthropic">Claude API</option>
        </select>
      </div>
      <input
        className="field mono"
        spellCheck={false}
        aria-label={t("Адрес API, например https://…/v1")}
        placeholder={t("Адрес API, например https://…/v1")}
        value={ed.conn.baseUrl}
        onChange={(e) => setConn({ ...ed.conn, baseUrl: e.target.value })}
      />
      <div className="editor-row">
        <ModelPicker ed={ed} set={setConn} />
        <button
          type="button"
          className="btn"
          disabled={ed.running !== null || !ed.conn.baseUrl.trim()}
          onClick={() => void runAction("models")}
        >
          <Icon name={ed.running === "models" ? "loader" : "list"} />{" "}
          {ed.running === "models" ? t("Загружаю…") : t("Список моделей")}
        </button>
      </div>
      <div className="editor-row">
        <input
          className="field grow"
          type="password"
          autoComplete="off"
          aria-label={t("API-ключ")}
          placeholder={ed.hasKey ? t("Ключ сохранён · введи новый, чтобы заменить") : t("API-ключ (если нужен)")}
          value={ed.keyText}
          onChange={(e) => setEd({ ...ed, keyText: e.target.value })}
        />
        {ed.hasKey && !ed.keyText.trim() ? (
          <button type="button" className="btn" onClick={() => void saveKey()}>
            <Icon name="trash" /> {t("Удалить ключ")}
          </button>
        ) : (
          <button
            type="button"
            className="btn"
            disabled={!ed.keyText.trim() && !ed.hasKey}
            onClick={() => void saveKey()}
          >
            <Icon name="check" /> {t("Сохранить ключ")}
          </button>
        )}
      </div>
      <div className="editor-row">
        <PriceField
          label={t("Вход, за 1 млн токенов")}
          title={t("Цена за 1 млн токенов на входе (вопрос, письмо, данные)")}
          value={ed.conn.priceIn}
          onChange={(priceIn) => setConn({ ...ed.conn, priceIn })}
        />
        <PriceField
          label={t("Выход, за 1 млн токенов")}
          title={t("Цена за 1 млн токенов на выходе (ответ модели)")}
          value={ed.conn.priceOut}
          onChange={(priceOut) => setConn({ ...ed.conn, priceOut })}
        />
        <input
          className="field ai-currency"
          maxLength={4}
          aria-label={t("Валюта")}
          placeholder="₽ / $"
          value={ed.conn.currency}
          onChange={(e) => setConn({ ...ed.conn, currency: e.target.value.trim() })}
        />
      </div>
      <div className="set-hint">
        {isLocalAddress(ed.conn.baseUrl)
          ? t("Модель работает на этом ПК — токены бесплатные, Vantle покажет только их количество.")
          : t(
              "Цена нужна, чтобы Vantle считал деньги. Cloud.ru и OpenRouter сообщают её сами — подставится при выборе модели; для остальных возьми из прайса провайдера.",
            )}
      </div>
      {ed.message && (
        <div className={ed.message.ok ? "ai-ok" : "form-error"} role="status">
          {ed.message.text}
        </div>
      )}
      <div className="actions">
        <button
          type="button"
          className="btn"
          disabled={ed.running !== null || !ed.conn.baseUrl.trim() || !ed.conn.model.trim()}
          onClick={() => void runAction("test")}
        >
          <Icon name={ed.running === "test" ? "loader" : "play"} />{" "}
          {ed.running === "test" ? t("Проверяю…") : t("Проверить")}
        </button>
        {ed.running && <span className="muted">{ed.running === "test" ? t("Проверяю…") : t("Загружаю…")}</span>}
        <span className="grow" />
        <button type="button" className="btn" onClick={() => setEd(null)}>
          {t("Отмена")}
        </button>
        <button
          type="button"
          className="btn primary"
          disabled={!ed.conn.name.trim() || !ed.conn.baseUrl.trim()}
          onClick={() => {
            patch(finishEdit({ aiConnections: conns, aiActive: active }, ed.conn, ed.isNew) as never);
            setEd(null);
          }}
        >
          {ed.isNew ? t("Добавить") : t("Готово")}
        </button>
      </div>
    </div>
  );

  return (
    <>
      <h3 className="set-head">{t("ИИ")}</h3>
      <SettingRow
        column
        label={t("Подключения")}
        hint={t("Любой провайдер с OpenAI-совместимым API или Claude API. Используется то, что отмечено.")}
      >
        {conns.map((conn) => (
          <div className="row ai-conn" key={conn.id}>
            <input
              type="radio"
              name="ai-active"
              title={t("Использовать это подключение")}
              aria-label={t("Использовать это подключение")}
              checked={conn.id === active}
              onChange={() => patch({ aiActive: conn.id })}
            />
            <span className="grow ai-conn-text" onClick={() => openEditor(conn, false)}>
              {conn.name} · {conn.model || t("модель не выбрана")} · {shortAddress(conn.baseUrl)}
            </span>
            <button
              type="button"
              className="icon-btn"
              aria-label={t("Изменить")}
              title={t("Изменить")}
              onClick={() => openEditor(conn, false)}
            >
              <Icon name="edit" />
            </button>
            <button
              type="button"
              className="icon-btn"
              aria-label={deleting === conn.id ? t("Нажми ещё раз — удалить") : t("Удалить")}
              title={deleting === conn.id ? t("Нажми ещё раз — удалить") : t("Удалить")}
              onClick={() => {
                if (deleting !== conn.id) return setDeleting(conn.id);
                setDeleting(null);
                patch(deleteConnection({ aiConnections: conns, aiActive: active }, conn.id) as never);
                aiApi.setKey(conn.id, "").catch(() => {});
              }}
            >
              <Icon name="trash" />
            </button>
          </div>
        ))}
        {editor}
        {!ed && (
          <div className="editor-row">
            <select
              className="choice"
              aria-label={t("Добавить подключение")}
              value={preset}
              onChange={(e) => setPreset(e.target.value)}
            >
              <option value="">{t("Выбрать…")}</option>
              {PRESETS.map((p) => (
                <option key={p.key} value={p.key}>
                  {t(p.name)}
                </option>
              ))}
            </select>
            <button
              type="button"
              className="icon-btn"
              aria-label={t("Добавить подключение")}
              title={t("Добавить подключение")}
              disabled={!preset}
              onClick={() => openEditor(newConnection(preset, Date.now()), true)}
            >
              <Icon name="plus" />
            </button>
          </div>
        )}
      </SettingRow>
      <Usage />
    </>
  );
}
