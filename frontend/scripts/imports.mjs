// The page's import rules, over every module under src/. Type-only imports
// count like the others: a circle of types still ties its modules together.
//   - No import circle: no module reaches itself through its imports.
//   - app/native/ is a leaf: its modules import only each other (they are
//     written from the native declarations and depend on nothing of the page).
// scripts/test.mjs checks src/ with importFindings(); the tests call it on
// small trees of their own.
import ts from "typescript";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";

const SOURCE = /\.(ts|tsx|mts)$/;
const LEAF = join("app", "native");

function modules(dir) {
  const out = [];
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...modules(path));
    else if (SOURCE.test(name) && !name.endsWith(".d.ts")) out.push(path);
  }
  return out;
}

function isFile(path) {
  return existsSync(path) && statSync(path).isFile();
}

// The module a relative specifier names, as the bundler resolves it; none
// for a package or a file that is not a module (a style sheet).
function resolveSpecifier(from, specifier) {
  if (!specifier.startsWith(".")) return null;
  const base = resolve(dirname(from), specifier);
  const tries = [base, base + ".ts", base + ".tsx", join(base, "index.ts"), join(base, "index.tsx")];
  return tries.find((p) => SOURCE.test(p) && isFile(p)) ?? null;
}

// Each module with the modules it imports (import, import type, export
// from, import()), and the packages it names.
export function importGraph(root) {
  const graph = new Map();
  for (const file of modules(root)) {
    const info = ts.preProcessFile(readFileSync(file, "utf8"), true, true);
    const local = new Set();
    const packages = new Set();
    for (const { fileName } of info.importedFiles) {
      const target = resolveSpecifier(file, fileName);
      if (target) local.add(target);
      else if (!fileName.startsWith(".")) packages.add(fileName);
    }
    graph.set(file, { imports: [...local].sort(), packages: [...packages].sort() });
  }
  return graph;
}

// The strongly connected groups of more than one module (or one that
// imports itself), each as its modules in order, by Tarjan's algorithm
// (iterative, so a deep chain does not exhaust the stack).
export function circles(graph) {
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const found = [];
  let next = 0;
  for (const start of graph.keys()) {
    if (index.has(start)) continue;
    const work = [{ node: start, edge: 0 }];
    index.set(start, next);
    low.set(start, next++);
    stack.push(start);
    onStack.add(start);
    while (work.length > 0) {
      const top = work[work.length - 1];
      const edges = graph.get(top.node)?.imports ?? [];
      if (top.edge < edges.length) {
        const to = edges[top.edge++];
        if (!graph.has(to)) continue;
        if (!index.has(to)) {
          index.set(to, next);
          low.set(to, next++);
          stack.push(to);
          onStack.add(to);
          work.push({ node: to, edge: 0 });
        } else if (onStack.has(to)) {
          low.set(top.node, Math.min(low.get(top.node), index.get(to)));
        }
        continue;
      }
      work.pop();
      if (work.length > 0) {
        const parent = work[work.length - 1].node;
        low.set(parent, Math.min(low.get(parent), low.get(top.node)));
      }
      if (low.get(top.node) !== index.get(top.node)) continue;
      const group = [];
      let member;
      do {
        member = stack.pop();
        onStack.delete(member);
        group.push(member);
      } while (member !== top.node);
      const selfImport = (graph.get(top.node)?.imports ?? []).includes(top.node);
      if (group.length > 1 || selfImport) found.push(group.sort());
    }
  }
  return found;
}

// What breaks the rules in the tree under root, as lines for the reader
// (paths relative to root); none when it keeps them.
export function importFindings(root) {
  const graph = importGraph(root);
  const rel = (p) => relative(root, p).split(sep).join("/");
  const inLeaf = (p) => relative(root, p).startsWith(LEAF + sep);
  const findings = [];
  for (const group of circles(graph)) {
    if (group.length === 1) findings.push(`${rel(group[0])} imports itself`);
    else findings.push(`import circle of ${group.length} modules: ${group.map(rel).join(", ")}`);
  }
  for (const [file, { imports, packages }] of graph) {
    if (!inLeaf(file)) continue;
    for (const to of imports) if (!inLeaf(to)) findings.push(`${rel(file)} imports ${rel(to)} outside app/native/`);
    for (const name of packages) findings.push(`${rel(file)} imports the package ${name}`);
  }
  return findings;
}
