// The voice commands of the native side.
import { call } from "../../ipc/client";

export interface VoiceModelInfo {
  id: string;
  title: string;
  size: number;
  downloaded: boolean;
  benchMs: number | null;
}

export interface VoiceInfo {
  avx2: boolean;
  cores: number;
  ramGb: number;
  models: VoiceModelInfo[];
  recommended: string;
  reason: string;
  downloading: string | null;
}

export const voiceApi = {
  info: () => call<VoiceInfo>("voice_info"),
  ready: () => call<{ ready: boolean; missing: string | null }>("voice_ready"),
  start: () => call("voice_start"),
  stop: () => call("voice_stop"),
  paste: (text: string, recordingId: number) => call("voice_paste", { text, recordingId }),
  quickSetup: () => call<{ benchMs: number; recommended: string }>("voice_quick_setup"),
  download: (id: string) => call("voice_download", { id }),
  remove: (id: string) => call("voice_delete", { id }),
  bench: (id: string) => call<number>("voice_bench", { id }),
  setKey: (preset: string, key: string, baseUrl: string) => call("voice_set_key", { preset, key, baseUrl }),
  hasKey: (preset: string, baseUrl: string) => call<boolean>("voice_has_key", { preset, baseUrl }),
  askLetter: (prompt: string, system: string) =>
    call<{ text: string }>("ai_ask", { req: { prompt, feature: "voice", system } }),
};
