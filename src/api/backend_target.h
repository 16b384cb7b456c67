#pragma once
// What a back-end request of its own takes from the RestClient: the base
// URL, the bearer token and the locale, each copied once when the request
// starts, so no lock of the client is held during the exchange and a change
// made meanwhile affects only later requests.
#include <optional>
#include <string>

namespace kelo::api {

class RestClient;

struct BackendTarget {
    std::string base_url;
    std::optional<std::string> token;
    std::optional<std::string> locale;

    // Reads the base URL, then the token, then the locale.
    static BackendTarget of(const RestClient& client);
};

}  // namespace kelo::api
