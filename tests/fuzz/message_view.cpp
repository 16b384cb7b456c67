// Fuzz target of opening a message: any bytes are the whole raw message (as
// BODY.PEEK[] gives it) read into the message view, remote images not
// allowed, as the message command does. Nothing may crash, and the view keeps
// its rules:
//   - an unreadable message gives the unreadable text, any other failure the
//     one "Falha ao ler a mensagem: " text;
//   - the text and the HTML are valid UTF-8, and the HTML holds nothing that
//     could run or load from outside (read back as the web view reads it);
//   - every listed attachment is found again by its index, with its listed
//     name and size, and the index past the last is not found.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail/html_checks.h"
#include "mail/messages/message_detail.h"
#include "mail/messages/message_view.h"
#include "text/utf8.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kelo::mail;
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    auto view = build_message_view(raw, {}, std::nullopt);
    if (!view) {
        require(view.error() == kUnreadableMessage || view.error().starts_with("Falha ao ler a mensagem: "));
        return 0;
    }
    require(kelo::text::is_valid_utf8(view->text));
    if (view->html) {
        require(kelo::text::is_valid_utf8(*view->html));
        require(kelo::test::unsafe_markup(*view->html).empty());
    }
    for (std::size_t i = 0; i < view->attachments.size(); ++i) {
        const auto& a = view->attachments[i];
        require(a.index == i);
        auto bytes = find_attachment(raw, a.index);
        require(bytes && bytes->filename == a.filename && bytes->contents.size() == a.size);
    }
    auto beyond = find_attachment(raw, static_cast<std::uint32_t>(view->attachments.size()));
    require(!beyond && beyond.error() == kAttachmentNotFound);
    return 0;
}
