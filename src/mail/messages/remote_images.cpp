/*
 * Downloads the remote images of one message and returns them as data URLs. Up to four worker
 * threads take URLs by index from a shared counter, fetch each one through a common client, and
 * record the outcome under a single mutex. The calling thread waits until all are finished or the
 * overall time runs out, then cancels and joins the workers before it hands back the map they
 * filled.
 */
#include "mail/messages/remote_images.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "net/url.h"
#include "text/ascii.h"
#include "text/base64.h"
#include "text/redact.h"

namespace kelo::mail {

namespace {

bool visible_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= ' ' && c <= '~') || c == '\t'; });
}

// http or https, with a host and no user:pass@.
bool fetchable(std::string_view url) {
    auto origin = net::url_origin(url);
    if (!origin || (origin->scheme != "http" && origin->scheme != "https")) return false;
    auto authority = url.substr(url.find("//") + 2);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    return authority.find('@') == std::string_view::npos;
}

}  // namespace

std::optional<std::string> is_image_content_type(std::string_view content_type) {
    std::string type = text::to_lower_ascii(text::trim_ascii(content_type.substr(0, content_type.find(';'))));
    // Size 6 is a bare "image/" with no subtype. The subtype's characters are restricted below
    // because the result is copied into the data URL.
    if (!type.starts_with("image/") || type.size() == 6) return std::nullopt;
    for (char c : std::string_view(type).substr(6))
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
            return std::nullopt;
    return type;
}

net::HttpClient remote_image_client() {
    net::HttpClientOptions options;
    options.default_total_timeout = std::chrono::seconds(10);
    options.default_connect_timeout = std::chrono::seconds(10);
    return net::HttpClient(options);
}

Result<FetchedImage> fetch_remote_image(const net::HttpClient& client, std::string_view url, std::size_t limit,
                                        const net::AddressPolicy& policy, CancelPtr cancel,
                                        std::optional<std::chrono::milliseconds> total) {
    if (!fetchable(url)) return fail("endereço de imagem não permitido");
    net::HttpRequest req;
    req.url = std::string(url);
    req.headers.add("Accept", "image/*");
    req.headers.add("User-Agent", "Mozilla/5.0");
    req.max_redirects = 5;
    req.allow_address = policy;
    req.cancel = std::move(cancel);
    req.total_timeout = total;
    FetchedImage image;
    std::optional<std::string> refusal;
    req.on_head = [&](long status, const net::Headers& headers) {
        if (!net::is_success(status)) {
            refusal = fmt::format("HTTP {}", status);
            return false;
        }
        if (auto length = headers.get("content-length")) {
            auto digits = text::trim_ascii(*length);
            std::uint64_t n = 0;
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
            // A length too big for 64 bits still consumes all its digits, so it is refused as too
            // large. A malformed length such as "12x" is ignored, and on_data's count decides.
            const bool whole = end == digits.data() + digits.size();
            if (whole && (ec == std::errc::result_out_of_range || (ec == std::errc() && n > limit))) {
                refusal = "grande demais";
                return false;
            }
        }
        auto type = headers.get("content-type");
        // An unusable type becomes empty, which the next test refuses, so odd bytes never reach
        // the failure text.
        image.content_type = type && visible_ascii(*type) ? *type : "";
        if (!is_image_content_type(image.content_type)) {
            refusal = fmt::format("não é imagem ({})", image.content_type);
            return false;
        }
        return true;
    };
    // Counts the bytes that really arrive, since the length header may be absent or wrong. The
    // test comes before the append, so the buffer never passes `limit`.
    req.on_data = [&](std::string_view chunk) {
        if (image.bytes.size() + chunk.size() > limit) {
            refusal = "grande demais";
            return false;
        }
        image.bytes.append(chunk);
        return true;
    };
    auto done = client.send(req);
    // Looked at before `done`, so that the reason a callback noted wins over the client's own
    // error text.
    if (refusal) return fail(*refusal);
    if (!done) return fail(done.error().message);
    return image;
}

FetchedImageMap fetch_remote_images(const std::vector<std::string>& urls, const RemoteImageLimits& limits) {
    const std::size_t count = std::min(urls.size(), kMaxRemoteImages);
    FetchedImageMap images;
    if (count == 0) return images;
    const net::HttpClient client = remote_image_client();
    auto stop = CancelToken::make();

    std::mutex m;
    std::condition_variable finished_cv;
    // These counters, `over` and `images` are shared by the workers and guarded by `m`.
    std::size_t next = 0, finished = 0, accepted_bytes = 0;
    bool over = false;

    // One outcome, taken in the order the fetches finish.
    auto take = [&](const std::string& url, Result<FetchedImage> got, bool timed_out) {
        // Once `over` is set, late outcomes are dropped without a log line.
        std::lock_guard lock(m);
        if (over) return;
        const std::string shown = text::url_for_log(url);
        if (timed_out) {
            log_line(fmt::format("[mail] imagem remota descartada ({}): prazo", shown));
        } else if (!got) {
            log_line(fmt::format("[mail] imagem remota descartada ({}): {}", shown, got.error()));
        } else if (auto type = is_image_content_type(got->content_type);
                   type && !got->bytes.empty() && got->bytes.size() <= kRemoteImageLimit &&
                   accepted_bytes + got->bytes.size() <= kRemoteImagesTotal) {
            // Only accepted images use up the total. With 18 MiB accepted, a 3 MiB image is left
            // out, yet a later one of 2 MiB still fits.
            accepted_bytes += got->bytes.size();
            images[url] = "data:" + *type + ";base64," + text::base64_encode(got->bytes);
        }
    };

    auto worker = [&] {
        for (;;) {
            std::size_t i;
            {
                // The index is claimed under the lock, so no two workers fetch the same entry; the
                // fetch itself runs unlocked.
                std::lock_guard lock(m);
                if (over || next == count) return;
                i = next++;
            }
            const std::string& url = urls[i];
            // Its own deadline from its start (the request's total limit), and
            // an end at once when the message's deadline passes.
            const auto started = std::chrono::steady_clock::now();
            auto got = fetch_remote_image(client, url, kRemoteImageLimit, limits.policy, stop, limits.per_image);
            // Inferred from the elapsed time, and only for a failure: an image that arrives whole
            // at the last moment is kept.
            const bool timed_out = !got && std::chrono::steady_clock::now() - started >= limits.per_image;
            take(url, std::move(got), timed_out);
            // Counted after take() has stored the outcome, so when `finished` reaches `count`
            // every image is already in the map.
            std::lock_guard lock(m);
            ++finished;
            finished_cv.notify_all();
        }
    };

    std::vector<std::jthread> workers;
    for (std::size_t k = 0; k < std::min(count, kRemoteImageParallel); ++k) workers.emplace_back(worker);
    {
        std::unique_lock lock(m);
        if (!finished_cv.wait_for(lock, limits.overall, [&] { return finished == count; })) {
            over = true;
            log_line("[mail] prazo total das imagens remotas estourou; o resto sai");
        }
    }
    stop->cancel();
    // Must come before the return: the workers hold references to the locals here, and `images`
    // may be read without the lock only once they have ended.
    workers.clear();  // joins; running fetches end at once on the cancel
    return images;
}

}  // namespace kelo::mail
