// Bundles the front end into one folder that the native build packs into the
// executable:
//   node build.mjs --out <dir>
// <dir> receives index.html, assets/app.js, assets/app.css, the lazily loaded
// chunks (ECharts) and the static files of public/. Nothing in the output
// reaches outside the application's own origin.
import * as esbuild from "esbuild";
import { cpSync, mkdirSync, rmSync, writeFileSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

function argument(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

const out = resolve(argument("--out", join(here, "dist")));
const stamp = argument("--stamp", "");
const meta = argument("--meta", "");

rmSync(out, { recursive: true, force: true });
mkdirSync(join(out, "assets"), { recursive: true });

const result = await esbuild.build({
  entryPoints: { app: join(here, "src/app/main.tsx") },
  outdir: join(out, "assets"),
  bundle: true,
  splitting: true,
  format: "esm",
  target: ["es2020"],
  minify: true,
  sourcemap: false,
  legalComments: "none",
  charset: "utf8",
  jsx: "automatic",
  jsxImportSource: "preact",
  chunkNames: "[name]-[hash]",
  metafile: true,
  logLevel: "warning",
  define: { "process.env.NODE_ENV": '"production"' },
});

// The page carries no inline script: the policy admits scripts of the own
// origin only.
cpSync(join(here, "public"), out, { recursive: true });
const page = readFileSync(join(here, "index.html"), "utf8");
writeFileSync(join(out, "index.html"), page);
if (meta) writeFileSync(meta, JSON.stringify(result.metafile));
if (stamp) writeFileSync(stamp, new Date().toISOString() + "\n");
