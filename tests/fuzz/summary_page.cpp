// Fuzz target of listing a folder: the page of summaries read through the
// IMAP client from a server whose FETCH answer is any bytes. The input's
// first line may give "EXISTS OFFSET LIMIT" (default "40 0 25"): the server
// answers EXAMINE with that count, then the page's FETCH with the rest of the
// input and its tagged OK. Nothing may crash, and a page keeps its rules:
//   - its count and offset are the server's count and the offset asked for;
//   - every summary carries the account, the folder and the UIDVALIDITY;
//   - subject and sender are valid UTF-8, the date is empty or the UTC form
//     "yyyy-mm-ddThh:mm:ssZ", a message id is empty or in angle brackets;
// and a failure has a text.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "mail/messages/summaries.h"
#include "net/byte_stream.h"
#include "net/imap/client.h"
#include "text/utf8.h"

namespace {

using kelo::net::Deadline;
using kelo::net::IoError;

void require(bool ok) {
    if (!ok) std::abort();
}

constexpr std::uint32_t kUidValidity = 1234;

// The server's side of the connection: each command line written gets its
// scripted answer, read back from a buffer; an empty buffer is the end of
// the stream.
class ScriptedServer : public kelo::net::ByteStream {
public:
    ScriptedServer(std::uint32_t exists, std::string_view fetch_answer) : exists_(exists), fetch_(fetch_answer) {}

    std::expected<std::size_t, IoError> read_some(char* buf, std::size_t n, Deadline) override {
        const std::size_t k = std::min(n, out_.size() - pos_);
        out_.copy(buf, k, pos_);
        pos_ += k;
        return k;
    }

    std::expected<void, IoError> write_all(std::string_view data, Deadline) override {
        const std::string_view tag = data.substr(0, data.find(' '));
        if (data.find(" EXAMINE ") != std::string_view::npos) {
            out_ += "* " + std::to_string(exists_) + " EXISTS\r\n* OK [UIDVALIDITY " + std::to_string(kUidValidity) +
                    "] ok\r\n" + std::string(tag) + " OK [READ-ONLY] done\r\n";
        } else if (data.find(" FETCH ") != std::string_view::npos) {
            out_ += fetch_;
            if (!fetch_.empty() && fetch_.back() != '\n') out_ += "\r\n";
            out_ += std::string(tag) + " OK done\r\n";
        } else {
            out_ += std::string(tag) + " BAD unexpected\r\n";
        }
        return {};
    }

    std::expected<std::unique_ptr<ByteStream>, IoError> start_tls(std::string_view, Deadline) override {
        return std::unexpected(IoError{IoError::Kind::Tls, 0, "no TLS here"});
    }
    bool is_tls() const noexcept override { return false; }

private:
    std::uint32_t exists_;
    std::string_view fetch_;
    std::string out_;
    std::size_t pos_ = 0;
};

bool digits(std::string_view s, std::initializer_list<std::size_t> at) {
    for (std::size_t i : at)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

bool utc_form(std::string_view d) {
    return d.size() == 20 && d[4] == '-' && d[7] == '-' && d[10] == 'T' && d[13] == ':' && d[16] == ':' &&
           d[19] == 'Z' && digits(d, {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    unsigned exists = 40, offset = 0, limit = 25;
    if (auto eol = input.find('\n'); eol != std::string_view::npos && eol < 40) {
        std::string first(input.substr(0, eol));
        unsigned e = 0, o = 0, l = 0;
        if (std::sscanf(first.c_str(), "%u %u %u", &e, &o, &l) == 3) {
            exists = e % 100000, offset = o % 100000, limit = l % 1000;
            input.remove_prefix(eol + 1);
        }
    }
    kelo::net::imap::Client client(std::make_unique<ScriptedServer>(exists, input));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto page = kelo::mail::fetch_summary_page(client, "conta", "INBOX", offset, limit, deadline);
    if (!page) {
        require(!page.error().message.empty());
        return 0;
    }
    require(page->total == exists && page->offset == offset);
    for (const auto& s : page->messages) {
        require(s.account_id == "conta" && s.folder == "INBOX" && s.uidvalidity == kUidValidity);
        require(kelo::text::is_valid_utf8(s.subject) && kelo::text::is_valid_utf8(s.from.name) &&
                kelo::text::is_valid_utf8(s.from.email));
        require(s.date.empty() || utc_form(s.date));
        require(s.message_id.empty() ||
                (s.message_id.size() >= 2 && s.message_id.front() == '<' && s.message_id.back() == '>'));
    }
    return 0;
}
