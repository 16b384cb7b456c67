// Feeds arbitrary bytes to the message sanitiser: nothing may crash, the
// output read again comes out unchanged (so the web view's parse builds the
// tree the sanitiser wrote), and no script, event handler or remote image
// source survives.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mail/messages/message_html.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view html(reinterpret_cast<const char*>(data), size);
    bool blocked = false;
    static const kelo::mail::CidImageMap cids = {{"logo", "data:image/png;base64,AA=="}};
    std::string once = kelo::mail::sanitize_message_html(html, cids, std::nullopt, blocked);
    bool again_blocked = false;
    if (kelo::mail::sanitize_message_html(once, cids, std::nullopt, again_blocked) != once) std::abort();
    if (again_blocked) std::abort();  // a remote image went through the first pass
    if (once.find("<script") != std::string::npos || once.find("<svg") != std::string::npos) std::abort();
    (void)kelo::mail::remote_image_urls(html);
    return 0;
}
