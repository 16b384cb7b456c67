#pragma once
// Sending for Microsoft accounts through Microsoft Graph: the built MIME
// message uploaded in base64 to the signed-in user's send action, and the
// probe of the account test (the user's id). Texts carry the label
// "SMTP (saída)"; a 401 is the login-rejection error, so the caller can
// refresh the token and try once more. Nothing is retried here.
//
// Bcc recipients are not in the built message; when there are any, the
// message goes as a draft, gets them added, and is sent from there, so no
// recipient is ever dropped. Graph keeps the copy in Sent Items itself. The
// draft is deleted after a refusal; when its send gets no answer it stays,
// since the message may have gone, and the text says so.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "mail/error.h"

namespace kelo::mail {

inline constexpr std::string_view kGraphBase = "https://graph.microsoft.com/v1.0";

struct GraphEndpoint {
    std::string base = std::string(kGraphBase);  // no trailing slash
    std::chrono::milliseconds total{120'000};
};

std::expected<void, MailError> graph_send_mail(std::string_view access_token, std::string_view message,
                                               const std::vector<std::string>& bcc, const GraphEndpoint& endpoint = {});

std::expected<void, MailError> graph_check_send_access(std::string_view access_token,
                                                       const GraphEndpoint& endpoint = {});

MailError graph_error_text(long status, std::string_view body);

}  // namespace kelo::mail
