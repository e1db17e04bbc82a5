// The header's microphone button and the set-up card above the tab.
import type { Controller, ViewState } from "../../app/controller";
import { t } from "../../i18n/i18n";
import { Icon, IconButton } from "../../view/icons";
import { micAction, quickSetup, voiceUi } from "./overlay";

export function MicButton({ c }: { c: Controller; s: ViewState }) {
  const phase = voiceUi(c).get().phase;
  return (
    <IconButton
      icon="mic"
      className={`mic-btn ${phase}`}
      label={
        phase === "listening"
          ? t("Нажми, чтобы закончить")
          : t("Голос: нажми и говори — текст, «задача …», «спроси …», «письмо …»")
      }
      onClick={() => void micAction(c)}
    />
  );
}

export function SetupCard({ c }: { c: Controller; s: ViewState }) {
  const ui = voiceUi(c);
  const card = ui.get().card;
  if (!card) return null;
  return (
    <div className="voice-card" role="status">
      <Icon name="mic" size={18} />
      <div className="voice-card-body">
        <span className="voice-card-text">{card.text}</span>
        {card.step === "working" && card.pct !== undefined && (
          <progress className="voice-progress" max={1} value={card.pct} aria-label={card.text} />
        )}
        <div className="voice-card-actions">
          {card.step === "offer" && (
            <>
              <button type="button" className="btn primary" onClick={() => void quickSetup(c)}>
                <Icon name="check" size={14} /> {t("Настроить")}
              </button>
              <button
                type="button"
                className="btn"
                onClick={() => {
                  ui.set({ card: null });
                  c.selectTab("settings");
                }}
              >
                <Icon name="gear" size={14} /> {t("В настройки")}
              </button>
            </>
          )}
          {card.step !== "working" && (
            <button type="button" className="btn" onClick={() => ui.set({ card: null })}>
              {t("Закрыть")}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
