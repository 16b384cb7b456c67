#pragma once
// The trust store of every libcurl transfer: the system's, or the CA bundle
// that the standard CURL_CA_BUNDLE / SSL_CERT_FILE variables name. There is
// no way to switch verification off.
typedef void CURL;

namespace kelo::net {

void set_trust_store(CURL* easy);

}  // namespace kelo::net
