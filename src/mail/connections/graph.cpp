/*
 * Sends a built MIME message through Microsoft Graph and probes whether an access token is
 * accepted. Every request goes through one helper that separates an HTTP answer of any status from
 * no answer at all, and a second helper turns that result into success or a MailError. Without Bcc
 * recipients a send is a single POST; with them it is create draft, patch, send, in that order,
 * since the later steps need the id the first one returns.
 */
#include "mail/connections/graph.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "net/http_status.h"
#include "text/base64.h"
#include "text/percent.h"
#include "text/redact.h"

namespace kelo::mail {

namespace {

constexpr std::string_view kLabel = "SMTP (saída)";

net::HttpClient graph_http_client(const GraphEndpoint& endpoint) {
    net::HttpClientOptions options;
    options.default_total_timeout = endpoint.total;
    return net::HttpClient(options);
}

// The client's failure text for a request that got no answer, without the
// request's URL.
std::string no_answer_detail(const net::HttpError& error, const std::string& url) {
    std::string detail = error.message;
    const std::string shown = text::url_for_log(url);
    for (auto at = detail.find(shown); at != std::string::npos; at = detail.find(shown))
        detail.replace(at, shown.size(), "Microsoft Graph");
    return detail;
}

MailError no_answer(std::string_view detail) {
    return MailError{fmt::format("{}: não consegui falar com a Microsoft ({}).", kLabel, detail), std::nullopt,
                     MailErrorKind::Connection};
}

// The send of a draft that got no answer: it may have gone, and the draft
// was kept.
MailError send_unconfirmed(std::string_view detail) {
    return MailError{
        fmt::format("{}: a Microsoft não respondeu ao envio ({}), e a mensagem pode ter sido enviada.", kLabel, detail),
        "O rascunho foi mantido em Rascunhos: confira os Itens Enviados antes de enviar de novo.",
        MailErrorKind::Connection};
}

// Any status counts as an answer, refusals such as 403 included; only a request without a status
// ends in the error text instead.
struct Answer {
    long status = 0;
    std::string body;
};

// The answer, or the failure text when none came.
std::expected<Answer, std::string> call(const net::HttpClient& client, std::string method, const std::string& url,
                                        std::string_view token, std::string content_type, std::string body) {
    net::HttpRequest req;
    req.method = std::move(method);
    req.url = url;
    req.headers.add("Authorization", "Bearer " + std::string(token));
    // The GET, DELETE and /send requests pass an empty type and go without the header.
    if (!content_type.empty()) req.headers.add("Content-Type", std::move(content_type));
    req.body = std::move(body);
    // No redirect is followed, so the bearer token and the message go only to the URL given.
    req.max_redirects = 0;
    auto got = client.send(req);
    if (!got) {
        // A client error that carries a status still means the server replied, so it is an answer
        // with an empty body. For the /send step this decides the draft's fate: a 500 here is a
        // refusal and the draft is deleted, while status 0 leaves the send unconfirmed and the
        // draft in place.
        if (got.error().status != 0) return Answer{got.error().status, {}};
        return std::unexpected(no_answer_detail(got.error(), url));
    }
    return Answer{got->status, std::move(got->body)};
}

std::expected<void, MailError> expect_success(const std::expected<Answer, std::string>& answer) {
    if (!answer) return std::unexpected(no_answer(answer.error()));
    if (!net::is_success(answer->status)) return std::unexpected(graph_error_text(answer->status, answer->body));
    return {};
}

}  // namespace

MailError graph_error_text(long status, std::string_view body) {
    std::string code;
    // Parsing without exceptions: an empty or non-JSON body gives a value that is not an object,
    // and `code` stays empty.
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_object() && json.contains("error") && json["error"].is_object() && json["error"].contains("code") &&
        json["error"]["code"].is_string())
        code = json["error"]["code"].get<std::string>();
    if (status == 401)
        return MailError{fmt::format("{}: a Microsoft recusou o acesso de envio.", kLabel), std::nullopt,
                         MailErrorKind::LoginRejected};
    if (status == 403)
        return mail_error_text(fmt::format(
            "{}: a Microsoft não liberou o envio para o Kelo ({}). Reconecte a conta e aceite a permissão de enviar "
            "e-mails; se continuar, peça ao TI para aprovar o Kelo.",
            kLabel, code));
    if (status == 413)
        return mail_error_text(
            fmt::format("{}: a mensagem é grande demais para a Microsoft; reduza os anexos e tente de novo.", kLabel));
    // The error code follows the reason phrase only when there is one: a 400 with code
    // "ErrorInvalidRecipients" ends in ", ErrorInvalidRecipients)", and without a code the
    // parenthesis closes after the phrase.
    return mail_error_text(fmt::format("{}: a Microsoft recusou o envio (HTTP {} {}{}).", kLabel, status,
                                       net::reason_phrase(status), code.empty() ? "" : ", " + code));
}

std::expected<void, MailError> graph_send_mail(std::string_view access_token, std::string_view message,
                                               const std::vector<std::string>& bcc, const GraphEndpoint& endpoint) {
    const auto client = graph_http_client(endpoint);
    // Base64 grows the message by a third, so 3,000,000 bytes are uploaded as 4,000,000.
    const std::string upload = text::base64_encode(message);
    if (bcc.empty())
        return expect_success(call(client, "POST", endpoint.base + "/me/sendMail", access_token, "text/plain", upload));

    // A draft from the MIME text, its Bcc recipients added, then sent.
    auto draft = call(client, "POST", endpoint.base + "/me/messages", access_token, "text/plain", upload);
    // No id is known yet, so there is no draft to remove on this path.
    if (auto ok = expect_success(draft); !ok) return ok;
    auto created = nlohmann::json::parse(draft->body, nullptr, false);
    // The type is checked before get<std::string>(), which throws on anything but a string. An
    // empty id would make the URL below address the whole message collection instead of one draft.
    if (!created.is_object() || !created.contains("id") || !created["id"].is_string() ||
        created["id"].get<std::string>().empty())
        return std::unexpected(mail_error_text(
            fmt::format("{}: a Microsoft não devolveu o rascunho da mensagem; nada foi enviado.", kLabel)));
    // The id is encoded as one path segment, so a "/" inside it cannot split the path. PATCH, send
    // and DELETE all build on this URL.
    const std::string url =
        endpoint.base + "/me/messages/" + text::percent_encode_segment(created["id"].get<std::string>());
    // All recipients go in one PATCH, because Graph replaces the whole list with the one it is
    // given; a PATCH per address would leave only the last.
    nlohmann::json patch = {{"bccRecipients", nlohmann::json::array()}};
    for (const auto& address : bcc) patch["bccRecipients"].push_back({{"emailAddress", {{"address", address}}}});
    auto done = expect_success(call(client, "PATCH", url, access_token, "application/json", patch.dump()));
    // The send happens only after the recipients were accepted; otherwise the message would go out
    // without them.
    if (done) {
        auto sent = call(client, "POST", url + "/send", access_token, "", "");
        // Without an answer the send may have gone through, and deleting the
        // draft could delete the sent message: the draft stays.
        if (!sent) return std::unexpected(send_unconfirmed(sent.error()));
        done = expect_success(sent);
    }
    // A draft left behind would show in Drafts: removed once Graph refused.
    if (!done) (void)call(client, "DELETE", url, access_token, "", "");
    return done;
}

std::expected<void, MailError> graph_check_send_access(std::string_view access_token, const GraphEndpoint& endpoint) {
    const auto client = graph_http_client(endpoint);
    // Asks for the id alone to keep the answer small, and sends no mail. Failures pass through the
    // same mapping as a send, so a 401 here is also LoginRejected.
    return expect_success(call(client, "GET", endpoint.base + "/me?$select=id", access_token, "", ""));
}

}  // namespace kelo::mail
