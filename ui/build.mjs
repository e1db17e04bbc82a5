// Bundles the page: one HTML page, the entry script with what the pill needs,
// the chunks the panel loads when first needed (dynamic import()), and one
// style sheet.
// usage: node build.mjs --out <dir> [--embed <embed_assets tool> --cpp <out.cpp>]
import { build } from "esbuild";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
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
          keys.map((k) => `export const ${k} = /* @__PURE__ */ (() => m.${k})();`).join("\n"),
        resolveDir: here,
        loader: "js",
      };
    });
  },
};

const result = await build({
  ...common,
  splitting: true,
  outdir: join(out, "assets"),
  entryNames: "[name]-[hash]",
  chunkNames: "[name]-[hash]",
  metafile: true,
  plugins: [noCss, esmShims, englishAtCalls(join(here, "src"))],
});

const style = `assets/index-${createHash("sha256").update(cssText).digest("hex").slice(0, 8).toUpperCase()}.css`;
writeFileSync(join(out, style), cssText);

const outputs = Object.entries(result.metafile.outputs);
const entry = outputs.find(([, o]) => o.entryPoint?.endsWith("src/main.tsx"));
if (!entry) throw new Error("the bundle has no entry script");
const script = relative(out, entry[0]);
const chunks = outputs
  .map(([p]) => relative(out, p))
  .filter((p) => p.endsWith(".js") && p !== script)
  .sort();

const html = readFileSync(join(here, "index.html"), "utf8")
  .replace("%SCRIPT%", "/" + script)
  .replace("%STYLE%", "/" + style);
writeFileSync(join(out, "index.html"), html);
// The entry script first, then the style sheet, then the chunks.
const files = ["index.html", script, style, ...chunks];
writeFileSync(join(out, "files.json"), JSON.stringify(files));
// Which chunks the entry script imports statically: what loads before the pill draws.
const first = [
  script,
  ...entry[1].imports.filter((i) => i.kind === "import-statement").map((i) => relative(out, i.path)),
];
writeFileSync(join(out, "first.json"), JSON.stringify(first));

const embed = arg("--embed");
const cpp = arg("--cpp");
if (embed && cpp) execFileSync(embed, [cpp, "0", out, ...files], { stdio: "inherit" });
console.log(`page: index.html, ${script}, ${style} and ${chunks.length} chunks`);
