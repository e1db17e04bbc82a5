// The voice section of the settings screen: dictation on and off, the hold
// key, local models (download, choose, delete, speed check) or a cloud
// service with its key, and the speech language.
import { useEffect, useRef, useState } from "react";
import { formatNumber, ONE_DECIMAL, t } from "../../i18n/i18n";
import { listen } from "../../ipc/client";
import { commandMissing, errorText as transportError } from "../../ipc/transport";
import { Icon } from "../../view/icons";
import { ChoiceList, SettingRow, ShortcutCapture, SmallButton, Toggle } from "../settings/controls";
import type { SectionProps } from "../types";
import { type VoiceInfo, voiceApi } from "./api";

export interface CloudPreset {
  key: string;
  name: string;
  base: string;
  model: string;
  hint: string;
}

export const CLOUD_PRESETS: readonly CloudPreset[] = [
  {
    key: "groq",
    name: "Groq",
    base: "https://api.groq.com/openai/v1",
    model: "whisper-large-v3-turbo",
    hint: "Быстро и дёшево. Ключ — в консоли Groq: console.groq.com/keys",
  },
  {
    key: "openai",
    name: "OpenAI",
    base: "https://api.openai.com/v1",
    model: "whisper-1",
    hint: "Ключ — в консоли OpenAI: platform.openai.com/api-keys",
  },
  {
    key: "custom",
    name: "Другой",
    base: "",
    model: "",
    hint: "Любой сервис с OpenAI-совместимым /audio/transcriptions",
  },
];

export const presetOf = (key: string): CloudPreset =>
  CLOUD_PRESETS.find((p) => p.key === key) ?? CLOUD_PRESETS[CLOUD_PRESETS.length - 1];

// The fields a provider choice sets: an empty preset value keeps the current one.
export function choosePreset(key: string, cur: { voiceCloudBase: string; voiceCloudModel: string }) {
  const p = presetOf(key);
  return {
    voiceCloudPreset: key,
    voiceCloudBase: p.base || cur.voiceCloudBase,
    voiceCloudModel: p.model || cur.voiceCloudModel,
  };
}

const str = (v: unknown) => (typeof v === "string" ? v : "");
const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function VoiceSettings({ c, cfg, patch }: SectionProps) {
  const enabled = cfg.voiceEnabled === true;
  const engine = str(cfg.voiceEngine) || "local";
  const preset = str(cfg.voiceCloudPreset);
  const base = str(cfg.voiceCloudBase);
  const [info, setInfo] = useState<VoiceInfo | null>(null);
  const [progress, setProgress] = useState<Record<string, number>>({});
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const [typedKey, setTypedKey] = useState("");
  const [hasKey, setHasKey] = useState(false);

  const reload = async () => {
    try {
      const i = await voiceApi.info();
      setInfo(i);
      return i;
    } catch (e) {
      // A build without dictation simply has nothing to show here.
      if (!commandMissing(transportError(e))) c.showError(e);
      return null;
    }
  };

  useEffect(() => {
    void reload();
    let off: (() => void) | null = null;
    let gone = false;
    void listen("voice-download", (p) => {
      const d = (p ?? {}) as { id?: string; done?: number; total?: number };
      if (!d.id) return;
      setProgress((cur) => ({ ...cur, [d.id as string]: (d.done ?? 0) / Math.max(1, d.total ?? 0) }));
    }).then((f) => (gone ? f() : (off = f)));
    return () => {
      gone = true;
      off?.();
    };
  }, []);

  // Whether a key is stored for the provider and address in the working copy.
  const keyAsk = useRef(0);
  useEffect(() => {
    const n = ++keyAsk.current;
    setHasKey(false);
    voiceApi
      .hasKey(preset, base)
      .then((v) => n === keyAsk.current && setHasKey(v === true))
      .catch(() => {});
  }, [preset, base]);

  const download = async (id: string): Promise<boolean> => {
    setNote(null);
    setProgress((cur) => ({ ...cur, [id]: 0 }));
    let ok = false;
    try {
      await voiceApi.download(id);
      await reload();
      ok = true;
    } catch (e) {
      setNote(errorText(e));
    }
    setProgress((cur) => {
      const next = { ...cur };
      delete next[id];
      return next;
    });
    return ok;
  };

  const check = async () => {
    setNote(null);
    const baseModel = info?.models.find((m) => m.id === "base");
    if (baseModel && !baseModel.downloaded && !(await download("base"))) return;
    setBusy(true);
    try {
      const ms = await voiceApi.bench("base");
      const i = await reload();
      setNote(
        t("base: {s} с на 5 секунд речи. Советую: {m}", {
          s: formatNumber(ms / 1000, ONE_DECIMAL),
          m: i?.recommended ?? "",
        }),
      );
    } catch (e) {
      setNote(errorText(e));
    }
    setBusy(false);
  };

  const anyProgress = Object.keys(progress).length > 0;
  const p = presetOf(preset);

  return (
    <>
      <h3 className="set-head">{t("Голос")}</h3>
      <SettingRow
        label={t("Голосовой ввод")}
        hint={t(
          "Держи клавишу и говори — текст вставится туда, где работаешь. Команды: «задача …», «встреча …», «спроси …», «письмо …»",
        )}
      >
        <Toggle label={t("Голосовой ввод")} value={enabled} onChange={(v) => patch({ voiceEnabled: v })} />
      </SettingRow>
      {enabled && (
        <>
          <SettingRow label={t("Держать, чтобы говорить")} hint={t("Или зажми кнопку микрофона в Vantle")}>
            <ShortcutCapture
              label={t("Держать, чтобы говорить")}
              value={str(cfg.voiceHotkey)}
              onChange={(v) => patch({ voiceHotkey: v })}
            />
          </SettingRow>
          <SettingRow
            label={t("Распознавание")}
            column
            hint={engine === "local" ? t("На этом ПК, без интернета: звук никуда не уходит") : t(p.hint)}
          >
            <ChoiceList
              label={t("Распознавание")}
              value={engine === "cloud" ? "cloud" : "local"}
              pairs={[
                { value: "local", label: t("На этом ПК") },
                { value: "cloud", label: t("Облако по ключу") },
              ]}
              onChange={(v) => patch({ voiceEngine: v })}
            />
            {engine !== "cloud" && info && (
              <div className="voice-models">
                {info.models.map((m) => {
                  const chosen = cfg.voiceModel === m.id;
                  const pct = progress[m.id];
                  return (
                    <div key={m.id} className={`voice-model${chosen && m.downloaded ? " chosen" : ""}`}>
                      <div className="voice-model-text">
                        <div>
                          {m.title}
                          {m.id === info.recommended && <span className="tag">{t("советую")}</span>}
                        </div>
                        <div className="set-hint">
                          {t("{n} МБ", { n: formatNumber(Math.round(m.size / 1_000_000)) })}
                          {m.benchMs != null &&
                            " · " + t("{s} с на 5 с речи", { s: formatNumber(m.benchMs / 1000, ONE_DECIMAL) })}
                          {m.downloaded && t(" · скачана")}
                        </div>
                      </div>
                      <div className="voice-model-actions">
                        {pct !== undefined ? (
                          <progress max={1} value={pct} aria-label={m.title} />
                        ) : m.downloaded ? (
                          <>
                            {!chosen && (
                              <SmallButton
                                icon="check"
                                label={`${t("Выбрать")} · ${m.title}`}
                                onClick={() => patch({ voiceModel: m.id })}
                              />
                            )}
                            <SmallButton
                              icon="trash"
                              label={`${t("Удалить модель")} · ${m.title}`}
                              onClick={() =>
                                void voiceApi
                                  .remove(m.id)
                                  .catch((e) => c.showError(e))
                                  .then(() => reload())
                              }
                            />
                          </>
                        ) : (
                          <SmallButton
                            icon="external"
                            label={`${t("Скачать")} · ${m.title}`}
                            disabled={info.downloading != null || anyProgress}
                            onClick={() =>
                              void download(m.id).then((ok) => {
                                if (ok) patch({ voiceModel: m.id });
                              })
                            }
                          />
                        )}
                      </div>
                    </div>
                  );
                })}
                <div className="voice-machine">
                  <span className="set-hint">
                    {info.reason}
                    {". "}
                    {t("Процессор: {n} потоков", { n: info.cores })}
                    {info.avx2 ? ", AVX2" : t(", без AVX2")}
                    {" · "}
                    {t("память {n} ГБ", { n: formatNumber(info.ramGb, { maximumFractionDigits: 1 }) })}
                    {"."}
                    {busy && " " + t("Замеряю…")}
                  </span>
                  <button type="button" className="btn" disabled={busy} onClick={() => void check()}>
                    <Icon name={busy ? "loader" : "play"} size={14} /> {busy ? t("Замеряю…") : t("Проверить ПК")}
                  </button>
                </div>
              </div>
            )}
            {engine === "cloud" && (
              <div className="voice-cloud">
                <ChoiceList
                  label={t("Облачный провайдер")}
                  value={p.key}
                  pairs={CLOUD_PRESETS.map((x) => ({ value: x.key, label: t(x.name) }))}
                  onChange={(v) =>
                    patch(choosePreset(String(v), { voiceCloudBase: base, voiceCloudModel: str(cfg.voiceCloudModel) }))
                  }
                />
                {p.key === "custom" && (
                  <input
                    className="field mono"
                    placeholder="https://…/v1"
                    spellCheck={false}
                    value={base}
                    onChange={(e) => patch({ voiceCloudBase: e.target.value })}
                  />
                )}
                <input
                  className="field mono"
                  placeholder={t("Модель")}
                  spellCheck={false}
                  value={str(cfg.voiceCloudModel)}
                  onChange={(e) => patch({ voiceCloudModel: e.target.value })}
                />
                <div className="voice-key">
                  <input
                    className="field"
                    type="password"
                    autoComplete="off"
                    placeholder={hasKey ? t("Ключ сохранён · введи новый, чтобы заменить") : t("API-ключ")}
                    value={typedKey}
                    onChange={(e) => setTypedKey(e.target.value)}
                  />
                  <button
                    type="button"
                    className="btn"
                    disabled={typedKey.trim() === "" && !hasKey}
                    onClick={() =>
                      void voiceApi
                        .setKey(preset, typedKey, base)
                        .then(() => {
                          setHasKey(typedKey.trim() !== "");
                          setTypedKey("");
                        })
                        .catch((e) => c.showError(e))
                    }
                  >
                    {hasKey && typedKey.trim() === "" ? t("Удалить ключ") : t("Сохранить ключ")}
                  </button>
                </div>
              </div>
            )}
          </SettingRow>
          <SettingRow label={t("Язык речи")}>
            <ChoiceList
              label={t("Язык речи")}
              value={str(cfg.voiceLang)}
              pairs={[
                { value: "", label: t("Как интерфейс") },
                { value: "ru", label: t("Русский") },
                { value: "en", label: t("Английский") },
                { value: "auto", label: t("Определять") },
              ]}
              onChange={(v) => patch({ voiceLang: v })}
            />
          </SettingRow>
          {note && <div className="set-note">{note}</div>}
        </>
      )}
    </>
  );
}
