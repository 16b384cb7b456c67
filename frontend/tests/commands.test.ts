// The page's command list (src/app/commands.ts) against the commands the
// executable registers: the program's table (src/app/command_table.cpp,
// with each command's argument keys, kinds and optional marks) and the
// window framework's commands (src/framework/plugins.cpp). The TypeScript
// side is read with the compiler's own type checker.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const frontend = process.env.KELO_FRONTEND_ROOT ?? join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const repo = join(frontend, "..");

interface NativeArg {
  key: string;
  kind: string;
  optional: boolean;
}

// Entries look like {"name", S|T, "key:kind key:kind? ..." (the text may be
// split over adjacent literals).
export function nativeCommands(source: string): Map<string, NativeArg[]> {
  const out = new Map<string, NativeArg[]>();
  const entry = /\{"([a-z_]+)",\s*[ST],\s*((?:"[^"]*"\s*)+)/g;
  for (const m of source.matchAll(entry)) {
    const argumentText = [...m[2].matchAll(/"([^"]*)"/g)].map((p) => p[1]).join("");
    const args = argumentText
      .split(/\s+/)
      .filter((t) => t !== "")
      .map((t) => {
        const [key, kind] = t.split(":");
        return { key, kind: kind.replace(/\?$/, ""), optional: kind.endsWith("?") };
      });
    out.set(m[1], args);
  }
  return out;
}

export function pluginCommands(source: string): Set<string> {
  return new Set([...source.matchAll(/add_plugin_command\("([^"]+)"/g)].map((m) => m[1]));
}

interface PageArg {
  key: string;
  optional: boolean;
  type: ts.Type;
}

function pageCommands(): { app: Map<string, PageArg[]>; plugin: Set<string>; checker: ts.TypeChecker } {
  const config = ts.readConfigFile(join(frontend, "tsconfig.json"), ts.sys.readFile);
  const options = ts.parseJsonConfigFileContent(config.config, ts.sys, frontend).options;
  const file = join(frontend, "src", "app", "commands.ts");
  const program = ts.createProgram([file], options);
  const checker = program.getTypeChecker();
  const source = program.getSourceFile(file)!;
  const declared = (name: string) => {
    const decl = source.statements.find(
      (s): s is ts.InterfaceDeclaration => ts.isInterfaceDeclaration(s) && s.name.text === name,
    );
    assert.ok(decl, `commands.ts declares ${name}`);
    return { decl, type: checker.getTypeAtLocation(decl) };
  };
  const app = new Map<string, PageArg[]>();
  const { decl, type } = declared("AppCommands");
  for (const command of type.getProperties()) {
    const entry = checker.getTypeOfSymbolAtLocation(command, decl);
    const argsSymbol = entry.getProperty("args")!;
    const args = checker.getTypeOfSymbolAtLocation(argsSymbol, decl);
    app.set(
      command.name,
      checker.getPropertiesOfType(args).map((p) => ({
        key: p.name,
        optional: (p.flags & ts.SymbolFlags.Optional) !== 0,
        type: checker.getNonNullableType(checker.getTypeOfSymbolAtLocation(p, decl)),
      })),
    );
  }
  const plugin = new Set(
    declared("PluginCommands")
      .type.getProperties()
      .map((p) => p.name),
  );
  return { app, plugin, checker };
}

// Whether a page type suits a native argument kind; a record is any object.
function suits(checker: ts.TypeChecker, type: ts.Type, kind: string): boolean {
  const is = (flag: ts.TypeFlags) => (type.flags & flag) !== 0;
  switch (kind) {
    case "text":
      return is(ts.TypeFlags.StringLike);
    case "u32":
      return is(ts.TypeFlags.NumberLike);
    case "bool":
      return is(ts.TypeFlags.BooleanLike);
    case "bytes":
    case "list":
      return checker.isArrayType(type);
    default:
      return (is(ts.TypeFlags.Object) || is(ts.TypeFlags.Intersection)) && !checker.isArrayType(type);
  }
}

const read = (path: string) => readFileSync(join(repo, path), "utf8");

describe("command list", () => {
  const native = nativeCommands(read("src/app/command_table.cpp"));
  const plugins = pluginCommands(read("src/framework/plugins.cpp"));
  const page = pageCommands();

  it("reads every entry of the native tables", () => {
    const entries = read("src/app/command_table.cpp").match(/\{"[a-z_]+",\s*[ST],/g) ?? [];
    assert.ok(native.size > 0 && native.size === entries.length, `${native.size} of ${entries.length} entries read`);
    assert.ok(plugins.has("plugin:store|get"));
  });

  it("names the commands the executable registers, and no others", () => {
    const sorted = (names: Iterable<string>) => [...names].sort();
    assert.deepEqual(sorted(page.app.keys()), sorted(native.keys()));
    assert.deepEqual(sorted(page.plugin), sorted(plugins));
  });

  it("gives each command the native argument keys, kinds and optional marks", () => {
    const problems: string[] = [];
    for (const [name, args] of native) {
      const mine = new Map((page.app.get(name) ?? []).map((a) => [a.key, a]));
      for (const a of args) {
        const p = mine.get(a.key);
        if (!p) problems.push(`${name}: no argument ${a.key}`);
        else if (p.optional !== a.optional) problems.push(`${name}: ${a.key} ${a.optional ? "is" : "is not"} optional`);
        else if (!suits(page.checker, p.type, a.kind))
          problems.push(`${name}: ${a.key} is ${page.checker.typeToString(p.type)}, not ${a.kind}`);
        mine.delete(a.key);
      }
      for (const key of mine.keys()) problems.push(`${name}: the executable reads no argument ${key}`);
    }
    assert.deepEqual(problems, []);
  });
});
