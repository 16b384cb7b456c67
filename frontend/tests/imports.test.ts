// The page's import rules (scripts/imports.mjs) on small trees of modules
// written for each case: a circle is found whatever form its imports take,
// a tree without one passes, and app/native/ may import only itself.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { describe, it } from "node:test";
import { importFindings } from "../scripts/imports.mjs";

function findingsOf(files: Record<string, string>): string[] {
  const root = mkdtempSync(join(tmpdir(), "kelo-imports-"));
  try {
    for (const [path, text] of Object.entries(files)) {
      mkdirSync(dirname(join(root, path)), { recursive: true });
      writeFileSync(join(root, path), text);
    }
    return importFindings(root);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}

describe("import rules", () => {
  const cases: [string, Record<string, string>, string[]][] = [
    [
      "a circle closed by a type-only import",
      {
        "app/commands.ts": 'import type { Mail } from "../screens/mail";\nexport type C = Mail;\n',
        "app/kelo.ts": 'import type { C } from "./commands";\nexport const invoke = (c: C) => c;\n',
        "screens/mail.tsx": 'import { invoke } from "../app/kelo";\nexport interface Mail { id: string }\n',
        "screens/other.ts": 'import { invoke } from "../app/kelo";\n',
      },
      ["import circle of 3 modules: app/commands.ts, app/kelo.ts, screens/mail.tsx"],
    ],
    [
      "a circle through a re-export and a folder's index",
      {
        "a/index.ts": 'export * from "../b";\n',
        "b.ts": 'export { x } from "./c";\n',
        "c.ts": 'import "./a";\nexport const x = 1;\n',
      },
      ["import circle of 3 modules: a/index.ts, b.ts, c.ts"],
    ],
    [
      "a circle through a lazy import",
      { "a.ts": 'export const b = () => import("./b");\n', "b.ts": 'import { b } from "./a";\n' },
      ["import circle of 2 modules: a.ts, b.ts"],
    ],
    ["a module that imports itself", { "a.ts": 'import "./a";\n' }, ["a.ts imports itself"]],
    [
      "a tree without a circle, packages and style sheets aside",
      {
        "app/native/commands.ts": "export interface Mail { id: string }\n",
        "app/commands.ts": 'import type { Mail } from "./native/commands";\nexport type C = Mail;\n',
        "app/kelo.ts": 'import type { C } from "./commands";\nimport { h } from "preact";\n',
        "screens/mail.tsx":
          'import "../app/kelo";\nimport "./mail.css";\nimport type { Mail } from "../app/native/commands";\n',
        "screens/mail.css": "",
      },
      [],
    ],
    [
      "native/ importing the page or a package",
      {
        "app/native/commands.ts": 'import type { C } from "../commands";\nimport "./providers";\n',
        "app/native/providers.ts": 'import { h } from "preact";\n',
        "app/commands.ts": "export type C = string;\n",
      },
      [
        "app/native/commands.ts imports app/commands.ts outside app/native/",
        "app/native/providers.ts imports the package preact",
      ],
    ],
  ];
  for (const [name, files, expected] of cases) {
    it(name, () => assert.deepEqual(findingsOf(files), expected));
  }
});
