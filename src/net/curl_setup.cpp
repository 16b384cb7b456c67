/*
 * Configures a libcurl handle's CA bundle and has libcurl open its sockets through a callback that
 * first puts the address to the policy.
 */
#include "net/curl_setup.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <cstdlib>

namespace kelo::net {

namespace {

curl_socket_t open_checked_socket(void* self, curlsocktype, curl_sockaddr* address) {
    auto* check = static_cast<AddressCheck*>(self);
    bool allowed = false;
    // `addr` is the head of an address of `addrlen` bytes (longer for IPv6).
    if (address->family == AF_INET || address->family == AF_INET6) {
        try {
            allowed = check->policy(address->addr);
        } catch (...) {  // must not unwind through libcurl
            allowed = false;
        }
    }
    // The refused address is kept as text for the caller, because libcurl itself only learns that
    // no socket was opened.
    if (!allowed) {
        check->refused = address_text(address->addr);
        return CURL_SOCKET_BAD;
    }
    // SOCK_CLOEXEC keeps the descriptor from leaking into programs this process executes.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

void set_trust_store(CURL* easy) {
    const char* bundle = std::getenv("CURL_CA_BUNDLE");
    // CURL_CA_BUNDLE wins when both variables are set.
    if (!bundle) bundle = std::getenv("SSL_CERT_FILE");
    if (bundle) curl_easy_setopt(easy, CURLOPT_CAINFO, bundle);
}

void set_address_check(CURL* easy, AddressCheck* check) {
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &open_checked_socket);
    // libcurl keeps only the pointer, so `check` must outlive the transfer.
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, check);
}

}  // namespace kelo::net
