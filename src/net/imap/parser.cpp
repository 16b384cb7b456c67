/*
 * Finds where one IMAP response ends in the bytes from the server and turns that response into
 * typed objects. The end is found by frame_response, over a buffer that holds the response from
 * its start, or by ResponseEnd::feed, over chunks as they come; both look at line ends and step
 * over literals by count. parse_response then takes the complete response with its line end, while
 * parse_fetch_leniently takes a FETCH that may be broken or cut short. Below them the reading
 * functions share one Cursor by reference: on success each leaves it just behind what it read, and
 * the next goes on from there. Failures travel back as std::expected errors.
 */
#include "net/imap/parser.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "text/ascii.h"

namespace kelo::net::imap {
namespace {

// Bounds the recursion of body(), which uses stack for each level of nesting the server sends. The
// outermost body has depth 0 and the test is depth > 64, so 65 levels are read and one more is an
// error. test_leaves counts levels instead and does not use this limit.
constexpr int kMaxDepth = 64;

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
// True for an empty text as well, so a caller that wants a number has to test for that itself, as
// status_tail does.
constexpr bool is_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

// The length announced by a "{n}" or "{n+}" that ends a line (line end
// already cut off); nothing when the line does not end with a literal.
std::expected<std::optional<std::uint64_t>, ParseError> literal_at_end(std::string_view line) {
    if (line.empty() || line.back() != '}') return std::nullopt;
    auto open = line.rfind('{');
    if (open == std::string_view::npos) return std::nullopt;
    // For `{12+}` open is 0 and the size is 5, so 5 - 0 - 2 = 3 characters remain, `12+`, and the
    // plus is cut next.
    auto digits = line.substr(open + 1, line.size() - open - 2);
    if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
    // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so the conversion
    // below cannot overflow. Braces around nothing or around a longer number count as plain text
    // at the end of the line, not as an error.
    if (digits.empty() || digits.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
    return n;
}

// A reading position over one response. s_ is a view, so the text must outlive the cursor and the
// atoms taken from it; strings are copied out. i_ stays at or below s_.size(), which the
// subtractions `s_.size() - i_` depend on. A copy has its own position and serves to look ahead
// (status_tail, envelope_into) or to go back (fetch_items). A failed read does not rewind: the
// cursor stays where reading stopped.
class Cursor {
public:
    explicit Cursor(std::string_view s) : s_(s) {}

    bool at_end() const noexcept { return i_ >= s_.size(); }
    // The NUL at the end lets comparisons with a wanted character fail without a bounds test. A
    // NUL in the data looks the same, so loops that take whatever peek() gives must test for the
    // end first.
    char peek() const noexcept { return at_end() ? '\0' : s_[i_]; }
    bool at_line_end() const noexcept { return at_end() || peek() == '\r' || peek() == '\n'; }
    std::size_t pos() const noexcept { return i_; }

    // The message shows up to 32 bytes around the cursor: from byte 24 when it is at 40, from byte
    // 0 when it is at 10. Control bytes become dots, which keeps the message on one line. The
    // result converts to an expected of whatever value type the caller returns.
    std::unexpected<ParseError> error(std::string_view what) const {
        auto excerpt = s_.substr(i_ < 16 ? 0 : i_ - 16, 32);
        std::string shown;
        for (char c : excerpt) shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '.' : c;
        return std::unexpected(
            ParseError{std::string(what) + " na posição " + std::to_string(i_) + " (perto de «" + shown + "»)"});
    }

    // Moves only on a match, so it is both a test and a step. Where a character is optional, such
    // as the `\r` before `\n` or the plus of a literal, the result is simply ignored.
    bool eat(char c) {
        if (peek() != c) return false;
        ++i_;
        return true;
    }
    std::expected<void, ParseError> expect(char c) {
        if (!eat(c)) return error(std::string("esperava «") + c + "»");
        return {};
    }
    // One space; tolerates runs of spaces, as some servers send them.
    std::expected<void, ParseError> space() {
        if (!eat(' ')) return error("esperava um espaço");
        while (eat(' ')) {}
        return {};
    }
    void skip_spaces() {
        while (eat(' ')) {}
    }

    // Characters up to a space, a bracket, a parenthesis, a quote or the line end.
    std::string_view atom(bool stop_at_bracket = true) {
        std::size_t start = i_;
        while (!at_end()) {
            char c = s_[i_];
            if (c == ' ' || c == '(' || c == ')' || c == '"' || c == '{' || c == '\r' || c == '\n' ||
                static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                break;
            // The bracket ends a name inside a response code, as in `[ALERT]`, but belongs to the
            // text when astring() reads a mailbox name. Backslash and asterisk are let through in
            // both cases, which flags such as `\*` need.
            if (stop_at_bracket && c == ']') break;
            ++i_;
        }
        return s_.substr(start, i_ - start);
    }
    std::expected<std::string_view, ParseError> nonempty_atom(bool stop_at_bracket = true) {
        auto a = atom(stop_at_bracket);
        if (a.empty()) return error("esperava um átomo");
        return a;
    }

    std::expected<std::uint64_t, ParseError> number() {
        std::size_t start = i_;
        while (!at_end() && is_digit(s_[i_])) ++i_;
        if (i_ == start) return error("esperava um número");
        std::uint64_t n = 0;
        auto [p, ec] = std::from_chars(s_.data() + start, s_.data() + i_, n);
        // The range holds nothing but digits, so the one way left to fail is a value above 2^64 -
        // 1.
        if (ec != std::errc()) return error("número grande demais");
        return n;
    }
    std::expected<std::uint32_t, ParseError> number32() {
        auto n = number();
        if (!n) return std::unexpected(n.error());
        // 4294967295 is accepted and 4294967296 is an error; without the test the cast would turn
        // it into 0, a wrong but plausible number.
        if (*n > std::numeric_limits<std::uint32_t>::max()) return error("número grande demais");
        return static_cast<std::uint32_t>(*n);
    }

    // `"a\"b"` gives `a"b`: the run `a` is copied, the backslash makes the next character literal
    // whatever it is, the run `b` follows and the last quote ends it. A line end inside the quotes
    // is an error, also right after a backslash, so reading does not run on into the next line.
    std::expected<std::string, ParseError> quoted() {
        if (auto e = expect('"'); !e) return std::unexpected(e.error());
        std::string out;
        for (;;) {
            // Copy the run up to the next quote, backslash or line end at once.
            std::size_t stop = i_;
            while (stop < s_.size() && s_[stop] != '"' && s_[stop] != '\\' && s_[stop] != '\r' && s_[stop] != '\n')
                ++stop;
            out.append(s_.substr(i_, stop - i_));
            i_ = stop;
            if (at_line_end()) return error("texto entre aspas sem fim");
            char c = s_[i_++];
            if (c == '"') return out;
            if (c == '\\') {
                if (at_line_end()) return error("texto entre aspas sem fim");
                c = s_[i_++];
            }
            out += c;
        }
    }

    // "{n}" or "{n+}" and its line end: the literal's length, checked
    // against the bytes that follow.
    std::expected<std::size_t, ParseError> literal_head() {
        if (auto e = expect('{'); !e) return std::unexpected(e.error());
        auto n = number();
        if (!n) return std::unexpected(n.error());
        eat('+');
        if (auto e = expect('}'); !e) return std::unexpected(e.error());
        eat('\r');
        if (auto e = expect('\n'); !e) return std::unexpected(e.error());
        // i_ is now on the literal's first byte and not past the end, so the subtraction cannot
        // wrap. Because of this test literal() and skip_string() can move on by the length without
        // checking again.
        if (*n > s_.size() - i_) return error("literal mais curto que o anunciado");
        return static_cast<std::size_t>(*n);
    }
    std::expected<std::string, ParseError> literal() {
        auto n = literal_head();
        if (!n) return std::unexpected(n.error());
        // Taken by count: quotes, parentheses and line breaks among these bytes have no meaning
        // here.
        std::string out(s_.substr(i_, *n));
        i_ += *n;
        return out;
    }

    std::expected<std::string, ParseError> string() {
        if (peek() == '"') return quoted();
        if (peek() == '{') return literal();
        return error("esperava um texto");
    }
    // Takes NIL in any letter case, and only as a whole word: `NIL)` matches, `NILO` does not. At
    // the end of the text a space is assumed to follow, so a final NIL counts. Without a match the
    // cursor does not move and the caller can try another form.
    bool nil() {
        if (s_.size() - i_ >= 3 && text::iequals_ascii(s_.substr(i_, 3), "NIL")) {
            char after = s_.size() - i_ > 3 ? s_[i_ + 3] : ' ';
            if (after == ' ' || after == ')' || after == '\r' || after == '\n' || after == ']') {
                i_ += 3;
                return true;
            }
        }
        return false;
    }
    // NIL has to be tried first, since string() takes nothing but a quote or a brace. An empty
    // string `""` comes back as a value and so stays distinct from NIL.
    std::expected<NString, ParseError> nstring() {
        if (nil()) return NString{};
        auto s = string();
        if (!s) return std::unexpected(s.error());
        return NString{std::move(*s)};
    }
    // An atom or a string (mailbox names, capability-like words).
    std::expected<std::string, ParseError> astring() {
        // NIL has no special meaning here: unquoted, it is read as the three-letter text. An
        // unquoted `a]b` is one name.
        if (peek() == '"' || peek() == '{') return string();
        auto a = nonempty_atom(false);
        if (!a) return std::unexpected(a.error());
        return std::string(*a);
    }
    // The rest of the line, as it is.
    std::string rest_of_line() {
        std::size_t start = i_;
        while (!at_line_end()) ++i_;
        return std::string(s_.substr(start, i_ - start));
    }
    // Comes last in a parse. Bytes after the line break mean that the text holds more than one
    // response, or a literal that was not read as one.
    std::expected<void, ParseError> line_end() {
        eat('\r');
        if (!eat('\n')) return error("esperava o fim da linha");
        if (!at_end()) return error("dados depois do fim da resposta");
        return {};
    }

    // Passes over a quoted string or a literal without copying it.
    std::expected<void, ParseError> skip_string() {
        if (peek() == '{') {
            auto n = literal_head();
            if (!n) return std::unexpected(n.error());
            i_ += *n;
            return {};
        }
        if (auto e = expect('"'); !e) return e;
        for (;;) {
            while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\\' && s_[i_] != '\r' && s_[i_] != '\n') ++i_;
            if (at_line_end()) return error("texto entre aspas sem fim");
            // The run stopped at a quote, which ends the string, or at a backslash. In the second
            // case the byte after it is stepped over unseen, so that `\"` does not end the string.
            if (s_[i_++] == '"') return {};
            if (at_line_end()) return error("texto entre aspas sem fim");
            ++i_;
        }
    }

    // Skips one value of any form (for data this client does not read, or
    // could not read). Lists are followed by counting, not by recursion, so
    // that data nested past what the parser reads can still be passed over.
    std::expected<void, ParseError> skip_value() {
        // The opening parenthesis is already eaten here, hence the count of 1.
        if (eat('(')) return skip_to_close(1);
        if (peek() == '"' || peek() == '{') return skip_string();
        return skip_atom();
    }
    // Passes over the rest of the `open` lists the cursor is in, to past the
    // parenthesis that closes the outermost.
    std::expected<void, ParseError> skip_to_close(std::size_t open) {
        // For `(a (b) c)`, entered past the first parenthesis with open = 1, the inner `(` makes
        // it 2, the two closing ones bring it to 1 and then 0. Parentheses inside strings and
        // literals are not counted, since skip_string() takes those whole. With open = 0 the
        // cursor does not move, which test_leaves needs for a body that is a single part.
        while (open > 0) {
            skip_spaces();
            if (eat(')')) {
                --open;
                continue;
            }
            if (at_line_end()) return error("lista sem fim");
            if (eat('(')) {
                ++open;
                continue;
            }
            auto e = peek() == '"' || peek() == '{' ? skip_string() : skip_atom();
            if (!e) return e;
        }
        return {};
    }

private:
    // An atom, possibly with a bracketed section ("BODY[HEADER.FIELDS (A B)]<0>").
    std::expected<void, ParseError> skip_atom() {
        const std::size_t start = i_;
        while (!at_line_end() && peek() != ' ' && peek() != ')' && peek() != '(') {
            // A section is taken whole up to its `]`, so the spaces and parentheses in it do not
            // cut the atom in two. fetch_items depends on this to pass over an item's name in one
            // step.
            if (peek() == '[') {
                while (!at_line_end() && peek() != ']') ++i_;
                if (!eat(']')) return error("colchete sem fim");
                continue;
            }
            ++i_;
        }
        // A closing parenthesis or a line end in this place means that the value is missing, as
        // after the name in `(X-FOO )`.
        if (i_ == start) return error("esperava um valor");
        return {};
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

using E = ParseError;

// Hands an error on from an expected of one value type to a function that returns another. `r`
// must hold an error: calling error() on an expected that holds a value is undefined.
template <class T>
std::unexpected<E> pass(const std::expected<T, E>& r) {
    return std::unexpected(r.error());
}

std::expected<std::vector<std::string>, E> atom_list(Cursor& c) {
    if (auto e = c.expect('('); !e) return pass(e);
    std::vector<std::string> out;
    c.skip_spaces();
    while (!c.eat(')')) {
        auto a = c.astring();
        if (!a) return pass(a);
        out.push_back(std::move(*a));
        c.skip_spaces();
        if (c.at_line_end()) return c.error("lista sem fim");
    }
    return out;
}

// resp-text: ["[" resp-text-code "]" SP] text
std::expected<StatusResponse, E> status_tail(Cursor& c, Status st) {
    StatusResponse r;
    r.status = st;
    c.skip_spaces();
    if (c.peek() == '[') {
        c.eat('[');
        ResponseCode code;
        auto name = c.nonempty_atom();
        if (!name) return pass(name);
        code.name = text::to_upper_ascii(*name);
        if (c.eat(' ')) {
            // The argument runs to the closing bracket.
            Cursor probe = c;
            // This loop takes the main cursor to the bracket whatever the argument holds, while
            // `probe` stays at its start for a second, structured reading. A flag list that fails
            // there leaves code.list empty and does not fail the response.
            std::string arg;
            while (!c.at_line_end() && c.peek() != ']') {
                arg += c.peek();
                c.eat(c.peek());
            }
            code.argument = arg;
            if (code.name == "PERMANENTFLAGS" || code.name == "BADCHARSET") {
                if (probe.peek() == '(') {
                    auto l = atom_list(probe);
                    if (l) code.list = std::move(*l);
                }
            } else if (code.name == "CAPABILITY") {
                // Splits at spaces. In `IMAP4rev1  IDLE` the second space is found with j == i, so
                // no empty item is added.
                for (std::size_t i = 0; i < arg.size();) {
                    auto j = arg.find(' ', i);
                    if (j == std::string::npos) j = arg.size();
                    if (j > i) code.list.push_back(arg.substr(i, j - i));
                    i = j + 1;
                }
            } else if (!arg.empty() && is_digits(arg) && arg.size() <= 10) {
                // Ten digits fit in 64 bits, so the conversion cannot fail. 3857529045 passes the
                // 32-bit test and is stored; 4294967296 leaves `number` empty and can still be
                // read from `argument`.
                std::uint64_t n = 0;
                std::from_chars(arg.data(), arg.data() + arg.size(), n);
                if (n <= std::numeric_limits<std::uint32_t>::max()) code.number = static_cast<std::uint32_t>(n);
            }
        }
        if (auto e = c.expect(']'); !e) return pass(e);
        r.code = std::move(code);
        c.skip_spaces();
    }
    r.text = c.rest_of_line();
    return r;
}

// Nothing is not an error in itself: untagged() goes on to the other response names, while
// parse_response refuses the line.
std::optional<Status> status_word(std::string_view w) {
    if (text::iequals_ascii(w, "OK")) return Status::Ok;
    if (text::iequals_ascii(w, "NO")) return Status::No;
    if (text::iequals_ascii(w, "BAD")) return Status::Bad;
    if (text::iequals_ascii(w, "PREAUTH")) return Status::PreAuth;
    if (text::iequals_ascii(w, "BYE")) return Status::Bye;
    return std::nullopt;
}

// At most `keep` addresses; the rest of the list is passed over.
std::expected<std::vector<Address>, E> address_list(Cursor& c, std::size_t keep) {
    std::vector<Address> out;
    if (c.nil()) return out;
    if (auto e = c.expect('('); !e) return pass(e);
    c.skip_spaces();
    while (!c.eat(')')) {
        // Tested while the next address is still unread. The cursor is inside one open list, so
        // skip_to_close(1) takes it past the same parenthesis that eat() would have taken. With
        // keep = 2 and five addresses, two are stored and three are passed over without a check of
        // their form.
        if (out.size() == keep) {
            if (auto e = c.skip_to_close(1); !e) return pass(e);
            break;
        }
        if (auto e = c.expect('('); !e) return pass(e);
        Address a;
        // The pointers stand in the order in which the fields are sent. If one field cannot be
        // read the whole list is lost, including the addresses before it.
        NString* fields[] = {&a.name, &a.adl, &a.mailbox, &a.host};
        for (int k = 0; k < 4; ++k) {
            if (k > 0)
                if (auto e = c.space(); !e) return pass(e);
            auto s = c.nstring();
            if (!s) return pass(s);
            *fields[k] = std::move(*s);
        }
        if (auto e = c.expect(')'); !e) return pass(e);
        out.push_back(std::move(a));
        c.skip_spaces();
    }
    return out;
}

// Fills `env` field by field, so that what came before a failure is there;
// of each address list at most `keep` addresses.
std::expected<void, E> envelope_into(Cursor& c, Envelope& env, std::size_t keep = SIZE_MAX) {
    if (auto e = c.expect('('); !e) return pass(e);
    // ns and al read the space in front of their field too. `first` marks the date, which follows
    // the opening parenthesis directly.
    auto ns = [&](NString& into, bool first) -> std::expected<void, E> {
        if (!first)
            if (auto e = c.space(); !e) return e;
        auto s = c.nstring();
        if (!s) return pass(s);
        into = std::move(*s);
        return {};
    };
    auto al = [&](std::vector<Address>& into) -> std::expected<void, E> {
        if (auto e = c.space(); !e) return e;
        auto l = address_list(c, keep);
        if (!l) return pass(l);
        into = std::move(*l);
        return {};
    };
    if (auto e = ns(env.date, true); !e) return pass(e);
    if (auto e = ns(env.subject, false); !e) return pass(e);
    {
        // address_list gives an empty vector for NIL and for `()` alike, so the difference has to
        // be caught before it runs. The copy steps over the space that al() must still find on
        // `c`.
        Cursor probe = c;
        probe.skip_spaces();
        env.from_nil = probe.nil();
    }
    // This is the order on the wire. The six lists have the same form, so a changed order would
    // still parse and would quietly mix up sender and recipients.
    for (auto* list : {&env.from, &env.sender, &env.reply_to, &env.to, &env.cc, &env.bcc})
        if (auto e = al(*list); !e) return pass(e);
    if (auto e = ns(env.in_reply_to, false); !e) return pass(e);
    if (auto e = ns(env.message_id, false); !e) return pass(e);
    c.skip_spaces();
    return c.expect(')');
}

// Used for enclosed messages: an envelope that breaks off is dropped here. fetch_item calls
// envelope_into directly in order to keep the part that was read.
std::expected<Envelope, E> envelope(Cursor& c) {
    Envelope env;
    if (auto e = envelope_into(c, env); !e) return pass(e);
    return env;
}

// Pairs keep the order in which they were sent and repeated names stay: `("CHARSET" "UTF-8" "NAME"
// "a.txt")` gives two pairs. NIL in place of the list gives none, and a NIL value becomes an empty
// text.
std::expected<std::vector<std::pair<std::string, std::string>>, E> body_params(Cursor& c) {
    std::vector<std::pair<std::string, std::string>> out;
    if (c.nil()) return out;
    if (auto e = c.expect('('); !e) return pass(e);
    c.skip_spaces();
    while (!c.eat(')')) {
        auto k = c.string();
        if (!k) return pass(k);
        if (auto e = c.space(); !e) return pass(e);
        auto v = c.nstring();
        if (!v) return pass(v);
        out.emplace_back(std::move(*k), v->value_or(""));
        c.skip_spaces();
        if (c.at_line_end()) return c.error("lista sem fim");
    }
    return out;
}

// NIL is a success that holds nothing, so the caller has to look at both the expected and the
// optional. In `("attachment" ("filename" "a.pdf"))` the second field may be NIL but may not be
// left out.
std::expected<std::optional<BodyDisposition>, E> disposition(Cursor& c) {
    if (c.nil()) return std::nullopt;
    if (auto e = c.expect('('); !e) return pass(e);
    BodyDisposition d;
    auto t = c.string();
    if (!t) return pass(t);
    d.type = std::move(*t);
    if (auto e = c.space(); !e) return pass(e);
    auto p = body_params(c);
    if (!p) return pass(p);
    d.params = std::move(*p);
    c.skip_spaces();
    if (auto e = c.expect(')'); !e) return pass(e);
    return d;
}

// The extension data after the fields that a body must have: the
// disposition is read where it stands, the rest skipped.
std::expected<void, E> body_extensions(Cursor& c, BodyStructure& b, int disposition_index) {
    // A round takes the space before a field and then the field. With disposition_index 1, `"md5"
    // ("inline" NIL) NIL` is skipped at k = 0, read at k = 1 and skipped again at k = 2. If the
    // data ends before the index is reached, b.disposition stays as it was. The second test for
    // `)` accepts spaces before the parenthesis.
    for (int k = 0; c.eat(' ') && c.peek() != ')'; ++k) {
        c.skip_spaces();
        if (c.peek() == ')') break;
        if (k == disposition_index) {
            auto d = disposition(c);
            if (!d) return pass(d);
            b.disposition = std::move(*d);
        } else if (auto e = c.skip_value(); !e) {
            return e;
        }
    }
    return {};
}

// The fields of a multipart after its parts (the cursor is on its
// subtype), to its closing parenthesis.
std::expected<void, E> multipart_tail(Cursor& c, BodyStructure& b) {
    b.multipart = true;
    // A multipart does not carry its type on the wire, so it is filled in here, in upper case.
    // Other parts keep the letters they were sent with, and comparisons with `type` must allow for
    // that.
    b.type = "MULTIPART";
    auto sub = c.string();
    if (!sub) return pass(sub);
    b.subtype = std::move(*sub);
    // A multipart may end right after its subtype. If more follows, the parameters come first and
    // are read here, which makes the disposition extension 0; in a single part the md5 field
    // stands before it.
    if (c.peek() == ' ') {
        c.eat(' ');
        c.skip_spaces();
        if (c.peek() != ')') {
            auto p = body_params(c);
            if (!p) return pass(p);
            b.params = std::move(*p);
            // Then disposition first.
            if (auto e = body_extensions(c, b, 0); !e) return pass(e);
        }
    }
    c.skip_spaces();
    return c.expect(')');
}

// A part that is no multipart, from its type (the cursor is past its
// opening parenthesis) to its closing parenthesis. For message/rfc822,
// `enclosed` reads the enclosed message's envelope and body.
template <class Enclosed>
std::expected<void, E> single_part(Cursor& c, BodyStructure& b, const Enclosed& enclosed) {
    auto type = c.string();
    if (!type) return pass(type);
    b.type = std::move(*type);
    if (auto e = c.space(); !e) return pass(e);
    auto sub = c.string();
    if (!sub) return pass(sub);
    b.subtype = std::move(*sub);
    if (auto e = c.space(); !e) return pass(e);
    auto p = body_params(c);
    if (!p) return pass(p);
    b.params = std::move(*p);
    if (auto e = c.space(); !e) return pass(e);
    auto id = c.nstring();
    if (!id) return pass(id);
    b.id = std::move(*id);
    if (auto e = c.space(); !e) return pass(e);
    auto desc = c.nstring();
    if (!desc) return pass(desc);
    b.description = std::move(*desc);
    if (auto e = c.space(); !e) return pass(e);
    auto enc = c.nstring();
    if (!enc) return pass(enc);
    b.encoding = enc->value_or("");
    if (auto e = c.space(); !e) return pass(e);
    auto size = c.number();
    if (!size) return pass(size);
    b.size = *size;
    // Decides the layout of the rest: a message has envelope, body and line count after the size,
    // a text part has the line count alone, and other types go straight to the extensions.
    const bool message = text::iequals_ascii(b.type, "MESSAGE") && text::iequals_ascii(b.subtype, "RFC822");
    if (message) {
        if (auto e = c.space(); !e) return pass(e);
        // `enclosed` must leave the cursor right behind the enclosed body, because the space and
        // the line count are read from there.
        if (auto e = enclosed(c, b); !e) return pass(e);
    }
    if (message || text::iequals_ascii(b.type, "TEXT")) {
        if (auto e = c.space(); !e) return pass(e);
        auto lines = c.number();
        if (!lines) return pass(lines);
        b.lines = *lines;
    }
    // body-ext-1part: md5, then the disposition.
    if (auto e = body_extensions(c, b, 1); !e) return pass(e);
    c.skip_spaces();
    return c.expect(')');
}

// A second parenthesis right after the first marks a multipart: its parts stand first, with or
// without spaces between them, and the subtype after them. Otherwise the type of a single part
// follows. Parts and enclosed messages both go one level deeper. If a part fails, the whole
// structure is given up.
std::expected<BodyStructure, E> body(Cursor& c, int depth) {
    if (depth > kMaxDepth) return c.error("aninhamento fundo demais");
    if (auto e = c.expect('('); !e) return pass(e);
    BodyStructure b;
    if (c.peek() == '(') {
        while (c.peek() == '(') {
            auto part = body(c, depth + 1);
            if (!part) return pass(part);
            b.parts.push_back(std::move(*part));
            c.skip_spaces();
        }
        if (auto e = multipart_tail(c, b); !e) return pass(e);
        return b;
    }
    const auto enclosed = [depth](Cursor& c, BodyStructure& b) -> std::expected<void, E> {
        auto env = envelope(c);
        if (!env) return pass(env);
        b.message_envelope = std::move(*env);
        if (auto e = c.space(); !e) return pass(e);
        auto inner = body(c, depth + 1);
        if (!inner) return pass(inner);
        b.parts.push_back(std::move(*inner));
        return {};
    };
    if (auto e = single_part(c, b, enclosed); !e) return pass(e);
    return b;
}

// A body structure walked without building it: each leaf part (one that is
// no multipart; an enclosed message is one, its own parts passed over) is
// handed to `test` until one passes, and the rest is passed over.
// Multiparts are followed by counting, so any depth is read, in constant
// memory. `passed` is set as soon as it is known, so a structure that
// breaks after a leaf that passed still tells.
std::expected<void, E> test_leaves(Cursor& c, BodyLeafTest test, std::optional<bool>& passed) {
    // Stands in for the reader that body() uses: envelope and inner body are passed over as two
    // plain values. The leaf given to `test` therefore has neither message_envelope nor parts.
    const auto skip_enclosed = [](Cursor& c, BodyStructure&) -> std::expected<void, E> {
        if (auto e = c.skip_value(); !e) return e;
        if (auto e = c.space(); !e) return e;
        return c.skip_value();
    };
    // Both are reused between rounds. `leaf` is cleared before a part is read because single_part
    // leaves absent fields, such as lines or disposition, untouched. `multipart` merely gives
    // multipart_tail somewhere to write; its content is not read.
    BodyStructure leaf, multipart;
    std::size_t open = 0;  // the multiparts the cursor is in
    for (;;) {
        if (auto e = c.expect('('); !e) return e;
        // In `((A)(B) "MIXED")`, with A and B for two leaves, the first parenthesis is followed by
        // another, so open becomes 1 and the next round takes the one that belongs to A.
        if (c.peek() == '(') {
            ++open;
            continue;
        }
        leaf = {};
        if (auto e = single_part(c, leaf, skip_enclosed); !e) return e;
        if (test(leaf)) {
            passed = true;
            // The remaining parts and the `open` multiparts are closed by counting alone. If that
            // fails, the error is returned but `passed` already holds the answer.
            return c.skip_to_close(open);
        }
        // Up through the multiparts whose last part this was.
        for (;;) {
            if (open == 0) {
                passed = false;
                return {};
            }
            c.skip_spaces();
            // Another part of the same multipart follows, and the outer loop reads it. If not, the
            // subtype stands here: after B in `((A)(B) "MIXED")` the tail is read, open falls to 0
            // and the next round reports that no leaf passed.
            if (c.peek() == '(') break;
            if (auto e = multipart_tail(c, multipart); !e) return e;
            --open;
        }
    }
}

// "BODY[section]<origin>": returns the section text; the cursor is past it.
std::expected<std::string, E> section(Cursor& c) {
    if (auto e = c.expect('['); !e) return pass(e);
    std::string sec;
    // Counts parentheses so that a `]` within a header field list is taken as part of the section
    // text. The section ends at a bracket outside them.
    int parens = 0;
    while (!c.at_line_end()) {
        char ch = c.peek();
        if (ch == ']' && parens == 0) break;
        if (ch == '(') ++parens;
        if (ch == ')') --parens;
        if (parens < 0) return c.error("seção mal formada");
        sec += ch;
        c.eat(ch);
    }
    if (auto e = c.expect(']'); !e) return pass(e);
    // The origin of a partial fetch is read and dropped: `[TEXT]<0>` returns `TEXT`, the same key
    // as the full section.
    if (c.eat('<')) {
        auto n = c.number();
        if (!n) return pass(n);
        if (auto e = c.expect('>'); !e) return pass(e);
    }
    return sec;
}

// The value of the FETCH item `name` (the cursor is past the name).
std::expected<void, E> fetch_item(Cursor& c, FetchItem& f, const std::string& name, const FetchReading& reading) {
    // Comes before the space is read, because a section follows its name directly. `BODY` without
    // a bracket is a body structure and is handled further down. If a response repeats a section,
    // the later value replaces the earlier one.
    if ((name == "BODY" || name == "BINARY") && c.peek() == '[') {
        auto sec = section(c);
        if (!sec) return pass(sec);
        if (auto e = c.space(); !e) return pass(e);
        auto v = c.nstring();
        if (!v) return pass(v);
        f.sections[*sec] = std::move(*v);
        return {};
    }
    // From here on the name must be followed by a space. An unknown name is not an error: its
    // value is passed over at the end of the chain.
    if (auto e = c.space(); !e) return pass(e);
    if (name == "UID") {
        auto n = c.number32();
        if (!n) return pass(n);
        f.uid = *n;
    } else if (name == "FLAGS") {
        auto l = atom_list(c);
        if (!l) return pass(l);
        f.flags = std::move(*l);
    } else if (name == "ENVELOPE") {
        // Kept as far as it was read: a reader that takes unreadable
        // answers finds the subject and sender before a broken address list.
        auto e = envelope_into(c, f.envelope.emplace(), reading.max_addresses);
        if (!e) return e;
    } else if ((name == "BODYSTRUCTURE" || name == "BODY") && reading.leaf_test) {
        if (auto e = test_leaves(c, reading.leaf_test, f.body_test); !e) return e;
    } else if (name == "BODYSTRUCTURE" || name == "BODY") {
        auto b = body(c, 0);
        if (!b) return pass(b);
        f.body = std::move(*b);
    } else if (name == "INTERNALDATE") {
        auto s = c.nstring();
        if (!s) return pass(s);
        f.internal_date = std::move(*s);
    } else if (name == "RFC822.SIZE") {
        auto n = c.number();
        if (!n) return pass(n);
        f.size = *n;
    } else if (name == "RFC822" || name == "RFC822.HEADER" || name == "RFC822.TEXT") {
        auto s = c.nstring();
        if (!s) return pass(s);
        // The old item names are stored under the keys that BODY[], BODY[HEADER] and BODY[TEXT]
        // would have, so a reader finds the text in one place whichever form the server answered
        // with.
        f.sections[name == "RFC822" ? "" : name == "RFC822.HEADER" ? "HEADER" : "TEXT"] = std::move(*s);
    } else if (name == "MODSEQ") {
        if (auto e = c.expect('('); !e) return pass(e);
        auto n = c.number();
        if (!n) return pass(n);
        f.modseq = *n;
        if (auto e = c.expect(')'); !e) return pass(e);
    } else if (auto e = c.skip_value(); !e) {
        return pass(e);
    }
    return {};
}

// Strict: any item that cannot be read fails the response. Lenient: such
// an item is marked (`unreadable`) and passed over, and when it cannot even
// be passed over the items read so far are the answer (the cursor is then
// left where reading stopped).
std::expected<FetchItem, E> fetch_items(Cursor& c, std::uint32_t seq, const FetchReading& reading, bool lenient) {
    FetchItem f;
    f.seq = seq;
    // In lenient mode a failure becomes a result with the fields read so far. `f` is moved out by
    // it, so the callers below return at once.
    auto give_up = [&](const E& e) -> std::expected<FetchItem, E> {
        if (!lenient) return std::unexpected(e);
        f.unreadable = true;
        return std::move(f);
    };
    if (auto e = c.expect('('); !e) return give_up(e.error());
    c.skip_spaces();
    while (!c.eat(')')) {
        if (c.at_line_end()) return give_up(c.error("lista do FETCH sem fim").error());
        // Kept to come back to when the item cannot be read, since by then `c` is somewhere inside
        // the broken value.
        const Cursor item_start = c;
        std::string name;
        // Stops at `[` too, which atom() would not: `BODY[TEXT]` gives the name BODY with the
        // cursor on the bracket, where fetch_item looks for it.
        while (!c.at_line_end() && c.peek() != ' ' && c.peek() != '[' && c.peek() != ')' && c.peek() != '(') {
            name += c.peek();
            c.eat(c.peek());
        }
        name = text::to_upper_ascii(name);
        if (name.empty()) return give_up(c.error("esperava um item do FETCH").error());
        if (auto e = fetch_item(c, f, name, reading); !e) {
            if (!lenient) return pass(e);
            f.unreadable = true;
            // Stopped by the end of what there is: passing over it would too.
            if (c.at_line_end()) return give_up(e.error());
            // The name (with its section), then its value.
            c = item_start;
            // From the start of the item again, name and value are passed over by form alone. In
            // `(ENVELOPE (x) UID 7)` the envelope fails at `x`, its list is skipped and the UID is
            // still read.
            if (auto n = c.skip_value(); !n) return give_up(n.error());
            c.skip_spaces();
            if (auto v = c.skip_value(); !v) return give_up(v.error());
        }
        c.skip_spaces();
    }
    return f;
}

// What the number means depends on the word after it: in `* 12 EXISTS` it is a count, in `* 12
// EXPUNGE` the sequence number of a message. For a FETCH it is stored twice, in u.number and as
// the item's seq.
std::expected<Untagged, E> untagged_numbered(Cursor& c, std::uint32_t n, const FetchReading& reading) {
    Untagged u;
    u.number = n;
    if (auto e = c.space(); !e) return pass(e);
    auto word = c.nonempty_atom();
    if (!word) return pass(word);
    u.word = text::to_upper_ascii(*word);
    if (u.word == "EXISTS") {
        u.kind = Untagged::Kind::Exists;
    } else if (u.word == "RECENT") {
        u.kind = Untagged::Kind::Recent;
    } else if (u.word == "EXPUNGE") {
        u.kind = Untagged::Kind::Expunge;
    } else if (u.word == "FETCH") {
        if (auto e = c.space(); !e) return pass(e);
        auto f = fetch_items(c, n, reading, false);
        if (!f) return pass(f);
        u.kind = Untagged::Kind::Fetch;
        u.fetch = std::move(*f);
    } else {
        u.kind = Untagged::Kind::Other;
        c.rest_of_line();
    }
    return u;
}

// Reads `(\HasNoChildren) "/" "INBOX"`: attributes, delimiter and name, all three required. The
// attribute list may be empty, and a NIL delimiter leaves the optional empty.
std::expected<ListItem, E> list_item(Cursor& c) {
    ListItem item;
    auto attrs = atom_list(c);
    if (!attrs) return pass(attrs);
    item.attributes = std::move(*attrs);
    if (auto e = c.space(); !e) return pass(e);
    if (!c.nil()) {
        auto d = c.quoted();
        if (!d) return pass(d);
        // Measured after the escapes are undone, so `"\\"` is one backslash and passes, while an
        // empty quoted string is refused.
        if (d->size() != 1) return c.error("separador de pastas inválido");
        item.delimiter = (*d)[0];
    }
    if (auto e = c.space(); !e) return pass(e);
    auto name = c.astring();
    if (!name) return pass(name);
    item.mailbox = std::move(*name);
    // Extended LIST data, if any, is not read.
    c.rest_of_line();
    return item;
}

// A LIST or LSUB response whose data could not be read, as such; nothing
// for any other response.
std::optional<Untagged> unreadable_list_entry(std::string_view response, std::string_view why) {
    Cursor c(response);
    // Reads the start of the response again with a cursor of its own, as the one that failed
    // stands somewhere in the data. Star, space and word must be readable for the entry to be
    // reported.
    if (!c.eat('*') || !c.space()) return std::nullopt;
    auto word = c.nonempty_atom();
    if (!word) return std::nullopt;
    Untagged u;
    u.word = text::to_upper_ascii(*word);
    if (u.word != "LIST" && u.word != "LSUB") return std::nullopt;
    u.kind = u.word == "LIST" ? Untagged::Kind::List : Untagged::Kind::Lsub;
    u.unreadable = std::string(why);
    return u;
}

// `INBOX (MESSAGES 3 UNSEEN 1)` gives two items. Names are upper-cased before they are stored, so
// a name repeated in other letters is the same key and the later number wins. `()` gives no items.
std::expected<MailboxStatus, E> mailbox_status(Cursor& c) {
    MailboxStatus st;
    auto name = c.astring();
    if (!name) return pass(name);
    st.mailbox = std::move(*name);
    if (auto e = c.space(); !e) return pass(e);
    if (auto e = c.expect('('); !e) return pass(e);
    c.skip_spaces();
    while (!c.eat(')')) {
        auto item = c.nonempty_atom();
        if (!item) return pass(item);
        if (auto e = c.space(); !e) return pass(e);
        auto n = c.number();
        if (!n) return pass(n);
        st.items[text::to_upper_ascii(*item)] = *n;
        c.skip_spaces();
        if (c.at_line_end()) return c.error("lista do STATUS sem fim");
    }
    return st;
}

// Entered past the star. A digit first means a numbered response; otherwise the word decides,
// status words before the rest. The line end is left unread for parse_response to check, so
// success here does not yet mean that the response was read to its end.
std::expected<Untagged, E> untagged(Cursor& c, const FetchReading& reading) {
    if (auto e = c.space(); !e) return pass(e);
    if (is_digit(c.peek())) {
        auto n = c.number32();
        if (!n) return pass(n);
        return untagged_numbered(c, *n, reading);
    }
    auto word_view = c.nonempty_atom();
    if (!word_view) return pass(word_view);
    Untagged u;
    u.word = text::to_upper_ascii(*word_view);
    if (auto st = status_word(u.word)) {
        auto r = status_tail(c, *st);
        if (!r) return pass(r);
        u.kind = Untagged::Kind::Status;
        u.status = std::move(*r);
        return u;
    }
    if (u.word == "CAPABILITY") {
        u.kind = Untagged::Kind::Capability;
        // Runs of spaces and a space before the line end are accepted: the space is eaten, then
        // the line end stops the loop.
        while (c.eat(' ')) {
            c.skip_spaces();
            if (c.at_line_end()) break;
            auto a = c.nonempty_atom();
            if (!a) return pass(a);
            u.atoms.emplace_back(*a);
        }
    } else if (u.word == "LIST" || u.word == "LSUB") {
        if (auto e = c.space(); !e) return pass(e);
        auto item = list_item(c);
        if (!item) return pass(item);
        u.kind = u.word == "LIST" ? Untagged::Kind::List : Untagged::Kind::Lsub;
        u.list = std::move(*item);
    } else if (u.word == "STATUS") {
        if (auto e = c.space(); !e) return pass(e);
        auto st = mailbox_status(c);
        if (!st) return pass(st);
        u.kind = Untagged::Kind::MailboxStatus;
        u.mailbox_status = std::move(*st);
    } else if (u.word == "SEARCH" || u.word == "SORT") {
        u.kind = Untagged::Kind::Search;
        // `* SEARCH 2 84 882` gives the three numbers in the order sent, which is the result
        // itself for SORT. Without numbers the vector is empty and the response still valid.
        while (c.eat(' ')) {
            c.skip_spaces();
            if (c.at_line_end()) break;
            if (c.peek() == '(') {  // (MODSEQ n) of CONDSTORE
                if (auto e = c.skip_value(); !e) return pass(e);
                continue;
            }
            auto n = c.number32();
            if (!n) return pass(n);
            u.numbers.push_back(*n);
        }
    } else if (u.word == "FLAGS") {
        if (auto e = c.space(); !e) return pass(e);
        auto l = atom_list(c);
        if (!l) return pass(l);
        u.kind = Untagged::Kind::Flags;
        u.atoms = std::move(*l);
    } else {
        u.kind = Untagged::Kind::Other;
        // Its data may hold literals: skip values to the line end.
        while (c.eat(' ')) {
            c.skip_spaces();
            if (c.at_line_end()) break;
            if (auto e = c.skip_value(); !e) return pass(e);
        }
    }
    return u;
}

}  // namespace

// Returns the size of the first response in `buffer`, or nothing while more bytes are needed. It
// keeps no state: the caller passes the same bytes again with the new ones behind them. For `* 1
// FETCH (BODY[] {5}\r\nhello)\r\n` the first line break is at 22, so pos becomes 23 + 5 = 28; the
// next one is at 30 and the result is 31.
std::expected<std::optional<std::size_t>, ParseError> frame_response(std::string_view buffer,
                                                                     const FrameLimits& limits) {
    std::size_t pos = 0;
    // Adds up the lines of the response without its literals, so the limit holds for their sum and
    // not for each line alone.
    std::size_t line_bytes = 0;
    for (;;) {
        auto nl = buffer.find('\n', pos);
        if (nl == std::string_view::npos) {
            // An unfinished line counts too; otherwise a line without an end could make the buffer
            // grow past the limit.
            if (line_bytes + (buffer.size() - pos) > limits.max_line)
                return std::unexpected(ParseError{"linha de resposta longa demais", FrameLimit::Line});
            return std::nullopt;
        }
        line_bytes += nl - pos;
        if (line_bytes > limits.max_line)
            return std::unexpected(ParseError{"linha de resposta longa demais", FrameLimit::Line});
        auto line = buffer.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto lit = literal_at_end(line);
        if (!lit) return std::unexpected(lit.error());
        // Tests whether there is a literal, not its length: after `{0}` the response goes on with
        // the next line.
        if (!*lit) return nl + 1;
        if (**lit > limits.max_literal)
            return std::unexpected(ParseError{"literal grande demais", FrameLimit::Literal});
        // The literal was checked against its own limit just above, before its length enters this
        // sum. The limit on the response is tested before the bytes have arrived, so an oversized
        // one is refused on its announcement.
        std::size_t after = nl + 1 + static_cast<std::size_t>(**lit);
        if (after > limits.max_response)
            return std::unexpected(ParseError{"resposta grande demais", FrameLimit::Response});
        if (after > buffer.size()) return std::nullopt;
        pos = after;
    }
}

ResponseEnd::ResponseEnd(const FrameLimits& limits) : limits_(limits) {}

// Takes the response in chunks and keeps between calls the bytes left of a literal, the end of an
// unfinished line and the total seen. The result is a position in this chunk, just behind the
// response, and not the size of the whole; what follows it belongs to the next response. max_line
// is not tested here, since no more than a line's tail is stored.
std::expected<std::optional<std::size_t>, ParseError> ResponseEnd::feed(std::string_view bytes) {
    // Enough of a line's end for "{n+}" with the longest n read as a literal.
    constexpr std::size_t kTail = 24;
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Literal bytes are passed over before any search for a line end, as a `\n` in them ends
        // nothing. They are counted in seen_ and tested with the next stretch of line.
        if (literal_left_ > 0) {
            auto take = static_cast<std::size_t>(std::min<std::uint64_t>(literal_left_, bytes.size() - i));
            i += take;
            literal_left_ -= take;
            seen_ += take;
            continue;
        }
        auto nl = bytes.find('\n', i);
        const std::size_t stop = nl == std::string_view::npos ? bytes.size() : nl;
        // Appends at most the last 24 bytes of the stretch: with i = 0 and stop = 100 those from
        // 76 on. The old tail is kept in front, so a `{12}` split between two chunks is put
        // together again.
        tail_.append(bytes.substr(stop - i > kTail ? stop - kTail : i, stop - i > kTail ? kTail : stop - i));
        if (tail_.size() > kTail) tail_.erase(0, tail_.size() - kTail);
        seen_ += stop - i + (nl == std::string_view::npos ? 0 : 1);
        if (seen_ > limits_.max_response)
            return std::unexpected(ParseError{"resposta grande demais", FrameLimit::Response});
        if (nl == std::string_view::npos) return std::nullopt;
        i = nl + 1;
        std::string_view line(tail_);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto lit = literal_at_end(line);
        // `line` is a view into tail_, so the tail can be cleared only after the literal has been
        // read from it.
        tail_.clear();
        if (!lit || !*lit) return i;
        if (**lit > limits_.max_literal)
            return std::unexpected(ParseError{"literal grande demais", FrameLimit::Literal});
        literal_left_ = **lit;
    }
    return std::nullopt;
}

// Nothing means that the text is not recognisably a FETCH with a sequence number. From that point
// on there is a result, marked `unreadable` if something was missing.
std::optional<FetchItem> parse_fetch_leniently(std::string_view response, const FetchReading& reading) {
    // Cut short: back to its last blank or parenthesis, so that a value the
    // cut went through (a number, an atom) fails to read instead of reading short.
    const bool cut = response.empty() || response.back() != '\n';
    // `* 3 FETCH (UID 12 RFC822.SIZE 45` is cut back to the space before 45, which might have been
    // the start of 4510. The UID is kept and the size is not set. If no such character is found,
    // npos + 1 is 0 and the text becomes empty.
    if (cut) response = response.substr(0, response.find_last_of(" ()") + 1);
    Cursor c(response);
    if (!c.eat('*') || !c.space()) return std::nullopt;
    auto n = c.number32();
    if (!n || !c.space()) return std::nullopt;
    auto word = c.nonempty_atom();
    if (!word || !text::iequals_ascii(*word, "FETCH")) return std::nullopt;
    if (!c.space()) {
        FetchItem f;
        f.seq = *n;
        f.unreadable = true;
        return f;
    }
    // In lenient mode fetch_items returns a value on every path, so `f` is used without a test.
    auto f = fetch_items(c, *n, reading, true);
    if (cut || !c.line_end()) f->unreadable = true;
    return std::move(*f);
}

// The first character selects the form: `+` a continuation, `*` an untagged response, anything
// else a tag. `response` must be one complete response with its line end; with bytes missing or
// left over the result is an error, or a marked entry for LIST and LSUB.
std::expected<Response, ParseError> parse_response(std::string_view response, const FetchReading& reading) {
    Cursor c(response);
    if (c.eat('+')) {
        c.eat(' ');
        Continuation k{c.rest_of_line()};
        if (auto e = c.line_end(); !e) return pass(e);
        return k;
    }
    if (c.eat('*')) {
        auto u = untagged(c, reading);
        // Data left before the line end turns a successful reading into an error, so the fallback
        // for LIST and LSUB below covers this case too. That fallback lets one bad folder entry be
        // reported as such instead of failing.
        if (u)
            if (auto e = c.line_end(); !e) u = pass(e);
        if (!u) {
            if (auto entry = unreadable_list_entry(response, u.error().message)) return std::move(*entry);
            return pass(u);
        }
        return std::move(*u);
    }
    auto tag = c.nonempty_atom();
    if (!tag) return pass(tag);
    Tagged t;
    t.tag = std::string(*tag);
    if (auto e = c.space(); !e) return pass(e);
    auto word = c.nonempty_atom();
    if (!word) return pass(word);
    auto st = status_word(*word);
    // PREAUTH and BYE are known words but come only in untagged responses, so after a tag they are
    // refused like an unknown one.
    if (!st || *st == Status::PreAuth || *st == Status::Bye) return c.error("estado desconhecido na resposta");
    auto r = status_tail(c, *st);
    if (!r) return pass(r);
    t.status = std::move(*r);
    if (auto e = c.line_end(); !e) return pass(e);
    return t;
}

}  // namespace kelo::net::imap
