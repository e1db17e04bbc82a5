// Moves the tabs' English texts from their tables to the calls that show
// them: `t("Сохранить")` becomes `t("Сохранить", "Save")` and the table loses
// the entry, so the bundle no longer carries each Russian text twice. Only
// texts every use of which is such a call move; a text also used any other
// way (a constant, a comparison, a computed key) keeps its table entry. The
// shared dictionary (`i18n/dict.ts`) stays as it is: it wins over the tabs'
// tables at run time, so its texts never move, and a tab's copy of one of
// its entries with the same English is dropped.
import { readdirSync, readFileSync } from "node:fs";
import ts from "typescript";

const SHARED = "i18n/dict.ts";

// A table is the value of a module's `texts` or a constant named …TEXTS or
// DICT…; its entries are the properties with a literal key and a literal value.
function isTable(obj) {
  const p = obj.parent;
  if (ts.isPropertyAssignment(p) && p.initializer === obj) return ts.isIdentifier(p.name) && p.name.text === "texts";
  if (ts.isVariableDeclaration(p) && p.initializer === obj && ts.isIdentifier(p.name))
    return /^DICT(_\w+)?$|TEXTS$/.test(p.name.text);
  return false;
}

const isLiteral = (n) => ts.isStringLiteral(n) || ts.isNoSubstitutionTemplateLiteral(n);

function keyOf(prop) {
  if (!ts.isPropertyAssignment(prop) || !isLiteral(prop.initializer)) return null;
  const n = prop.name;
  return ts.isStringLiteral(n) || ts.isIdentifier(n) ? n.text : null;
}

// The names a file gives the translating function `t` of i18n/i18n.
function translators(sf) {
  const out = new Set();
  for (const st of sf.statements) {
    if (!ts.isImportDeclaration(st) || !/\/i18n\/i18n$|^\.\/i18n$/.test(st.moduleSpecifier.text)) continue;
    const b = st.importClause?.namedBindings;
    if (b && ts.isNamedImports(b))
      for (const el of b.elements) if ((el.propertyName ?? el.name).text === "t") out.add(el.name.text);
  }
  return out;
}

const isCall = (lit, names) => {
  const c = lit.parent;
  return (
    ts.isCallExpression(c) &&
    c.arguments[0] === lit &&
    ts.isIdentifier(c.expression) &&
    names.has(c.expression.text) &&
    c.arguments.length <= 2
  );
};

function parse(file, text) {
  const kind = file.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  return ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, kind);
}

function walk(node, visit) {
  visit(node);
  ts.forEachChild(node, (n) => walk(n, visit));
}

// Reads the page's sources ({file → text}, paths relative to src/) and
// returns what the build changes: for each file, the edits to make.
export function plan(sources) {
  const shared = new Map(); // the shared dictionary: Russian → English
  const found = new Set(); // every table's texts
  const entries = new Map(); // Russian → [{ file, prop, en }]
  const calls = new Map(); // Russian → [{ file, lit }]
  const other = new Set(); // Russian texts used some other way
  const parsed = new Map();
  for (const [file, text] of Object.entries(sources)) {
    const sf = parse(file, text);
    parsed.set(file, sf);
    const names = translators(sf);
    const tableProps = new Set();
    walk(sf, (n) => {
      if (!ts.isObjectLiteralExpression(n) || !isTable(n)) return;
      for (const prop of n.properties) {
        const key = keyOf(prop);
        if (key === null) continue;
        tableProps.add(prop.name);
        found.add(key);
        if (file === SHARED) shared.set(key, prop.initializer.text);
        else {
          if (!entries.has(key)) entries.set(key, []);
          entries.get(key).push({ file, prop, en: prop.initializer.text });
        }
      }
    });
    walk(sf, (n) => {
      if (tableProps.has(n) || !(isLiteral(n) || ts.isIdentifier(n) || ts.isJsxText(n))) return;
      const text = ts.isJsxText(n) ? n.text.trim() : n.text;
      if (isLiteral(n) && isCall(n, names)) {
        if (!calls.has(text)) calls.set(text, []);
        calls.get(text).push({ file, lit: n });
      } else other.add(text);
    });
  }

  const edits = new Map(); // file → [{ from, to, text }]
  const edit = (file, e) => {
    if (!edits.has(file)) edits.set(file, []);
    edits.get(file).push(e);
  };
  const drop = (list) => {
    for (const { file, prop } of list) {
      const sf = parsed.get(file);
      const text = sources[file];
      let to = prop.end;
      while (/\s/.test(text[to])) to++;
      if (text[to] === ",") to++;
      edit(file, { from: prop.getStart(sf), to, text: "" });
    }
  };
  const moved = {};
  const shadowed = [];
  for (const [key, list] of entries) {
    const used = calls.get(key);
    const en = list[0].en;
    if (list.some((e) => e.en !== en)) continue;
    if (shared.has(key)) {
      // The shared dictionary, loaded before an English page draws, says the
      // same: the tab's copy would never be read.
      if (shared.get(key) === en) {
        shadowed.push(key);
        drop(list);
      }
      continue;
    }
    if (other.has(key) || !used) continue;
    moved[key] = en;
    for (const { file, lit } of used) {
      // t(text) → t(text, en); t(text, values) → t(text, en, values)
      edit(file, { from: lit.end, to: lit.end, text: ", " + JSON.stringify(en) });
    }
    drop(list);
  }
  return { edits, moved, shadowed, found };
}

export function apply(text, list) {
  let out = text;
  for (const e of [...(list ?? [])].sort((a, b) => b.from - a.from))
    out = out.slice(0, e.from) + e.text + out.slice(e.to);
  return out;
}

// Every script under `src`, by its path there.
export function readSources(src) {
  const sources = {};
  for (const f of readdirSync(src, { recursive: true }))
    if (/\.tsx?$/.test(f)) sources[f] = readFileSync(`${src}/${f}`, "utf8");
  return sources;
}

// The esbuild plugin: plans once over every script under `src`, then serves
// the changed files.
export function englishAtCalls(src) {
  const sources = readSources(src);
  const { edits } = plan(sources);
  return {
    name: "english-at-calls",
    setup(b) {
      b.onLoad({ filter: /\.tsx?$/ }, (a) => {
        if (!a.path.startsWith(src + "/")) return undefined;
        const file = a.path.slice(src.length + 1);
        if (!edits.has(file)) return undefined;
        return { contents: apply(sources[file], edits.get(file)), loader: file.endsWith(".tsx") ? "tsx" : "ts" };
      });
    },
  };
}
