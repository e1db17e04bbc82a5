// What a dictated text asks for, by its first word(s): a task, a meeting, a
// question to the AI, a letter, or plain text.
export type VoiceKind = "task" | "meeting" | "ask" | "letter" | "text";

export interface VoiceRoute {
  kind: VoiceKind;
  rest: string; // the text after the command (a meeting keeps its command word)
}

// One or more blanks, commas, full stops, colons, em dashes and hyphens.
const SEP = "[\\s,.:\\u2014-]+";
const TASK = new RegExp(
  `^(?:задача|напомнить|напоминание|напомни|task|todo|to-do|reminder|remind\\s+me(?:\\s+to)?)(?:${SEP}|$)`,
  "iu",
);
const MEETING = new RegExp(`^(?:встреча|созвон|совещание|звонок|meeting|call|sync)(?:${SEP}|$)`, "iu");
const ASK = new RegExp(`^(?:спроси|вопрос|ask|question)(?:${SEP}|$)`, "iu");
const LETTER = new RegExp(
  `^(?:(?:(?:напиши|оформи)\\s+)?письмо|(?:write\\s+(?:(?:a|an)\\s+)?)?(?:letter|email|e-mail))(?:${SEP}|$)`,
  "iu",
);

export function routeVoiceText(text: string): VoiceRoute {
  const tx = text.trim();
  const rest = (re: RegExp) => tx.slice((re.exec(tx) as RegExpExecArray)[0].length).trim();
  if (TASK.test(tx)) return { kind: "task", rest: rest(TASK) };
  if (MEETING.test(tx)) return { kind: "meeting", rest: tx };
  if (ASK.test(tx)) return { kind: "ask", rest: rest(ASK) };
  if (LETTER.test(tx)) return { kind: "letter", rest: rest(LETTER) };
  return { kind: "text", rest: tx };
}

// The value of a field after inserting dictated text at its selection, with
// a blank before it when it would run into a word.
export function insertAt(value: string, start: number, end: number, text: string): { value: string; caret: number } {
  const before = value.slice(0, start);
  const blank = before.length > 0 && !/\s$/u.test(before) ? " " : "";
  const next = before + blank + text + value.slice(end);
  return { value: next, caret: before.length + blank.length + text.length };
}
