// Fuzz target of the multistatus reader: any bytes are read as an answer.
// No input may crash it; a refusal carries the one text for the user, every
// text it keeps is trimmed, and a status code it reads has three digits.
#include "calendar/multistatus.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

bool trimmed(std::string_view s) {
    constexpr std::string_view ws = " \t\r\n";
    return s.empty() || (ws.find(s.front()) == std::string_view::npos && ws.find(s.back()) == std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kelo::calendar;
    auto got = parse_multistatus(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!got) {
        require(got.error().kind == CalSourceError::Kind::Other && !got.error().text.empty());
        return 0;
    }
    if (got->sync_token) require(trimmed(*got->sync_token));
    for (const auto& r : got->responses) {
        require(trimmed(r.href) && trimmed(r.etag) && trimmed(r.calendar_data) && trimmed(r.display_name) &&
                trimmed(r.color));
        require(r.status == 0 || (r.status >= 100 && r.status <= 999));
        require(!dav_member_removed(r) || !r.ok_propstat);
    }
    return 0;
}
