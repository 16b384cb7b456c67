/*
 * Interprets what Microsoft answers: refusals become either a class for the token request or a
 * text for the user, and an ID token becomes an e-mail and a name. Both refusal functions search
 * the description for AADSTS codes first, since the OAuth error code alone is often too general.
 */
#include "signin/microsoft_identity.h"

#include <initializer_list>

#include <fmt/format.h>

#include "json/json.h"
#include "signin/token_response.h"
#include "text/unicode_space.h"

namespace kelo::signin {
namespace {

// Plain substring search, so a short code also matches longer ones that begin with it.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> codes) {
    for (auto c : codes)
        if (text.find(c) != std::string_view::npos) return true;
    return false;
}

constexpr std::string_view kApprovalText =
    "A sua empresa precisa aprovar o Kelo uma vez. Envie ao TI o link de aprovação que aparece no formulário e "
    "tente de novo depois.";

// The description up to its first ".", CR or LF, trimmed; the code when that is empty.
std::string refusal_reason(std::string_view error, std::string_view description) {
    // "AADSTS50105: Not assigned.\r\nTrace" gives "AADSTS50105: Not assigned"; without a separator
    // the whole description is kept.
    std::string_view first = description.substr(0, description.find_first_of(".\r\n"));
    first = text::trim_unicode_space(first);
    return std::string(first.empty() ? error : first);
}

}  // namespace

AadErrorClass classify_aad_error(std::string_view error, std::string_view description) {
    // Must precede the error test: "invalid_grant" with AADSTS65001 needs approval, and signing in
    // again would not settle it.
    if (contains_any(description, {"AADSTS65001", "AADSTS90094", "AADSTS90099"})) return AadErrorClass::AdminConsent;
    if (error == "interaction_required" || error == "consent_required" || error == "invalid_grant")
        return AadErrorClass::Reconnect;
    return AadErrorClass::Other;
}

std::string aad_error_message(std::string_view error, std::string_view description) {
    if (contains_any(description, {"AADSTS90094", "AADSTS90099", "AADSTS65001", "AADSTS90095"}))
        return std::string(kApprovalText);
    if (contains_any(description, {"AADSTS65004"}))
        return "Você não aceitou as permissões do Kelo. Clique em “Entrar com Microsoft” de novo e aceite para "
               "conectar a conta.";
    // "AADSTS530" covers the whole family, such as AADSTS53000.
    if (contains_any(description, {"AADSTS53003", "AADSTS530"}))
        return "Uma regra da sua empresa (Acesso Condicional) bloqueou o login neste computador. Fale com o TI.";
    if (contains_any(description, {"AADSTS700016"}))
        return "A Microsoft não encontrou o app Kelo. Atualize o Kelo Client.";
    // Tested after the codes, so that "access_denied" with AADSTS65004 gets the more exact text
    // about declined permissions.
    if (error == "access_denied")
        return "O login não foi concluído. Se a Microsoft pediu aprovação do administrador, envie ao TI o link de "
               "aprovação que aparece abaixo e tente de novo depois que ele aprovar.";
    if (error == "consent_required" || error == "interaction_required") return std::string(kApprovalText);
    return fmt::format("A Microsoft recusou o login ({}).", refusal_reason(error, description));
}

Result<IdentityClaims> read_microsoft_id_claims(std::string_view id_token) {
    constexpr std::string_view kInvalid = "A Microsoft devolveu uma identidade inválida.";
    auto payload = id_token_payload(id_token);
    if (!payload) return fail(std::string(kInvalid));
    auto claims = json::from_text<MicrosoftIdClaims>(*payload);
    if (!claims) return fail(std::string(kInvalid));
    // Yields the trimmed value only if it contains "@".
    auto address = [](const std::optional<std::string>& v) -> std::optional<std::string> {
        if (!v) return std::nullopt;
        std::string_view t = text::trim_unicode_space(*v);
        if (t.find('@') == std::string_view::npos) return std::nullopt;
        return std::string(t);
    };
    auto email = address(claims->email);
    // The fallback also applies when the email claim is present but has no "@". If neither claim
    // qualifies, the sign-in fails; a missing name merely becomes empty.
    if (!email) email = address(claims->preferred_username);
    if (!email) return fail("A Microsoft não informou o e-mail da conta.");
    return IdentityClaims{std::move(*email), claims->name.value_or("")};
}

}  // namespace kelo::signin
