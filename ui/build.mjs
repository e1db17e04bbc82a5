// Bundles the page: one HTML page, the entry script with what the pill needs,
// the chunks the panel loads when first needed (dynamic import()), and one
// style sheet.
// usage: node build.mjs --out <dir> [--embed <embed_assets tool> --cpp <out.cpp>]
import { build } from "esbuild";
import { rolldown } from "rolldown";
import { minify as terse } from "terser";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { englishAtCalls } from "./tools/english.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const arg = (name) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : undefined;
};
const out = arg("--out") ?? join(here, "dist");

rmSync(out, { recursive: true, force: true });
mkdirSync(join(out, "assets"), { recursive: true });

const common = {
  entryPoints: { index: join(here, "src/main.tsx") },
  bundle: true,
  minify: true,
  format: "esm",
  target: ["es2020"],
  legalComments: "none",
  define: { "process.env.NODE_ENV": '"production"' },
  logLevel: "warning",
  charset: "utf8",
};

// One style sheet for the whole page, in the cascade order of the imports:
// a lazily loaded chunk's own sheet would never be linked. So the sheet comes
// from an unsplit build, and the split build drops its CSS imports.
const sheet = await build({ ...common, outdir: join(out, "assets"), write: false });
const cssText = sheet.outputFiles.find((f) => f.path.endsWith(".css"))?.text ?? "";
const noCss = {
  name: "no-css",
  setup(b) {
    b.onResolve({ filter: /\.css$/ }, (a) => ({ path: a.path, namespace: "no-css" }));
    b.onLoad({ filter: /.*/, namespace: "no-css" }, () => ({ contents: "", loader: "js" }));
  },
};

// React ships CommonJS, so every hook call and every JSX element would read
// a property of the module object (`(0,r.jsx)(…)`, `r.useState(…)`). The
// page's own imports go through small ES modules instead, which bind each
// name once and let the minifier shorten the calls.
// React's production runtime exports one function as both `jsx` and `jsxs`,
// so every element calls the same name.
const esmShims = {
  name: "esm-shims",
  setup(b) {
    const names = { react: "react", "react/jsx-runtime": "react/jsx-runtime" };
    b.onResolve({ filter: /^react(\/jsx-runtime)?$/ }, (a) =>
      a.namespace === "esm-shim" || !a.importer.startsWith(join(here, "src"))
        ? undefined
        : { path: a.path, namespace: "esm-shim" },
    );
    b.onLoad({ filter: /.*/, namespace: "esm-shim" }, async (a) => {
      const mod = (await import(names[a.path])).default;
      const keys = Object.keys(mod).filter((k) => /^[A-Za-z_$][\w$]*$/.test(k));
      return {
        contents:
          `import * as m from ${JSON.stringify(a.path)};\n` +
          keys
            .filter((k) => k !== "jsxs")
            .map((k) => `export const ${k} = /* @__PURE__ */ (() => m.${k})();`)
            .join("\n") +
          (keys.includes("jsxs") ? "\nexport { jsx as jsxs };" : ""),
        resolveDir: here,
        loader: "js",
      };
    });
  },
};

// esbuild bundles (with the plugins above) into a staging folder; rolldown
// then bundles those scripts once more. esbuild puts every module that the
// entry and a lazy chunk share into chunks of their own, so the pill waited
// for three scripts; rolldown keeps them in the entry script, which the lazy
// chunks import from. Its minifier (compressor, and names given by how often
// they occur across a whole chunk) also takes a few per cent off what esbuild
// leaves. Together about 2.5 KB Brotli, 1.6 KB of it before the pill draws.
const stage = join(out, ".stage");
// The minifier writes an escaped control character ("\0") as the raw byte;
// the served scripts stay plain text, so such bytes go back to escapes (they
// can only stand inside string, template and regular expression literals).
const escapeControls = {
  name: "escape-controls",
  generateBundle(_, files) {
    for (const f of Object.values(files))
      if (f.type === "chunk")
        f.code = f.code.replace(
          /[\0-\x08\x0b\x0c\x0e-\x1f]/g,
          (ch) => `\\x${ch.charCodeAt(0).toString(16).padStart(2, "0")}`,
        );
  },
};
// Terser over what rolldown's minifier leaves: it inlines and folds more
// (single-use functions and constants, hoisted object properties), about
// 1.2 KB Brotli. Names exported between the chunks stay as they are. It runs
// after the file names are hashed, so its version and options go into them.
const terserOptions = { module: true, ecma: 2020, compress: { passes: 2, ecma: 2020 }, format: { ecma: 2020 } };
const terserId = `terser ${createRequire(import.meta.url)("terser/package.json").version} ${JSON.stringify(terserOptions)}`;
const terser = {
  name: "terser",
  augmentChunkHash: () => terserId,
  async generateBundle(_, files) {
    for (const f of Object.values(files)) if (f.type === "chunk") f.code = (await terse(f.code, terserOptions)).code;
  },
};
const result = await build({
  ...common,
  splitting: true,
  outdir: stage,
  entryNames: "[name]",
  chunkNames: "[name]-[hash]",
  metafile: true,
  plugins: [noCss, esmShims, englishAtCalls(join(here, "src"))],
});
const staged = Object.entries(result.metafile.outputs).find(([, o]) => o.entryPoint?.endsWith("src/main.tsx"));
if (!staged) throw new Error("the bundle has no entry script");
const bundle = await rolldown({
  input: { index: resolve(staged[0]) },
  transform: { target: "es2020" },
  logLevel: "warn",
  // Terser takes a few seconds on purpose.
  checks: { bundlerTimings: false },
});
const written = await bundle.write({
  dir: join(out, "assets"),
  format: "esm",
  minify: { compress: { target: "es2020" }, mangle: true },
  entryFileNames: "[name]-[hash].js",
  // A staged chunk's name already ends in esbuild's hash: keep one hash.
  chunkFileNames: (c) => `${c.name.replace(/-[A-Z0-9]{8}$/, "")}-[hash].js`,
  plugins: [terser, escapeControls],
});
await bundle.close();
rmSync(stage, { recursive: true, force: true });

const style = `assets/index-${createHash("sha256").update(cssText).digest("hex").slice(0, 8).toUpperCase()}.css`;
writeFileSync(join(out, style), cssText);

const scripts = written.output.filter((o) => o.type === "chunk");
const entry = scripts.find((o) => o.isEntry);
if (!entry) throw new Error("the bundle has no entry script");
const script = `assets/${entry.fileName}`;
const chunks = scripts
  .filter((o) => o !== entry)
  .map((o) => `assets/${o.fileName}`)
  .sort();

const html = readFileSync(join(here, "index.html"), "utf8")
  .replace("%SCRIPT%", "/" + script)
  .replace("%STYLE%", "/" + style);
writeFileSync(join(out, "index.html"), html);
// The entry script first, then the style sheet, then the chunks.
const files = ["index.html", script, style, ...chunks];
writeFileSync(join(out, "files.json"), JSON.stringify(files));
// Which chunks the entry script imports statically: what loads before the pill draws.
const first = [script, ...entry.imports.map((i) => `assets/${i}`)];
writeFileSync(join(out, "first.json"), JSON.stringify(first));

const embed = arg("--embed");
const cpp = arg("--cpp");
if (embed && cpp) execFileSync(embed, [cpp, "0", out, ...files], { stdio: "inherit" });
console.log(`page: index.html, ${script}, ${style} and ${chunks.length} chunks`);
