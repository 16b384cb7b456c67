#include "mail_ai/attach.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <vector>

#include "agents/texts.h"
#include "api/file_store.h"
#include "mail/messages/message_detail.h"
#include "net/url.h"
#include "platform/random.h"
#include "text/redact.h"
#include "text/unicode_space.h"

namespace kelo::mail_ai {
namespace {

constexpr std::size_t kFileNameChars = 80;
constexpr std::size_t kBodyChars = 300;
constexpr std::string_view kEmlType = "message/rfc822";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string_view strip(std::string_view s, std::string_view chars, bool front) {
    while (!s.empty() && chars.find(front ? s.front() : s.back()) != std::string_view::npos)
        front ? s.remove_prefix(1) : s.remove_suffix(1);
    return s;
}

// A back-end body inside an error text: credentials redacted, at most 300
// characters, then " [truncado]".
std::string shown_body(std::string_view body) {
    std::string clean = text::redact(body);
    std::string_view head = agents::first_chars(clean, kBodyChars);
    if (head.size() == clean.size()) return clean;
    return fmt::format("{} {}", head, text::kTruncated);
}

// The error texts of the file store with the body behind `marker` shortened.
std::string with_short_body(std::string error, std::string_view marker) {
    std::size_t at = error.find(marker);
    if (at == std::string::npos) return error;
    at += marker.size();
    return error.substr(0, at) + shown_body(std::string_view(error).substr(at));
}

}  // namespace

std::optional<std::string> check_attach_target(std::string_view collection, std::string_view target_id) {
    if (collection != kCardCollection && collection != kMessageCollection) return "Destino inválido para o e-mail.";
    bool ok = target_id.size() == 24;
    for (char c : target_id) ok = ok && is_hex(c);
    if (ok) return std::nullopt;
    return collection == kMessageCollection ? "Mensagem inválida." : "Cartão inválido.";
}

std::string eml_file_name(std::string_view subject) {
    std::string joined = text::collapse_unicode_space(mail::sanitize_file_name(subject));
    std::string_view name = strip(strip(joined, " .", true), " .", false);
    name = strip(agents::first_chars(name, kFileNameChars), ". ", false);
    return fmt::format("{}.eml", name.empty() ? std::string_view("email") : name);
}

std::string gridfs_file_key() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    std::uint32_t random = 0;
    platform::fill_random(&random, sizeof random);
    return fmt::format("{:x}{:x}", static_cast<std::uint64_t>(ms < 0 ? 0 : ms), random);
}

std::string attach_error_text(std::string_view error) {
    std::string_view word = error.substr(0, error.find_first_of(" \t\r\n\f\v"));
    if (word.starts_with('+')) word.remove_prefix(1);
    std::uint16_t status = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), status);
    if (ec == std::errc() && end == word.data() + word.size() && !word.empty()) {
        switch (status) {
            case 401: return "Sua sessão no Kelo expirou; entre de novo para anexar o e-mail.";
            case 403: return "Você não tem permissão para anexar arquivos a este cartão.";
            case 404: return "O cartão não foi encontrado (ou você não pode abri-lo).";
            case 413:
            case 422: return "O e-mail é grande demais para anexar ao cartão.";
            default: break;
        }
    }
    return fmt::format("Não consegui anexar o e-mail ao cartão ({}).", error);
}

Result<std::string> upload_eml(const api::BackendTarget& target, std::string_view collection,
                               std::string_view target_id, std::string_view file_name, std::string_view raw,
                               std::chrono::milliseconds limit) {
    std::string url = api::entity_file_url(target.base_url, collection, target_id, gridfs_file_key());
    if (!net::is_secure_url(url))
        return fail(
            "O endereço do servidor não usa https; o e-mail não foi enviado. Corrija o endereço do servidor nas "
            "configurações.");
    auto answer =
        api::post_file(target, url, file_name, kEmlType, std::vector<std::uint8_t>(raw.begin(), raw.end()), limit);
    if (!answer) return fail(with_short_body(std::move(answer.error()), " \u2014 "));
    auto record = api::read_entity_upload(*answer);
    if (!record) return fail(with_short_body(std::move(record.error()), " \u2014 body: "));
    if (!record->ok) return fail("O servidor não confirmou o envio do arquivo.");
    return std::move(record->file_id);
}

}  // namespace kelo::mail_ai
