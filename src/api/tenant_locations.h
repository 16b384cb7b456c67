#pragma once
// The locations of another company of the signed-in user: a session of that
// company is opened for the user (POST /me/session with the company's name)
// and the session's token lists the company's locations (GET /locations).
// The client is only read: its token stays the user's.
#include <nlohmann/json.hpp>

#include <string_view>

#include "api/explorer_request.h"
#include "core/result.h"
#include "model/api_results.h"

namespace kelo::api {

class RestClient;

// Lists the locations of the company `database_name` (trimmed) with `query`,
// an object of texts, as the query of GET /locations. The result is the
// answer of the listing whatever its status, or the answer of the session
// request when that one failed. Failures: kNoDestinationCompany (a blank
// name), a query value that is no text, kInvalidCompanySession (no token in
// the session's answer), and those of execute_api_request; nothing is sent
// before the name and the query are read.
Result<model::ApiExplorerResponse> tenant_locations(const RestClient& client, std::string_view database_name,
                                                    const nlohmann::json& query, const RequestLimits& limits = {});

extern const char* const kNoDestinationCompany;
extern const char* const kInvalidCompanySession;

}  // namespace kelo::api
