#include "model/signin_results.h"

namespace kelo::model {

using nlohmann::ordered_json;

ordered_json oauth_sign_in_result_to_json(const OAuthSignInResult& r) { return json::to_ordered(r); }

ordered_json google_client_info_to_json(const GoogleClientInfo& i) { return json::to_ordered(i); }

}  // namespace kelo::model

KELO_JSON_INSTANTIATE_CODEC(kelo::model::OAuthSignInResult);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::GoogleClientInfo);
