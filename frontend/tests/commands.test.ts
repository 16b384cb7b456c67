// The page's command list (src/app/commands.ts) against the commands the
// executable registers. The program's own commands and their argument types
// come from native/commands.ts, which tools/command_types writes from the
// native declarations (the native test app:CommandTypes checks that it is
// current); here the window framework's commands (src/framework/plugins.cpp)
// are compared, and native/ is checked to stay a leaf. The TypeScript side
// is read with the compiler's own type checker.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const frontend = process.env.KELO_FRONTEND_ROOT ?? join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const repo = join(frontend, "..");

export function pluginCommands(source: string): Set<string> {
  return new Set([...source.matchAll(/add_plugin_command\("([^"]+)"/g)].map((m) => m[1]));
}

function pageCommands(): { app: string[]; native: string[]; plugin: Set<string> } {
  const config = ts.readConfigFile(join(frontend, "tsconfig.json"), ts.sys.readFile);
  const options = ts.parseJsonConfigFileContent(config.config, ts.sys, frontend).options;
  const file = join(frontend, "src", "app", "commands.ts");
  const nativeFile = join(frontend, "src", "app", "native", "commands.ts");
  const program = ts.createProgram([file, nativeFile], options);
  const checker = program.getTypeChecker();
  const declared = (path: string, name: string) => {
    const source = program.getSourceFile(path)!;
    const decl = source.statements.find(
      (s): s is ts.InterfaceDeclaration | ts.TypeAliasDeclaration =>
        (ts.isInterfaceDeclaration(s) || ts.isTypeAliasDeclaration(s)) && s.name.text === name,
    );
    assert.ok(decl, `${path} declares ${name}`);
    return checker.getTypeAtLocation(decl);
  };
  const names = (t: ts.Type) => t.getProperties().map((p) => p.name);
  return {
    app: names(declared(file, "AppCommands")),
    native: names(declared(nativeFile, "NativeCommands")),
    plugin: new Set(names(declared(file, "PluginCommands"))),
  };
}

const read = (path: string) => readFileSync(join(repo, path), "utf8");

describe("command list", () => {
  const plugins = pluginCommands(read("src/framework/plugins.cpp"));
  const page = pageCommands();

  it("names the commands the executable registers, and no others", () => {
    const sorted = (names: Iterable<string>) => [...names].sort();
    assert.ok(page.native.length > 0 && plugins.has("plugin:store|get"));
    assert.deepEqual(sorted(page.app), sorted(page.native));
    assert.deepEqual(sorted(page.plugin), sorted(plugins));
  });

  it("keeps the native declarations a leaf that imports nothing", () => {
    const text = readFileSync(join(frontend, "src", "app", "native", "commands.ts"), "utf8");
    assert.deepEqual(text.match(/^\s*(import|export .* from)\b.*$/gm) ?? [], []);
  });
});
