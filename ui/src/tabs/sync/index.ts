// The sync account: a settings section only.
import type { PageModule } from "../types";
import { lazyComponent } from "../lazy";

export const sync: PageModule = {
  id: "sync",
  kind: "section",
  settings: { order: 70, Section: lazyComponent(() => import("./SyncSection").then((m) => m.SyncSection)) },
  texts: {
    Синхронизация: "Sync",
    "только что": "just now",
    "{n} мин назад": "{n} min ago",
    "{n} ч назад": "{n} h ago",
    ГБ: "GB",
    МБ: "MB",
    "Синхронизирую…": "Syncing…",
    "Нет связи с сервером — изменения уйдут, когда она появится":
      "No connection to the server — changes will be sent when it is back",
    "Ошибка: {e}": "Error: {e}",
    "Синхронизировано {when}": "Synced {when}",
    Ожидание: "Waiting",
    "Пароли не совпадают": "Passwords do not match",
    "Ключи восстановления не совпадают": "Recovery keys do not match",
    "Новые пароли не совпадают": "New passwords do not match",
    "Создаю аккаунт…": "Creating the account…",
    "Восстанавливаю…": "Recovering…",
    "Вхожу…": "Signing in…",
    "Сквозное шифрование: сервер видит только зашифрованные данные":
      "End-to-end encryption: the server sees only encrypted data",
    "Синхронизировать сейчас": "Sync now",
    "Точно выйти?": "Sign out for sure?",
    Выйти: "Sign out",
    "Скопировать локальные задачи и шаблоны": "Copy local tasks and templates",
    "Подтвердить копирование в этот аккаунт": "Confirm copying to this account",
    "Копирую задачи и шаблоны…": "Copying tasks and templates…",
    "Локальные задачи и шаблоны добавлены. Дождись синхронизации.":
      "Local tasks and templates added. Wait for sync to finish.",
    "Открыть копии конфликтующих правок": "Open copies of conflicting edits",
    Облако: "Cloud",
    "ПК: {n} из {max} · место: {used} из {total}": "PCs: {n} of {max} · storage: {used} of {total}",
    " · это устройство": " · this device",
    "Отключить устройство": "Disconnect device",
    "Нажми ещё раз — отключить": "Click again to disconnect",
    "Сменить пароль": "Change password",
    "Текущий пароль": "Current password",
    "Новый пароль": "New password",
    "Новый пароль ещё раз": "New password again",
    Сменить: "Change",
    "Меняю пароль…": "Changing the password…",
    "Пароль изменён. На других ПК войди заново с новым паролем.":
      "Password changed. Sign in again with the new password on your other PCs.",
    "Сниппеты, задачи, хосты, ящики, ключи ИИ — на всех твоих ПК":
      "Snippets, tasks, hosts, mailboxes, AI keys — on all your PCs",
    "Шифруется на этом ПК до отправки: сервер не может прочитать данные":
      "Encrypted on this PC before sending: the server cannot read the data",
    "Вернуться к локальным данным": "Return to local data",
    "При переключении профиля Vantle перезапустится. Локальные задачи и шаблоны можно скопировать после входа.":
      "Vantle restarts when you switch profiles. You can copy local tasks and templates after signing in.",
    "Действие с аккаунтом": "Account action",
    Войти: "Sign in",
    "Создать аккаунт": "Create account",
    "Забыл пароль": "Forgot password",
    "Ключ восстановления": "Recovery key",
    Пароль: "Password",
    "Пароль ещё раз": "Password again",
    "Придумай ключ восстановления": "Make up a recovery key",
    "Ключ ещё раз": "Key again",
    "Код приглашения, например ": "Invite code, e.g. ",
    "Регистрация сейчас закрыта — можно только войти в существующий аккаунт.":
      "Registration is closed for now — you can only sign in to an existing account.",
    "Аккаунт создаётся по коду приглашения — его выдаёт администратор.":
      "An account is created with an invite code — the administrator gives it out.",
    "Пароль — от 10 символов, ключ восстановления — от 16, например фраза из нескольких слов. Запиши ключ и храни отдельно: если забудешь пароль, данные вернёт только он — сервер их прочитать не может.":
      "Password: 10+ characters; recovery key: 16+, for example a phrase of several words. Write the key down and keep it separately: if you forget the password, only the key brings the data back — the server cannot read it.",
    Восстановить: "Recover",
  },
};
