#pragma once
// A small driver for scripted IMAP servers (fakes/imap_script_server.h) in
// the mail tests: the greeting, LOGIN answered OK, then each further command
// handed to the test's handler with its tag and upper-cased verb.
#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <string_view>

#include "fakes/imap_script_server.h"

namespace kelo::test {

struct ScriptCommand {
    std::string tag;
    std::string verb;  // upper-cased
    std::string line;
};

// Returns false to end the connection's script.
using ScriptHandler = std::function<bool(ImapScriptConnection&, const ScriptCommand&)>;

inline ScriptCommand parse_script_command(std::string_view line) {
    ScriptCommand c;
    c.line = std::string(line);
    auto sp = line.find(' ');
    c.tag = std::string(line.substr(0, sp));
    if (sp != std::string_view::npos) {
        auto rest = line.substr(sp + 1);
        c.verb = std::string(rest.substr(0, rest.find(' ')));
        std::ranges::transform(c.verb, c.verb.begin(), [](unsigned char ch) { return std::toupper(ch); });
    }
    return c;
}

inline void serve_logged_in(ImapScriptConnection& c, const ScriptHandler& handle) {
    c.send("* OK pronto\r\n");
    while (auto line = c.read_line(std::chrono::seconds(30))) {
        auto cmd = parse_script_command(*line);
        if (cmd.verb == "LOGIN") {
            c.send(cmd.tag + " OK entrou\r\n");
            continue;
        }
        if (!handle(c, cmd)) return;
    }
}

}  // namespace kelo::test
