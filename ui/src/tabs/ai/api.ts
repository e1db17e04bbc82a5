// The AI assistant's commands.
import { call } from "../../ipc/client";

export interface AiConnection {
  id: string;
  name: string;
  kind: string;
  baseUrl: string;
  model: string;
  priceIn: number;
  priceOut: number;
  currency: string;
}

export interface AskReq {
  prompt: string;
  system?: string;
  image?: string;
  tools?: boolean;
  feature?: string;
}

export interface AskAnswer {
  text: string;
  tokens: { input: number; output: number };
  requests: number;
  tools: string[];
  noTools: boolean;
  cost: number | null;
  currency: string;
  proposals: string[];
}

export interface ModelRow {
  id: string;
  chat: boolean;
  vision: boolean | null;
  priceIn: number | null;
  priceOut: number | null;
  currency: string | null;
}

export interface UsageRow {
  day: string;
  conn: string;
  name: string;
  model: string;
  feature: string;
  requests: number;
  input: number;
  output: number;
  cost: number;
  currency: string;
}

export const aiApi = {
  ask: (req: AskReq) => call<AskAnswer>("ai_ask", { req }),
  models: (id: string, kind: string, baseUrl: string) => call<ModelRow[]>("ai_models", { id, kind, baseUrl }),
  test: (conn: AiConnection) => call<string>("ai_test", { conn }),
  usage: () => call<UsageRow[]>("ai_usage"),
  usageClear: () => call("ai_usage_clear"),
  hasKey: (id: string) => call<boolean>("ai_has_key", { id }),
  setKey: (id: string, key: string, baseUrl?: string) => call("ai_set_key", { id, key, baseUrl }),
};

// The active connection when it has an address and a model.
export function activeConnection(cfg: Record<string, unknown> | null | undefined): AiConnection | null {
  if (!cfg) return null;
  const list = Array.isArray(cfg.aiConnections) ? (cfg.aiConnections as AiConnection[]) : [];
  const c = list.find((x) => x && x.id === cfg.aiActive);
  return c && c.baseUrl && c.model ? c : null;
}

export const providerLabel = (c: AiConnection | null): string | null => (c ? `${c.name} · ${c.model}` : null);
