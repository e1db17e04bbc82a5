// Bundles the page into one HTML page, one script and one style sheet.
// usage: node build.mjs --out <dir> [--embed <embed_assets tool> --cpp <out.cpp>]
import { build } from "esbuild";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { basename, dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const arg = (name) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : undefined;
};
const out = arg("--out") ?? join(here, "dist");

rmSync(out, { recursive: true, force: true });
mkdirSync(join(out, "assets"), { recursive: true });

const result = await build({
  entryPoints: { index: join(here, "src/main.tsx") },
  bundle: true,
  minify: true,
  format: "esm",
  target: ["es2020"],
  outdir: join(out, "assets"),
  entryNames: "[name]-[hash]",
  metafile: true,
  legalComments: "none",
  define: { "process.env.NODE_ENV": '"production"' },
  logLevel: "warning",
});

const outputs = Object.keys(result.metafile.outputs).map((p) => relative(out, p));
const script = outputs.find((p) => p.endsWith(".js"));
const style = outputs.find((p) => p.endsWith(".css"));
if (!script || !style) throw new Error(`bundle is missing a script or style sheet: ${outputs}`);

const html = readFileSync(join(here, "index.html"), "utf8")
  .replace("%SCRIPT%", "/" + script)
  .replace("%STYLE%", "/" + style);
writeFileSync(join(out, "index.html"), html);
writeFileSync(join(out, "files.json"), JSON.stringify(["index.html", script, style]));

const embed = arg("--embed");
const cpp = arg("--cpp");
if (embed && cpp) {
  execFileSync(embed, [cpp, "0", out, "index.html", script, style], { stdio: "inherit" });
}
console.log(`page: ${["index.html", script, style].map((f) => basename(f)).join(", ")}`);
