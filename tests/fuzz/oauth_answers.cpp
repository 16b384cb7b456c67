// Feeds arbitrary bytes to the readers of what a browser and an identity
// provider send back: the loopback request line, the token answers of both
// providers and the ID tokens. Nothing may crash; a parsed request has a path
// without "?" and only valid UTF-8 in its query.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "signin/google_signin.h"
#include "signin/microsoft_identity.h"
#include "signin/oauth_listener.h"
#include "signin/token_response.h"
#include "text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto req = kelo::signin::parse_loopback_request(input)) {
        if (req->path.find('?') != std::string::npos) std::abort();
        for (const auto& [k, v] : req->query)
            if (!kelo::text::is_valid_utf8(k) || !kelo::text::is_valid_utf8(v)) std::abort();
    }
    (void)kelo::signin::read_token_response(input);
    (void)kelo::signin::read_microsoft_id_claims(input);
    (void)kelo::signin::read_google_id_claims(input);
    (void)kelo::signin::loopback_page_html(input, input);
    return 0;
}
