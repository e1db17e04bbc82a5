// Fuzzy matching for the search field.
export interface Match {
  score: number;
  positions: number[];
}

const BOUNDARY = new Set([" ", "\t", "\\", "/", "-", "_", "."]);

export function fuzzyMatch(query: string, text: string): Match | null {
  if (query === "") return { score: 0, positions: [] };
  // Lower-case per character so positions stay those of the unchanged text.
  const q = [...query].map((c) => c.toLowerCase());
  const positions: number[] = [];
  let qi = 0;
  let score = 0;
  let prev = -2;
  for (let i = 0; i < text.length && qi < q.length; i++) {
    if (text[i].toLowerCase() !== q[qi]) continue;
    score += i === prev + 1 ? 3 : 1;
    if (i === 0 || BOUNDARY.has(text[i - 1])) score += 2;
    positions.push(i);
    prev = i;
    qi++;
  }
  return qi === q.length ? { score, positions } : null;
}

// Splits a text into runs of marked and plain characters.
export function highlightRuns(text: string, match: Match | null): { text: string; hit: boolean }[] {
  if (!match || match.positions.length === 0) return [{ text, hit: false }];
  const hits = new Set(match.positions);
  const runs: { text: string; hit: boolean }[] = [];
  for (let i = 0; i < text.length; i++) {
    const hit = hits.has(i);
    const last = runs[runs.length - 1];
    if (last && last.hit === hit) last.text += text[i];
    else runs.push({ text: text[i], hit });
  }
  return runs;
}

// Rows of a list that match q by a primary field (bonus) or else a secondary
// one; with q they are ordered by score, highest first, ties in list order.
export function rankRows<T>(
  rows: T[],
  q: string,
  primary: (row: T) => string,
  secondary: (row: T) => string,
  bonus = 5,
): { row: T; match: Match | null; on: "primary" | "secondary" }[] {
  if (q === "") return rows.map((row) => ({ row, match: null, on: "primary" as const }));
  const out: { row: T; match: Match; on: "primary" | "secondary"; score: number; i: number }[] = [];
  rows.forEach((row, i) => {
    const p = fuzzyMatch(q, primary(row));
    if (p) {
      out.push({ row, match: p, on: "primary", score: p.score + bonus, i });
      return;
    }
    const s = fuzzyMatch(q, secondary(row));
    if (s) out.push({ row, match: s, on: "secondary", score: s.score, i });
  });
  out.sort((a, b) => b.score - a.score || a.i - b.i);
  return out.map(({ row, match, on }) => ({ row, match, on }));
}
