#pragma once
// Remote images of a message the user allowed them for: fetched by the
// program itself (never by the web view), checked, and handed to the
// sanitiser as data URLs.
//
// One image: GET with Accept "image/*", at most 5 redirects, 10 s to connect
// and 10 s in all, only http and https without user:pass@, and every hop
// connects only to an address the policy admits (public addresses by
// default), so a mail cannot make the program reach this machine or the
// local network. The answer must be a 2xx with an image type and at most
// 5 MiB. A whole message: at most 50 images, 4 at a time, 30 s in all, and at
// most 20 MiB of accepted images.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.h"
#include "core/result.h"
#include "mail/messages/message_html.h"
#include "net/address_policy.h"
#include "net/http_client.h"

namespace kelo::mail {

inline constexpr std::size_t kRemoteImageLimit = 5'242'880;
inline constexpr std::size_t kRemoteImagesTotal = 20'971'520;
inline constexpr std::size_t kMaxRemoteImages = 50;
inline constexpr std::size_t kRemoteImageParallel = 4;

// "image/png" for "image/PNG; charset=x"; none unless an image type.
std::optional<std::string> is_image_content_type(std::string_view content_type);

// The client for the images of one message view.
net::HttpClient remote_image_client();

struct FetchedImage {
    std::string content_type;  // as received (empty when unusable)
    std::string bytes;
};

// One image, or the failure text ("HTTP 404", "grande demais",
// "não é imagem (text/html)", or the client's text). `total` replaces the
// client's 10 s limit for the whole request.
Result<FetchedImage> fetch_remote_image(const net::HttpClient& client, std::string_view url, std::size_t limit,
                                        const net::AddressPolicy& policy, CancelPtr cancel = nullptr,
                                        std::optional<std::chrono::milliseconds> total = std::nullopt);

struct RemoteImageLimits {
    net::AddressPolicy policy = net::is_public_address;
    std::chrono::milliseconds per_image{10'000};
    std::chrono::milliseconds overall{30'000};
};

// The accepted images of `urls` (distinct, normalised, in document order):
// URL -> "data:{type};base64,{bytes}". Failures are logged and left out.
FetchedImageMap fetch_remote_images(const std::vector<std::string>& urls, const RemoteImageLimits& limits = {});

}  // namespace kelo::mail
