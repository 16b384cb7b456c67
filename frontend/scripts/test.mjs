// Runs the front end's source checks, then its unit tests. The checks (type
// check, linter, formatter, the import rules of scripts/imports.mjs) fail
// the run on any finding; with a name filter
// they are skipped, for a quick run of some tests. esbuild compiles
// tests/*.test.ts(x) for Node (the packages stay external and resolve from
// node_modules), then Node's test runner runs them.
//   node scripts/test.mjs [name-filter]
import * as esbuild from "esbuild";
import { spawnSync } from "node:child_process";
import { readdirSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { importFindings } from "./imports.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const filter = process.argv[2] || "";

const checks = [
  ["type check", "node_modules/typescript/bin/tsc", ["--noEmit", "-p", "."]],
  ["lint", "node_modules/eslint/bin/eslint.js", ["--max-warnings", "0", "."]],
  ["format", "node_modules/prettier/bin/prettier.cjs", ["--check", "--log-level", "warn", "."]],
];
if (filter === "") {
  for (const [name, tool, args] of checks) {
    const run = spawnSync(process.execPath, [join(root, tool), ...args], {
      cwd: root,
      stdio: "inherit",
    });
    if (run.status !== 0) {
      console.error(`front end ${name} failed`);
      process.exit(1);
    }
  }
  const findings = importFindings(join(root, "src"));
  for (const finding of findings) console.error(finding);
  if (findings.length > 0) {
    console.error("front end import rules failed");
    process.exit(1);
  }
}
const sources = readdirSync(join(root, "tests"))
  .filter((f) => /\.test\.tsx?$/.test(f) && f.includes(filter))
  .map((f) => join(root, "tests", f));
if (sources.length === 0) {
  console.error("no test files match " + JSON.stringify(filter));
  process.exit(1);
}
// Inside node_modules so that the compiled tests find the packages.
const out = join(root, "node_modules", ".kelo-tests");
rmSync(out, { recursive: true, force: true });
await esbuild.build({
  entryPoints: sources,
  outdir: out,
  outExtension: { ".js": ".mjs" },
  bundle: true,
  packages: "external",
  platform: "node",
  format: "esm",
  target: "node18",
  jsx: "automatic",
  jsxImportSource: "preact",
  logLevel: "warning",
});
const files = readdirSync(out)
  .filter((f) => f.endsWith(".test.mjs"))
  .map((f) => join(out, f));
// The compiled tests run from node_modules, which may be a link to another
// checkout's: they find this one's sources through KELO_FRONTEND_ROOT.
const run = spawnSync(process.execPath, ["--test", ...files], {
  stdio: "inherit",
  env: { ...process.env, KELO_FRONTEND_ROOT: root },
});
process.exit(run.status === null ? 1 : run.status);
