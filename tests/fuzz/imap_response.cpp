// Feeds arbitrary bytes to the IMAP response framer and parser, as a server
// would send them: nothing may crash, a framed length never exceeds what was
// given, and a name the modified UTF-7 codec decodes encodes back to a name
// that decodes the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/imap/parser.h"
#include "text/mutf7.h"

static void check_name(std::string_view wire) {
    auto name = kelo::text::decode_mutf7(wire);
    if (name && kelo::text::decode_mutf7(kelo::text::encode_mutf7(*name)) != name) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    kelo::net::imap::FrameLimits limits{.max_line = 4096, .max_literal = 4096, .max_response = 16384};
    while (!rest.empty()) {
        auto framed = kelo::net::imap::frame_response(rest, limits);
        if (!framed || !*framed) break;
        if (**framed == 0 || **framed > rest.size()) std::abort();
        auto one = rest.substr(0, **framed);
        if (auto r = kelo::net::imap::parse_response(one)) {
            if (auto* u = std::get_if<kelo::net::imap::Untagged>(&*r); u && u->list) {
                check_name(u->list->mailbox);
            }
        }
        rest.remove_prefix(**framed);
    }
    check_name(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
