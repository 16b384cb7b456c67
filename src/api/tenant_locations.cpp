/*
 * Runs two back-end requests in a row, where the answer to the first supplies the token for the
 * second. The name is trimmed and the listing request is built before either one is sent, so bad
 * input costs no session. Both requests go through one local target made from the client, and only
 * its token changes between them. A session answer that is not ok ends the run and is handed back
 * as the result.
 */
#include "api/tenant_locations.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "api/backend_target.h"
#include "json/lookup.h"
#include "text/unicode_space.h"

namespace kelo::api {

const char* const kNoDestinationCompany = "Escolha a empresa de destino antes de buscar os locais.";
const char* const kInvalidCompanySession = "A empresa de destino não retornou uma sessão válida.";

namespace {

using Json = nlohmann::json;

// GET /locations with the query pairs, each value a text.
Result<RequestOptions> locations_request(const Json& query) {
    RequestOptions locations{"GET", "/locations", {}, {}, std::nullopt};
    for (auto it = query.begin(); it != query.end(); ++it) {
        if (!it.value().is_string())
            return fail(
                fmt::format("argumento inválido `query` no comando `tenant_locations`: o valor de `{}` deve "
                            "ser um texto",
                            it.key()));
        locations.query.emplace(it.key(), it.value().get<std::string>());
    }
    return locations;
}

// The token of a session answer: its "access_token", inside "result" when
// the answer has one; none when it is missing, empty or no text.
std::optional<std::string> session_token(const std::string& body) {
    // With exceptions turned off, malformed text gives a discarded value, which is no object, so
    // it ends as nullopt below.
    Json parsed = Json::parse(body, nullptr, false);
    const Json* holder = &parsed;
    // A "result" that is present wins even when it is no object: {"result":1,"access_token":"x"}
    // gives no token.
    if (parsed.is_object() && parsed.contains("result")) holder = &parsed["result"];
    if (!holder->is_object()) return std::nullopt;
    auto it = holder->find("access_token");
    if (it == holder->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

Result<model::ApiExplorerResponse> tenant_locations(const RestClient& client, std::string_view database_name,
                                                    const nlohmann::json& query, const RequestLimits& limits) {
    std::string_view name = text::trim_unicode_space(database_name);
    if (name.empty()) return fail(kNoDestinationCompany);
    auto locations = locations_request(query);
    if (!locations) return fail(std::move(locations.error()));

    // A target of its own: the client's token stays the user's.
    auto target = BackendTarget::of(client);
    RequestOptions session{"POST", "/me/session", {}, {}, json::dump_compact(Json{{"data_unit_name", name}})};
    auto answer = execute_api_request(target, std::move(session), limits);
    if (!answer) return fail(std::move(answer.error()));
    // Returned as a value, not a failure, so the caller gets the back end's own answer.
    if (!answer->ok) return answer;
    auto token = session_token(answer->body);
    if (!token) return fail(kInvalidCompanySession);
    // Must follow the session request, which ran with the target as BackendTarget::of built it.
    target.token = std::move(*token);
    return execute_api_request(target, std::move(*locations), limits);
}

}  // namespace kelo::api
