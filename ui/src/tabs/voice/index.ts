// Voice dictation on the page: the microphone button, the set-up card, the
// voice events with the routing of dictated text, and the voice settings.
import type { PageModule } from "../types";
import { onVoiceDownload, onVoiceError, onVoiceLevel, onVoiceState, onVoiceText } from "./overlay";
import { MicButton, SetupCard } from "./parts";
import { VOICE_TEXTS } from "./texts";
import { lazyComponent } from "../lazy";

export const voice: PageModule = {
  id: "voice",
  kind: "section",
  events: {
    "voice-state": onVoiceState,
    "voice-level": onVoiceLevel,
    "voice-text": (c, p) => void onVoiceText(c, p),
    "voice-error": onVoiceError,
    "voice-download": onVoiceDownload,
  },
  HeaderButton: MicButton,
  PanelCard: SetupCard,
  settings: { order: 90, Section: lazyComponent(() => import("./VoiceSettings").then((m) => m.VoiceSettings)) },
  texts: VOICE_TEXTS,
};
