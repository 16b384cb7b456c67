#include "mail/mime.h"

#include <mutex>
#include <string>

namespace kelo::mail {

namespace {

platform::glib::Ref<GMimeMessage> construct(std::string_view raw) {
    // GMime copies the bytes into the stream; the parsed parts refer into that copy.
    platform::glib::Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
    platform::glib::Ref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    return platform::glib::Ref<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr));
}

// "Name:" at the start of a line: printable ASCII but the colon, then
// blanks at most before the colon.
bool is_field_line(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && line[i] > ' ' && line[i] < 0x7f && line[i] != ':') ++i;
    if (i == 0) return false;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return i < line.size() && line[i] == ':';
}

// A message GMime could not read, made readable: the field lines at its
// start (a name, a colon, a value, and the value's folded continuations)
// stay the header; a folded line with no field before it goes to the text;
// the first other line ends the header block, and from there on all is
// text. The text keeps every byte it had.
std::string readable_form(std::string_view raw) {
    std::string header, body;
    bool in_field = false;
    std::size_t pos = 0;
    while (pos < raw.size()) {
        const auto nl = raw.find('\n', pos);
        const std::size_t end = nl == std::string_view::npos ? raw.size() : nl + 1;
        const std::string_view line = raw.substr(pos, end - pos);
        std::string_view bare = line;
        while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.remove_suffix(1);
        if (bare.empty()) {
            // The end of the header block; a blank line within the text kept as text.
            if (!body.empty()) body += line;
            pos = end;
            break;
        }
        if (bare.front() == ' ' || bare.front() == '\t') {
            (in_field ? header : body) += line;
        } else if (is_field_line(bare)) {
            header += line;
            in_field = true;
        } else {
            break;  // text: the header block ends here
        }
        pos = end;
    }
    return header + "\r\n" + body + std::string(raw.substr(pos));
}

}  // namespace

void ensure_gmime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

platform::glib::Ref<GMimeMessage> parse_mime_message(std::string_view raw) {
    ensure_gmime();
    if (raw.empty()) return {};
    if (auto message = construct(raw)) return message;
    return construct(readable_form(raw));
}

}  // namespace kelo::mail
