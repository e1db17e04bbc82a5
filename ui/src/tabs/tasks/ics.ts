// A meeting as an iCalendar invitation.
import type { Task } from "../../ipc/types";

const pad = (n: number, w = 2) => String(n).padStart(w, "0");

export function icsStamp(ms: number): string {
  const d = new Date(ms);
  return (
    pad(d.getUTCFullYear(), 4) +
    pad(d.getUTCMonth() + 1) +
    pad(d.getUTCDate()) +
    "T" +
    pad(d.getUTCHours()) +
    pad(d.getUTCMinutes()) +
    pad(d.getUTCSeconds()) +
    "Z"
  );
}

// Text values: a carriage return is a line break too, so a synced text can
// never start a property line of its own.
export function icsEscape(s: string): string {
  return s
    .replace(/\\/g, "\\\\")
    .replace(/[,;]/g, (c) => "\\" + c)
    .replace(/\r\n|\r|\n/g, "\\n");
}

const encoder = new TextEncoder();

// Lines longer than 75 octets continue on lines that start with one blank,
// never splitting a character.
export function icsFold(line: string): string {
  if (encoder.encode(line).length <= 75) return line;
  const parts: string[] = [];
  let cur = "";
  let size = 0;
  let limit = 75;
  for (const ch of line) {
    const n = encoder.encode(ch).length;
    if (size + n > limit) {
      parts.push(cur);
      cur = "";
      size = 0;
      limit = 74;
    }
    cur += ch;
    size += n;
  }
  parts.push(cur);
  return parts.join("\r\n ");
}

export function buildMeetingIcs(task: Task, now = Date.now()): string {
  const start = task.due ?? now;
  const end = start + (task.duration ?? 30) * 60_000;
  const text = icsEscape(task.text);
  const lines = [
    "BEGIN:VCALENDAR",
    "VERSION:2.0",
    "PRODID:-//Vantle//Meetings//RU",
    "METHOD:PUBLISH",
    "BEGIN:VEVENT",
    `UID:${task.id}@vantle`,
    `DTSTAMP:${icsStamp(now)}`,
    `DTSTART:${icsStamp(start)}`,
    `DTEND:${icsStamp(end)}`,
    `SUMMARY:${text}`,
    ...(task.project ? [`CATEGORIES:${icsEscape(task.project)}`] : []),
    "BEGIN:VALARM",
    `TRIGGER:-PT${task.remindBefore ?? 10}M`,
    "ACTION:DISPLAY",
    `DESCRIPTION:${text}`,
    "END:VALARM",
    "END:VEVENT",
    "END:VCALENDAR",
  ];
  return lines.map(icsFold).join("\r\n") + "\r\n";
}
