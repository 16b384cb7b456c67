// Build step: writes the page's command map, with the TypeScript types of
// each command's arguments and answer, from the commands' own declarations
// (commands/command.h, commands/page_types.h), and the answer records the
// page reads that no command declares yet (page_records.h).
//
//   command_types <out-file>
//
// The file is checked in as frontend/src/app/native/commands.ts, so that the
// page's type check and tests run without a native build; the test
// app:CommandTypes compares it with what this tool writes.
#include <cstdio>
#include <fstream>
#include <string>

#include "commands/catalogue.h"
#include "commands/page_types.h"
#include "page_records.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: command_types <out-file>\n");
        return 2;
    }
    kelo::commands::PageTypes types;
    std::string map;
    for (const auto& c : kelo::commands::all_commands()) {
        std::string arguments, answer;
        c.describe(types, arguments, answer);
        map += "  " + std::string(c.name) + ": { args: " + arguments + "; result: " + answer + " };\n";
    }
    kelo::tools::describe_page_records(types);
    std::string out =
        "// Written by tools/command_types from the native commands' declarations:\n"
        "// do not edit. Each command's arguments (the keys the native side reads)\n"
        "// and its answer (the JSON it writes).\n\n";
    for (const auto& [name, declaration] : types.declarations) out += declaration + "\n";
    out += "export interface NativeCommands {\n" + map + "}\n";
    std::ofstream f(argv[1], std::ios::binary | std::ios::trunc);
    f << out;
    if (!f.flush()) {
        std::fprintf(stderr, "command_types: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
