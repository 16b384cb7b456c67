#include "mail/mime.h"

#include <mutex>

namespace kelo::mail {

void ensure_gmime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

platform::glib::Ref<GMimeMessage> parse_mime_message(std::string_view raw) {
    ensure_gmime();
    // GMime copies the bytes into the stream; the parsed parts refer into that copy.
    platform::glib::Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
    platform::glib::Ref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    return platform::glib::Ref<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr));
}

}  // namespace kelo::mail
