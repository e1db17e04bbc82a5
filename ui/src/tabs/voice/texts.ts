// English for the voice texts.
export const VOICE_TEXTS: Readonly<Record<string, string>> = {
  Голос: "Voice",
  "Слушаю…": "Listening…",
  "Отпусти клавишу, когда закончишь": "Release the key when you are done",
  "Распознаю…": "Recognizing…",
  "Нажми, чтобы закончить": "Click to finish",
  "Голос: нажми и говори — текст, «задача …», «спроси …», «письмо …»":
    "Voice: click and speak — text, “task …”, “ask …”, “letter …”",
  "Микрофон не найден — подключи микрофон или гарнитуру и нажми ещё раз.":
    "No microphone found — connect a microphone or headset and press again.",
  "Облачное распознавание не настроено: нужен ключ сервиса.":
    "Cloud recognition is not set up: a service key is needed.",
  "Голосовой ввод ещё не настроен. Vantle скачает модель распознавания (60 МБ, один раз), замерит скорость этого ПК и включит голос. Звук никуда не уходит.":
    "Voice input is not set up yet. Vantle will download a speech model (60 MB, once), measure this PC’s speed and turn voice on. Audio never leaves your PC.",
  Настроить: "Set up",
  "В настройки": "Open settings",
  Закрыть: "Close",
  "Скачиваю модель…": "Downloading the model…",
  "Скачиваю модель… {p}%": "Downloading the model… {p}%",
  "Замеряю скорость этого ПК…": "Measuring this PC’s speed…",
  "Готово: распознаёт 5 секунд речи за {s} с. Нажми микрофон и говори, ещё раз — закончить.":
    "Done: 5 seconds of speech take {s} s to recognize. Press the microphone and speak, press again to finish.",
  "Для писем точнее модель {m} — её можно скачать в настройках.":
    "The {m} model is more accurate for letters — you can download it in settings.",
  "Задача без срока": "Task without a due date",
  "Оформляю письмо…": "Writing the letter…",
  "ИИ недоступен — вставляю как есть": "AI is unavailable — pasting as is",
  "Письмо вставлено": "Letter pasted",
  Вставлено: "Pasted",
  "Оформи надиктованный текст как вежливое деловое письмо на русском: приветствие, суть, завершение. ":
    "Turn the dictated text into a polite business letter in English: greeting, main point, closing. ",
  "Ничего не выдумывай — только то, что сказано. Без темы письма, без пояснений — только текст письма.":
    "Do not invent anything — only what was said. No subject line, no explanations — just the letter text.",
  "Голосовой ввод": "Voice input",
  "Держи клавишу и говори — текст вставится туда, где работаешь. Команды: «задача …», «встреча …», «спроси …», «письмо …»":
    "Hold the key and speak — the text is pasted where you work. Commands: “task …”, “meeting …”, “ask …”, “letter …”",
  "Держать, чтобы говорить": "Hold to talk",
  "Или зажми кнопку микрофона в Vantle": "Or press the microphone button in the vantle",
  Распознавание: "Recognition",
  "На этом ПК, без интернета: звук никуда не уходит": "On this PC, offline: audio never leaves it",
  "На этом ПК": "On this PC",
  "Облако по ключу": "Cloud with a key",
  "Язык речи": "Speech language",
  "Как интерфейс": "Same as interface",
  Русский: "Russian",
  Английский: "English",
  Определять: "Detect",
  советую: "recommended",
  "{n} МБ": "{n} MB",
  "{s} с на 5 с речи": "{s} s per 5 s of speech",
  " · скачана": " · downloaded",
  Выбрать: "Choose",
  "Удалить модель": "Delete model",
  Скачать: "Download",
  "Процессор: {n} потоков": "CPU: {n} threads",
  ", без AVX2": ", no AVX2",
  "память {n} ГБ": "memory {n} GB",
  "Замеряю…": "Measuring…",
  "Проверить ПК": "Check this PC",
  "base: {s} с на 5 секунд речи. Советую: {m}": "base: {s} s per 5 seconds of speech. Recommended: {m}",
  "Облачный провайдер": "Cloud provider",
  Другой: "Other",
  Модель: "Model",
  "Ключ сохранён · введи новый, чтобы заменить": "Key saved · enter a new one to replace it",
  "API-ключ": "API key",
  "Удалить ключ": "Delete key",
  "Сохранить ключ": "Save key",
  "Быстро и дёшево. Ключ — в консоли Groq: console.groq.com/keys":
    "Fast and cheap. Get a key in the Groq console: console.groq.com/keys",
  "Ключ — в консоли OpenAI: platform.openai.com/api-keys":
    "Get a key in the OpenAI console: platform.openai.com/api-keys",
  "Любой сервис с OpenAI-совместимым /audio/transcriptions":
    "Any service with an OpenAI-compatible /audio/transcriptions",
};
