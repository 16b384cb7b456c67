#pragma once
// Building and checking the URLs of back-end requests.
#include <optional>
#include <string>
#include <string_view>

#include "net/url.h"

namespace kelo::api {

// "localhost", an IPv4 address in 127.0.0.0/8 or [::1].
bool is_loopback_host(std::string_view host);

// True for an absolute https URL, or an http URL whose host is a loopback
// host: the URLs a bearer token or a password may travel to.
bool is_secure_url(std::string_view url);

}  // namespace kelo::api
