// The ask screen's own state, kept per controller, and the provider line the
// frame reloads when the settings change.
import type { Controller } from "../../app/controller";
import { api } from "../../ipc/client";
import { Store, perController } from "../store";
import { activeConnection, type AskAnswer, providerLabel } from "./api";

export const ASK = "ask";

export interface AskState {
  prompt: string;
  image: string | null;
  asked: string;
  answer: string;
  busy: boolean;
  error: string;
  meta: AskAnswer | null;
  added: string[];
  adding: string[];
  provider: string | null;
  providerLoaded: boolean;
  focusSeq: number;
}

const initial = (): AskState => ({
  prompt: "",
  image: null,
  asked: "",
  answer: "",
  busy: false,
  error: "",
  meta: null,
  added: [],
  adding: [],
  provider: null,
  providerLoaded: false,
  focusSeq: 0,
});

export const askStore = perController<AskState>(() => new Store(initial()));

export async function loadProvider(c: Controller): Promise<void> {
  const st = askStore(c);
  try {
    st.set({ provider: providerLabel(activeConnection(await api.getConfig())), providerLoaded: true });
  } catch {
    st.set({ provider: null, providerLoaded: true });
  }
}
