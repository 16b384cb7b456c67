#pragma once
// Settings every libcurl transfer of this program shares:
//   - the trust store: the system's, or the CA bundle that the standard
//     CURL_CA_BUNDLE / SSL_CERT_FILE variables name; there is no way to
//     switch verification off;
//   - an address check: every connection goes only to an address the policy
//     admits, asked with the very address about to be connected to (so a
//     name cannot resolve differently between the check and the connection).
#include <string>

#include "net/address_policy.h"

typedef void CURL;

namespace kelo::net {

void set_trust_store(CURL* easy);

// Lives as long as the transfer; `refused` is the last address refused
// (empty when none was). A policy that throws refuses.
struct AddressCheck {
    AddressPolicy policy;
    std::string refused;
};

void set_address_check(CURL* easy, AddressCheck* check);

}  // namespace kelo::net
