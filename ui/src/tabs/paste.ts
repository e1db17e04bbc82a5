// Handing text to the window the user was working in, shared by the tabs.
import type { Controller } from "../app/controller";
import { t } from "../i18n/i18n";
import { api } from "../ipc/client";
import { commandMissing, errorText } from "../ipc/transport";
import { AMBER } from "../notify/peek";

// Pastes into the window the user was working in. A build without the paste
// command copies instead and says so.
export async function pasteOrCopy(c: Controller, text: string): Promise<"pasted" | "copied"> {
  try {
    await api.pasteText(text);
    return "pasted";
  } catch (e) {
    if (!commandMissing(errorText(e))) throw e;
  }
  await api.copyText(text);
  c.show({
    icon: "paste",
    rgb: AMBER,
    title: t("Вставка в другое окно пока недоступна — текст скопирован, вставь его сам (Ctrl+V)"),
    ok: false,
    dur: 4500,
  });
  return "copied";
}
