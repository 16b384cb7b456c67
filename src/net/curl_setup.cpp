#include "net/curl_trust.h"

#include <curl/curl.h>

#include <cstdlib>

namespace kelo::net {

void set_trust_store(CURL* easy) {
    const char* bundle = std::getenv("CURL_CA_BUNDLE");
    if (!bundle) bundle = std::getenv("SSL_CERT_FILE");
    if (bundle) curl_easy_setopt(easy, CURLOPT_CAINFO, bundle);
}

}  // namespace kelo::net
