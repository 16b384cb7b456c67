#include "api/backend_target.h"

#include "api/rest_client.h"

namespace kelo::api {

BackendTarget BackendTarget::of(const RestClient& client) {
    BackendTarget t;
    t.base_url = client.base_url();
    t.token = client.token();
    t.locale = client.locale();
    return t;
}

}  // namespace kelo::api
