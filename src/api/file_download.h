#pragma once
// The file downloads of the file commands: a file's address, absolute or
// under the base URL, fetched whole with one overall time limit. The bearer
// token goes only to the back end's own origin.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kelo::api {

class RestClient;

// Where a file is fetched from, and whether the token may go with it.
struct FileAddress {
    std::string url;
    bool backend = false;  // the back end's own origin
};

// `url` as given when it is https (http only on this machine), the base URL
// followed by it when it is a path (with or without its leading '/');
// kInsecureFileUrl for any other scheme or plain http elsewhere.
Result<FileAddress> resolve_file_url(std::string_view url, const std::string& base_url);

// GETs the file at `url` (resolved as above) with the client's token where
// it may go. Failures: the refusal of the address, "Request failed: {}",
// "{status} — {body}", "Read failed: {}".
Result<std::string> fetch_file(const RestClient& client, std::string_view url, std::chrono::milliseconds limit);

// fetch_file, then the bytes written to `path` in one step (a file there is
// replaced whole or not at all, mode 0644); the size written. Failures as
// fetch_file's, or "Write failed: {}".
Result<std::size_t> download_file(const RestClient& client, std::string_view url, const std::string& path,
                                  std::chrono::milliseconds limit);

extern const char* const kInsecureFileUrl;

}  // namespace kelo::api
