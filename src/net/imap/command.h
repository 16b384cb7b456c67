#pragma once
// IMAP command text: the verb and its arguments, each argument written in
// the form the protocol needs (atom, quoted string or literal), split into
// the pieces that the client sends between the server's continuations.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::net::imap {

struct CommandError {
    std::string message;  // what was refused; never the refused text itself
};

struct CommandText {
    // The pieces in order. Every piece but the last ends with a synchronising
    // literal's "{n}\r\n": the client waits for a continuation after it.
    std::vector<std::string> pieces;
};

class Command {
public:
    // `verb` is written as it is ("UID FETCH", "LOGIN").
    explicit Command(std::string_view verb);

    // Raw protocol text: a sequence set, a parenthesised item list, a
    // search key. Refused when it holds a control character.
    Command& raw(std::string_view text);
    // A string: quoted when it is printable ASCII, else a literal (the
    // 8-bit bytes and line breaks travel unchanged); NUL is refused.
    Command& string(std::string_view text);
    // A string that must not hold a line break (LOGIN arguments).
    Command& line_string(std::string_view text);
    // Always a literal, whatever it holds (an APPEND's message).
    Command& literal(std::string_view bytes);

    // The command with `tag`; with `literal_plus` every literal is a
    // non-synchronising one, so the whole command is one piece.
    std::expected<CommandText, CommandError> finish(std::string_view tag, bool literal_plus) const;

private:
    struct Arg {
        enum class Form { Raw, Quoted, Literal } form;
        std::string text;
    };
    std::string verb_;
    std::vector<Arg> args_;
    std::string refused_;  // set when an argument was refused
};

// The quoted-string form of `text` (backslash and double quote escaped).
std::string quote(std::string_view text);

}  // namespace kelo::net::imap
