// Fuzz target of the record reader: any bytes are read as each shared record,
// straight from the text and through a parsed value. No input may crash the
// reader, and a record it accepts must keep its own rules:
//   - text the text reader accepts is valid JSON, and the parsed-value reader
//     gives the same record from it;
//   - an accepted record is written as text that both readers read back to
//     the same record (so no text of it held broken UTF-8), and the
//     command-result value dumps to that same text.
#include "json/json.h"
#include "model/mail_account.h"
#include "model/mail_ai_records.h"
#include "model/mail_message.h"
#include "model/sync_scope.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

namespace json = kelo::json;
using namespace kelo::model;

void require(bool ok) {
    if (!ok) std::abort();
}

template <class T>
void check_written(const T& record) {
    std::string text = json::to_text(record);
    auto again = json::from_text<T>(text);
    require(again && *again == record);
    auto stored = json::from_value<T>(json::to_value(record));
    require(stored && *stored == record);
    require(json::to_ordered(record).dump() == text);
}

template <class T>
void check(std::string_view text, const nlohmann::json& parsed) {
    auto from_text = json::from_text<T>(text);
    if (from_text) require(!parsed.is_discarded());
    if (parsed.is_discarded()) return;
    // A record read from the text is the one read from its value, so the
    // value's record alone goes through the written-form checks.
    auto from_value = json::from_value<T>(parsed);
    if (from_text) require(from_value && *from_value == *from_text);
    if (from_value) check_written(*from_value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    check<MailAccountInput>(text, parsed);
    check<MailAccount>(text, parsed);
    check<MailServer>(text, parsed);
    check<MailFolder>(text, parsed);
    check<std::vector<MailFolder>>(text, parsed);
    check<MailSummary>(text, parsed);
    check<MailMessage>(text, parsed);
    check<OutgoingMail>(text, parsed);
    check<MailCardLink>(text, parsed);
    check<MailRequestLink>(text, parsed);
    check<MailDraftRequest>(text, parsed);
    check<CardSuggestRequest>(text, parsed);
    check<SyncScope>(text, parsed);
    return 0;
}
