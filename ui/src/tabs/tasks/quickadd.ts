// The quick-add parser: one free-text note to the fields of a new task.
// Russian and English are read side by side; a pure function that never throws.

export interface QuickAddResult {
  text: string;
  project?: string;
  due?: number;
  important: boolean;
  meeting?: { duration: number; remindBefore: number };
  invalidDate?: true;
}

const DAY = 86_400_000;
const WEEK = 7 * DAY;
const DEFAULT_DURATION = 30;
const DEFAULT_LEAD = 10;

// A token stands between whitespace; the working line has a blank at each end.
const B = "(?<=\\s)";
const E = "(?=\\s)";
const rx = (body: string, flags = "iu") => new RegExp(B + body + E, flags);

const NOT_AFTER_AT = "(?<!(?:^|\\s)(?:в|at)\\s+)";
const AMPM = "(?:am|pm|a\\.m\\.|p\\.m\\.)";

const FULL_DATE = rx(
  `${NOT_AFTER_AT}(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4}|\\d{2})(?:\\s+(\\d{1,2}):(\\d{2})(?!\\s*${AMPM}))?`,
);
const IMPORTANT = rx("!+");
const PROJECT = rx("#([\\p{L}\\p{N}_.\\-]+)");
const RU_MIN = "минуты|минуту|минут|мин";
const RU_HOUR = "часов|часа|час|ч";
const EN_MIN = "minutes|minute|mins|min|m";
const EN_HOUR = "hours|hour|hrs|hr|h";
const DURATION_RU = rx(`на\\s+(?:(пол\\s*часа)|(?:(\\d+(?:[.,]\\d+)?)\\s*)?(${RU_MIN}|${RU_HOUR}))`);
const DURATION_EN = rx(`for\\s+(?:(half\\s+an\\s+hour)|(?:(\\d+(?:\\.\\d+)?|an?)\\s*)?(${EN_MIN}|${EN_HOUR}))`);
const LEAD_RU = rx(`за\\s+(\\d+)\\s*(${RU_MIN}|${RU_HOUR})`);
const LEAD_EN = rx(`(\\d+)\\s*(${EN_MIN}|${EN_HOUR})\\s+before`);
const OFFSET_RU = rx(
  "через\\s+(?:(\\d+|пол)\\s*)?(минуты|минуту|минут|мин|часов|часа|час|ч|дней|дня|день|дн|д|неделю|недели|недель|нед)",
);
const OFFSET_EN = rx(
  "in\\s+(\\d+(?:\\.\\d+)?|half\\s+an?|an?)\\s*(minutes|minute|mins|min|hours|hour|hrs|hr|h|days|day|weeks|week)",
);
const SHORT_DATE = rx(`${NOT_AFTER_AT}(\\d{1,2})\\.(\\d{1,2})`);
const MONTH = "(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[a-z]*\\.?";
const ORD = "(\\d{1,2})(?:st|nd|rd|th)?";
const MONTH_DAY = rx(`(?:on\\s+)?${MONTH}\\s+${ORD}`);
const DAY_MONTH = rx(`(?:on\\s+)?${ORD}\\s+${MONTH}`);
const DAY_WORD = rx("(сегодня|today|послезавтра|day\\s+after\\s+tomorrow|завтра|tomorrow)");
const WEEKDAY_WORD = new RegExp(B + "(?:(?:в|во|on|next|this)\\s+)?([\\p{sc=Latin}\\p{sc=Cyrillic}]+)" + E, "giu");
const TIME_12 = rx(`(?:at\\s+)?(\\d{1,2})(?::(\\d{2}))?\\s*${AMPM.replace("(?:", "(")}`);
const TIME_COLON = rx("(?:(?:в|at)\\s+)?(\\d{1,2}):(\\d{2})");
const TIME_DOT_AT = rx("(?:в|at)\\s+((\\d{1,2})[.\\s](\\d{2}))");
const TIME_DOT = rx("(?:(?:в|at)\\s+)?((\\d{1,2})[.\\s](\\d{2}))");
const TIME_HOUR = rx("(?:в|at)\\s+(\\d{1,2})(?:\\s*(утра|дня|вечера|ночи|часов|часа|час|ч|o'clock))?");
const PART_OF_DAY = rx("(?:in\\s+the\\s+)?(утром|днём|днем|вечером|morning|afternoon|evening|tonight|at\\s+noon|noon)");

const MONTHS = ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"];
const WEEKDAYS: Record<string, number> = {};
(
  [
    [1, "пн понедельник mon monday"],
    [2, "вт вторник tue tues tuesday"],
    [3, "ср среду среда wed wednesday"],
    [4, "чт четверг thu thur thurs thursday"],
    [5, "пт пятницу пятница fri friday"],
    [6, "сб субботу суббота sat saturday"],
    [0, "вс воскресенье sun sunday"],
  ] as const
).forEach(([d, names]) => names.split(" ").forEach((n) => (WEEKDAYS[n] = d)));

const PARTS: Record<string, [number, number]> = {
  утром: [9, 0],
  днём: [13, 0],
  днем: [13, 0],
  вечером: [19, 0],
  morning: [9, 0],
  afternoon: [14, 0],
  evening: [19, 0],
  tonight: [20, 0],
  noon: [12, 0],
};

const MEETING_PREFIXES = ["встреч", "созвон", "звонк", "совещани", "митинг", "планёрк", "планерк", "meet"];
const MEETING_WORDS = new Set(["звонок", "call", "sync", "stand-up", "standup", "demo", "interview"]);

function midnight(ms: number): Date {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d;
}

function addDays(d: Date, n: number): Date {
  const x = new Date(d.getTime());
  x.setDate(x.getDate() + n);
  return x;
}

// The local midnight of an existing date, or null.
function calendarDate(y: number, m: number, d: number): Date | null {
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > 31) return null;
  const x = new Date(2000, m - 1, d);
  x.setFullYear(y);
  x.setHours(0, 0, 0, 0);
  return x.getFullYear() === y && x.getMonth() === m - 1 && x.getDate() === d ? x : null;
}

// Without a year: this year or one of the next 8, the first not before today.
function dateNoYear(m: number, d: number, today: Date): Date | null {
  for (let y = today.getFullYear(); y <= today.getFullYear() + 8; y++) {
    const x = calendarDate(y, m, d);
    if (x && x.getTime() >= today.getTime()) return x;
  }
  return null;
}

const num = (s: string) => Number(s.replace(",", "."));

function isMeetingWord(w: string): boolean {
  const lw = w.toLowerCase();
  return MEETING_WORDS.has(lw) || MEETING_PREFIXES.some((p) => lw.startsWith(p));
}

export function parseQuickAdd(
  text: string,
  projectNames: readonly string[] = [],
  now: number | Date = Date.now(),
  dayContext?: number | null,
): QuickAddResult {
  const nowMs = typeof now === "number" ? now : now.getTime();
  const input = text.replace(/\r\n?/g, "\n").trim();
  const br = input.indexOf("\n");
  const title = br < 0 ? input : input.slice(0, br);
  const details = br < 0 ? "" : input.slice(br + 1);
  const today = midnight(nowMs);
  const hasContext = dayContext !== undefined && dayContext !== null && Number.isFinite(dayContext);

  let line = ` ${title} `;
  let invalidDate = false;
  let invalidTime = false;
  let important = false;
  let project: string | undefined;
  let date: Date | null = null;
  let time: [number, number] | null = null;
  let duration: number | null = null;
  let lead: number | null = null;
  let offset: number | null = null;
  let todaySaid = false;
  let maybeTime: string | null = null;

  const remove = (m: RegExpExecArray) => {
    line = line.replace(m[0], " ");
  };
  const clock = (h: number, min: number): boolean => {
    if (h > 23 || min > 59) {
      invalidTime = true;
      return false;
    }
    time = [h, min];
    return true;
  };

  // 1. full date
  const full = FULL_DATE.exec(line);
  const fullCase = full !== null;
  if (full) {
    let y = Number(full[3]);
    if (full[3].length === 2) y += 2000;
    const d = calendarDate(y, Number(full[2]), Number(full[1]));
    if (!d) invalidDate = true;
    else {
      date = d;
      if (full[4] === undefined || clock(Number(full[4]), Number(full[5]))) remove(full);
      else date = null;
    }
  }

  // 2. importance
  const imp = IMPORTANT.exec(line);
  if (imp) {
    important = true;
    remove(imp);
  }

  // 3. project
  const pm = PROJECT.exec(line);
  if (pm) {
    const tok = pm[1];
    const low = tok.toLowerCase();
    project =
      projectNames.find((n) => n.toLowerCase() === low) ??
      projectNames.find((n) => n.toLowerCase().startsWith(low)) ??
      tok;
    remove(pm);
  }

  // 4. duration
  const dr = DURATION_RU.exec(line);
  if (dr) {
    if (dr[1]) duration = 30;
    else {
      const n = dr[2] ? num(dr[2]) : 1;
      duration = /^мин/i.test(dr[3]) ? n : Math.round(n * 60);
    }
    remove(dr);
  } else {
    const de = DURATION_EN.exec(line);
    if (de) {
      if (de[1]) duration = 30;
      else {
        const n = !de[2] || /^an?$/i.test(de[2]) ? 1 : num(de[2]);
        duration = /^m/i.test(de[3]) ? n : Math.round(n * 60);
      }
      remove(de);
    }
  }

  // 5. reminder lead
  const lr = LEAD_RU.exec(line) ?? LEAD_EN.exec(line);
  if (lr) {
    const n = Number(lr[1]);
    lead = /^(мин|m)/i.test(lr[2]) ? n : n * 60;
    remove(lr);
  }

  if (!fullCase) {
    // 6. relative offset
    const or = OFFSET_RU.exec(line);
    if (or) {
      const n = or[1] === undefined ? 1 : or[1].toLowerCase() === "пол" ? 0.5 : Number(or[1]);
      const u = or[2].toLowerCase();
      const unit = u.startsWith("мин") ? 60_000 : u.startsWith("ч") ? 3_600_000 : u.startsWith("нед") ? WEEK : DAY;
      offset = n * unit;
      remove(or);
    } else {
      const oe = OFFSET_EN.exec(line);
      if (oe) {
        const a = oe[1].toLowerCase();
        const n = a.startsWith("half") ? 0.5 : /^an?$/.test(a) ? 1 : Number(a);
        const u = oe[2].toLowerCase();
        const unit = u.startsWith("min") ? 60_000 : u.startsWith("h") ? 3_600_000 : u.startsWith("w") ? WEEK : DAY;
        offset = n * unit;
        remove(oe);
      }
    }

    // 7. short date
    const sd = SHORT_DATE.exec(line);
    if (sd) {
      const d = dateNoYear(Number(sd[2]), Number(sd[1]), today);
      if (d) {
        date = d;
        remove(sd);
      } else {
        invalidDate = true;
        const mo = Number(sd[2]);
        if (sd[2].length === 2 && mo >= 13 && mo <= 59 && Number(sd[1]) <= 23) maybeTime = sd[0];
      }
    }

    // 8. English month names
    if (!date) {
      for (const [re, mi, di] of [
        [MONTH_DAY, 1, 2],
        [DAY_MONTH, 2, 1],
      ] as const) {
        const mm = re.exec(line);
        if (!mm) continue;
        const d = dateNoYear(MONTHS.indexOf(mm[mi].toLowerCase()) + 1, Number(mm[di]), today);
        if (!d) {
          invalidDate = true;
          continue;
        }
        date = d;
        remove(mm);
        break;
      }
    }

    // 9. day words
    const dw = DAY_WORD.exec(line);
    if (dw) {
      const w = dw[1].toLowerCase().replace(/\s+/g, " ");
      const n = w === "сегодня" || w === "today" ? 0 : w === "завтра" || w === "tomorrow" ? 1 : 2;
      if (n === 0) todaySaid = true;
      date = addDays(today, n);
      remove(dw);
    }

    // 10. weekday
    if (!date) {
      WEEKDAY_WORD.lastIndex = 0;
      for (let m = WEEKDAY_WORD.exec(line); m; m = WEEKDAY_WORD.exec(line)) {
        const wd = WEEKDAYS[m[1].toLowerCase()];
        if (wd === undefined) continue;
        const ahead = (wd - today.getDay() + 7) % 7 || 7;
        date = addDays(today, ahead);
        remove(m);
        break;
      }
    }
  }

  // 11. time
  const timeKnown = () => time !== null;
  if (!timeKnown()) {
    const a = TIME_12.exec(line);
    if (a) {
      const h = Number(a[1]);
      const mi = a[2] ? Number(a[2]) : 0;
      if (h < 1 || h > 12) invalidTime = true;
      else {
        const pm = a[3].toLowerCase().startsWith("p");
        const h24 = pm ? (h === 12 ? 12 : h + 12) : h === 12 ? 0 : h;
        if (clock(h24, mi)) remove(a);
      }
    }
  }
  if (!timeKnown()) {
    const b = TIME_COLON.exec(line);
    if (b && clock(Number(b[1]), Number(b[2]))) remove(b);
  }
  if (!timeKnown()) {
    const c = (date || hasContext ? TIME_DOT : TIME_DOT_AT).exec(line);
    if (c && clock(Number(c[2]), Number(c[3]))) {
      if (maybeTime !== null && c[1] === maybeTime) invalidDate = false;
      remove(c);
    }
  }
  if (!timeKnown()) {
    const d = TIME_HOUR.exec(line);
    if (d && (d[2] !== undefined || date || hasContext)) {
      let h = Number(d[1]);
      const w = d[2]?.toLowerCase();
      if ((w === "вечера" || w === "дня") && h < 12) h += 12;
      if (w === "ночи" && h === 12) h = 0;
      if (clock(h, 0)) remove(d);
    }
  }
  const pd = PART_OF_DAY.exec(line);
  if (pd && !timeKnown()) {
    const w = pd[1].toLowerCase().replace(/^at\s+/, "");
    time = PARTS[w];
    if (w === "tonight" && !date) date = today;
    remove(pd);
  }

  const result: QuickAddResult = { text: "", important };
  if (project !== undefined) result.project = project;
  if (invalidDate || invalidTime) return { ...result, text: input, invalidDate: true };

  // due
  let due: number | undefined;
  if (offset !== null) due = nowMs + offset;
  else if (date || time || hasContext) {
    const day = date ?? (hasContext ? midnight(dayContext as number) : today);
    const [h, mi] = (time as [number, number] | null) ?? [9, 0];
    const at = new Date(day.getTime());
    at.setHours(h, mi, 0, 0);
    if (at.getTime() <= nowMs) {
      if (!date && !hasContext) {
        at.setDate(at.getDate() + 1);
        at.setHours(h, mi, 0, 0);
      } else if (!time && todaySaid) {
        const next = new Date(nowMs);
        next.setHours(next.getHours() + 1, 0, 0, 0);
        at.setTime(next.getTime());
      }
    }
    due = at.getTime();
  }
  if (due !== undefined && !Number.isFinite(new Date(due).getTime()))
    return { ...result, text: input, invalidDate: true };

  const rest = line.replace(/\s+/g, " ").trim();
  result.text = details ? (rest ? rest + "\n" + details : details) : rest;
  if (due !== undefined) result.due = due;
  const meeting = duration !== null || rest.split(/[^\p{L}\p{N}\-]+/u).some((w) => w !== "" && isMeetingWord(w));
  if (meeting) result.meeting = { duration: duration ?? DEFAULT_DURATION, remindBefore: lead ?? DEFAULT_LEAD };
  return result;
}
