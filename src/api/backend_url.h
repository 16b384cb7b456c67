#pragma once
// Checking the URLs of back-end requests: the checks live in net/url.h, where
// every layer that sends a credential can reach them.
#include "net/url.h"

namespace kelo::api {

using net::is_loopback_host;
using net::is_secure_url;

}  // namespace kelo::api
