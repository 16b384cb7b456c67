/*
 * Answers the page's commands about the back-end connection and its lookup lists. Each command has
 * two overloads: one works on a RestClient and does the job, the other takes the Context and the
 * argument record, fetches the RestClient and calls the first. Both lookups go through
 * backend_lookup, and api_commands gives the Context overloads to the catalogue.
 */
#include "commands/api.h"

#include <fmt/format.h>

#include "api/lookup_paths.h"
#include "api/rest_client.h"
#include "commands/catalogue.h"
#include "model/api_results.h"

namespace kelo::commands {

const char* const kInvalidApiUrl =
    "Endereço do servidor inválido: use um endereço https:// (http:// só para um servidor neste computador).";

Result<std::string> check_connection(api::RestClient& client) {
    // Copied before the check, so the message names the address as it was when the check began.
    std::string url = client.base_url();
    auto healthy = client.check_health();
    if (!healthy) return fail(fmt::format("Sem conexao: {}", healthy.error()));
    // Here the check itself worked but its answer was negative, which is told apart from having no
    // connection.
    if (!*healthy) return fail(fmt::format("{} retornou erro", url));
    return fmt::format("Conectado a {}", url);
}

Result<std::string> get_api_url(api::RestClient& client) { return client.base_url(); }

Result<void> set_api_url(const std::string& url, api::RestClient& client) {
    // The client decides whether the address is acceptable; a false from it becomes the refusal
    // text.
    if (!client.set_secure_base_url(url)) return fail(kInvalidApiUrl);
    return {};
}

Result<void> set_locale(const std::string& locale, api::RestClient& client) {
    client.set_locale(locale);
    return {};
}

Result<nlohmann::ordered_json> backend_lookup(api::RestClient& client, const std::string& path) {
    // One place turns a request's failure into text, so the lookups built on this report errors
    // alike.
    auto v = client.get_json(path);
    if (!v) return fail(api::rest_error_text(v.error()));
    return model::value_to_json_text(*v);
}

Result<nlohmann::ordered_json> search_data_units(const std::optional<std::string>& q, api::RestClient& client) {
    return backend_lookup(client, api::data_units_search_path(q));
}

Result<nlohmann::ordered_json> get_domains(api::RestClient& client) { return backend_lookup(client, "/app/domains"); }

// ------------------------------------------------------------ the commands

struct SetApiUrlArgs {
    std::string url;
};
// The Tag parameter carries the record type, so argument-dependent lookup finds this overload in
// the record's own namespace. The string is the page's key and must match what the page sends.
constexpr auto json_record(kelo::json::Tag<SetApiUrlArgs>) {
    return kelo::json::record<SetApiUrlArgs>("SetApiUrlArgs", kelo::json::field("url", &SetApiUrlArgs::url));
}
struct SetLocaleArgs {
    std::string locale;
};
constexpr auto json_record(kelo::json::Tag<SetLocaleArgs>) {
    return kelo::json::record<SetLocaleArgs>("SetLocaleArgs", kelo::json::field("locale", &SetLocaleArgs::locale));
}
// q is handed on as an optional, so a missing term stays distinct from an empty one up to
// data_units_search_path.
struct SearchDataUnitsArgs {
    std::optional<std::string> q;
};
constexpr auto json_record(kelo::json::Tag<SearchDataUnitsArgs>) {
    return kelo::json::record<SearchDataUnitsArgs>("SearchDataUnitsArgs",
                                                   kelo::json::field("q", &SearchDataUnitsArgs::q));
}

using Answer = Result<nlohmann::ordered_json>;

// The inner call picks the RestClient overload by its argument type; it does not call itself. The
// wrappers below work the same way.
Result<std::string> check_connection(Context& c, const NoArgs&) {
    return c.with<api::RestClient>([](api::RestClient& r) { return check_connection(r); });
}
Result<std::string> get_api_url(Context& c, const NoArgs&) {
    return c.with<api::RestClient>([](api::RestClient& r) { return get_api_url(r); });
}
Answer get_domains(Context& c, const NoArgs&) {
    return c.with<api::RestClient>([](api::RestClient& r) { return get_domains(r); });
}
Answer search_data_units(Context& c, const SearchDataUnitsArgs& a) {
    return c.with<api::RestClient>([&](api::RestClient& r) { return search_data_units(a.q, r); });
}
Result<void> set_api_url(Context& c, const SetApiUrlArgs& a) {
    return c.with<api::RestClient>([&](api::RestClient& r) { return set_api_url(a.url, r); });
}
Result<void> set_locale(Context& c, const SetLocaleArgs& a) {
    return c.with<api::RestClient>([&](api::RestClient& r) { return set_locale(a.locale, r); });
}

std::span<const Command> api_commands() {
    // Static because the returned span only points at the table. A new command needs its Context
    // overload and an entry here; the entries stand in name order.
    static const Command list[] = {
        command("check_connection", Runs::Task, &check_connection),
        command("get_api_url", Runs::Task, &get_api_url),
        command("get_domains", Runs::Task, &get_domains),
        command("search_data_units", Runs::Task, &search_data_units),
        command("set_api_url", Runs::Task, &set_api_url),
        command("set_locale", Runs::Task, &set_locale),
    };
    return list;
}

}  // namespace kelo::commands
