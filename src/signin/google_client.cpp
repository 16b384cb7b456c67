#include "signin/google_client.h"

#include <fmt/format.h>

#include "text/unicode_space.h"

#ifndef KELO_GOOGLE_CLIENT_ID
#define KELO_GOOGLE_CLIENT_ID ""
#endif
#ifndef KELO_GOOGLE_CLIENT_SECRET
#define KELO_GOOGLE_CLIENT_SECRET ""
#endif

namespace kelo::signin {
namespace {

bool has_space(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::string_view rest = s.substr(i);
        // A code point is a space when trimming it away shortens the text.
        auto b = static_cast<unsigned char>(s[i]);
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
        len = std::min(len, rest.size());
        if (text::trim_unicode_space(rest.substr(0, len)).empty()) return true;
        i += len;
    }
    return false;
}

const std::string kService(kGoogleSecretService);
const std::string kEntry(kGoogleSecretEntry);

}  // namespace

GoogleEndpoints default_google_endpoints() {
    return {"https://accounts.google.com/o/oauth2/v2/auth", "https://oauth2.googleapis.com/token",
            KELO_GOOGLE_CLIENT_ID, KELO_GOOGLE_CLIENT_SECRET};
}

SharedGoogleClient build_google_oauth_client(std::string client_id, std::optional<std::string> secret,
                                             const GoogleEndpoints& endpoints) {
    net::HttpClientOptions opts;
    opts.default_total_timeout = std::chrono::seconds(30);
    return std::make_shared<const GoogleOAuthClient>(GoogleOAuthClient{std::move(client_id),
                                                                       endpoints.authorization_url, endpoints.token_url,
                                                                       std::move(secret), net::HttpClient(opts)});
}

SharedGoogleClient builtin_google_client(const GoogleEndpoints& endpoints) {
    std::string_view id = text::trim_unicode_space(endpoints.builtin_client_id);
    if (id.empty()) return nullptr;
    std::string_view secret = text::trim_unicode_space(endpoints.builtin_client_secret);
    return build_google_oauth_client(std::string(id),
                                     secret.empty() ? std::nullopt : std::optional<std::string>(secret), endpoints);
}

LoadedGoogleClient load_google_oauth_client(platform::CredentialStore& credentials, platform::SettingsStores& stores,
                                            const GoogleEndpoints& endpoints) {
    if (auto store = stores.load(kGoogleSettingsStore)) {
        auto id = (*store)->get(std::string(kGoogleClientIdKey));
        if (id && id->is_string() && !id->get<std::string>().empty()) {
            auto secret = credentials.get(kService, kEntry);
            if (secret && *secret) {
                std::string client_id = id->get<std::string>();
                return {build_google_oauth_client(client_id, std::move(**secret), endpoints),
                        {model::GoogleClientSource::app, client_id}};
            }
        }
    }
    if (auto builtin = builtin_google_client(endpoints))
        return {builtin, {model::GoogleClientSource::build, builtin->client_id}};
    return {nullptr, {model::GoogleClientSource::none, ""}};
}

Result<void> save_google_oauth_client(platform::CredentialStore& credentials, platform::SettingsStores& stores,
                                      std::string_view client_id, std::string_view client_secret) {
    std::string_view id = text::trim_unicode_space(client_id);
    std::string_view secret = text::trim_unicode_space(client_secret);
    if (id.size() <= kGoogleClientIdSuffix.size() || !id.ends_with(kGoogleClientIdSuffix) || has_space(id))
        return fail(
            fmt::format("O ID do cliente termina com “{}”. Copie o ID inteiro da credencial.", kGoogleClientIdSuffix));
    if (secret.empty() || has_space(secret)) return fail("Cole também a chave secreta do cliente.");
    auto previous = credentials.get(kService, kEntry);
    if (!previous) return fail(previous.error());
    if (auto r = credentials.set(kService, kEntry, std::string(secret)); !r)
        return fail(fmt::format("Não consegui guardar a chave no chaveiro ({}).", r.error()));
    auto written = [&]() -> Result<void> {
        auto store = stores.load(kGoogleSettingsStore);
        if (!store) return fail(store.error());
        return (*store)->update([&](nlohmann::json& doc) { doc[std::string(kGoogleClientIdKey)] = std::string(id); });
    }();
    if (!written) {
        // The stored ID still names the client of the previous secret.
        if (*previous)
            (void)credentials.set(kService, kEntry, **previous);
        else
            (void)credentials.remove(kService, kEntry);
        return fail(written.error());
    }
    return {};
}

Result<void> clear_google_oauth_client(platform::CredentialStore& credentials, platform::SettingsStores& stores) {
    (void)credentials.remove(kService, kEntry);
    auto store = stores.load(kGoogleSettingsStore);
    if (!store) return fail(store.error());
    return (*store)->update([](nlohmann::json& doc) { doc.erase(std::string(kGoogleClientIdKey)); });
}

std::expected<TokenResponse, std::string> google_token_request(const GoogleOAuthClient& client, text::FormPairs form) {
    form.emplace_back("client_id", client.client_id);
    if (client.client_secret) form.emplace_back("client_secret", *client.client_secret);
    auto res = post_token_form(client.http, client.token_url, form);
    if (!res) return std::unexpected(fmt::format("Não consegui falar com o Google ({}).", res.error()));
    auto body = read_token_response(res->body);
    if (body.error) return std::unexpected(*body.error);
    if (!net::is_success(res->status)) return std::unexpected(http_status_text(res->status));
    return body;
}

}  // namespace kelo::signin
