/*
 * Collects a verb and its arguments and writes them as the pieces of one IMAP command. The
 * argument methods append to args_ in call order and return the object, so calls can be chained. A
 * bad argument does not break the chain: it is stored all the same and leaves a message in
 * refused_, which finish returns before it writes anything. finish changes nothing in the object,
 * so it can be called again with another tag or literal mode.
 */
#include "net/imap/command.h"

namespace kelo::net::imap {
namespace {

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

bool quotable(std::string_view text) {
    for (char c : text)
        if (is_control(c) || static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // `a"b` becomes `"a\"b"`. Line breaks are copied as they are, so finish uses this for
        // texts that passed quotable().
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

Command::Command(std::string_view verb) : verb_(verb) {}

Command& Command::raw(std::string_view text) {
    for (char c : text)
        if (is_control(c)) refused_ = "argumento com caractere de controle";
    args_.push_back({Arg::Form::Raw, std::string(text)});
    return *this;
}

Command& Command::string(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) refused_ = "argumento com o byte NUL";
    // An empty text passes quotable() and goes out as `""`.
    args_.push_back({quotable(text) ? Arg::Form::Quoted : Arg::Form::Literal, std::string(text)});
    return *this;
}

Command& Command::line_string(std::string_view text) {
    if (text.find_first_of("\r\n") != std::string_view::npos) refused_ = "argumento com quebra de linha";
    return string(text);
}

Command& Command::literal(std::string_view bytes) {
    if (bytes.find('\0') != std::string_view::npos) refused_ = "argumento com o byte NUL";
    args_.push_back({Arg::Form::Literal, std::string(bytes)});
    return *this;
}

std::expected<CommandText, CommandError> Command::finish(std::string_view tag, bool literal_plus) const {
    if (!refused_.empty()) return std::unexpected(CommandError{refused_});
    CommandText out;
    std::string cur;
    cur.append(tag).append(" ").append(verb_);
    for (const auto& a : args_) {
        cur += ' ';
        switch (a.form) {
            case Arg::Form::Raw: cur += a.text; break;
            case Arg::Form::Quoted: cur += quote(a.text); break;
            case Arg::Form::Literal:
                // Five bytes give `{5}\r\n` and end the piece, or `{5+}\r\n` and stay in it. The
                // size is in bytes, not characters.
                cur += '{' + std::to_string(a.text.size()) + (literal_plus ? "+}\r\n" : "}\r\n");
                if (!literal_plus) {
                    out.pieces.push_back(std::move(cur));
                    // A moved-from string has no certain content; the literal's bytes must start
                    // the next piece alone.
                    cur.clear();
                }
                cur += a.text;
                break;
        }
    }
    cur += "\r\n";
    out.pieces.push_back(std::move(cur));
    return out;
}

}  // namespace kelo::net::imap
