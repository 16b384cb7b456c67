#include "providers/http_call.h"

#include <fmt/format.h>

namespace kelo::providers {

namespace {

// Appends `piece` to `body` as far as `limit` allows; false when some of it
// did not fit (the body then holds its first `limit` bytes).
bool append_bounded(std::string& body, std::string_view piece, std::size_t limit) {
    std::size_t room = limit > body.size() ? limit - body.size() : 0;
    body.append(piece.substr(0, room));
    return piece.size() <= room;
}

}  // namespace

std::string body_text(const net::Headers& headers, std::string_view body) {
    auto type = headers.get("content-type");
    return net::decode_body(body, type ? std::optional<std::string_view>(*type) : std::nullopt);
}

Result<std::string> vendor_send(const net::HttpClient& client, net::HttpRequest req, const VendorTexts& texts,
                                const BodySink* sink) {
    long status = 0;
    net::Headers head;
    bool got_head = false;
    std::string body;  // error body, or the whole 2xx body
    std::optional<std::string> sink_error;
    bool too_large = false;
    const std::size_t max_body = req.max_body;
    const std::size_t max_error_body = req.max_error_body;
    const std::string url = req.url;
    req.same_origin_redirects_only = true;  // the API key never leaves the vendor's address

    req.on_head = [&](long s, const net::Headers& h) {
        status = s;
        head = h;
        got_head = true;
        return true;
    };
    req.on_data = [&](std::string_view piece) {
        bool success = status >= 200 && status <= 299;
        if (success && sink) {
            sink_error = (*sink)(piece);
            return !sink_error.has_value();
        }
        too_large = !append_bounded(body, piece, success ? max_body : max_error_body);
        return !too_large;
    };

    auto sent = client.send(req);
    if (sink_error) return fail(*sink_error);
    if (too_large && status >= 200 && status <= 299)
        return fail(fmt::format("{} parse failed: {}", texts.vendor, net::too_large_text(url, max_body)));
    if (!sent && !got_head) {
        if (texts.request_failed) return fail(texts.request_failed(sent.error().message));
        return fail(fmt::format("{} request failed: {}", texts.vendor, sent.error().message));
    }
    if (status < 200 || status > 299)
        return fail(
            fmt::format("{} {} — {}", texts.vendor, status, body_text(head, sent || too_large ? body : std::string())));
    if (!sent) {
        if (sink) return fail(fmt::format("stream error: {}", sent.error().message));
        return fail(fmt::format("{} parse failed: {}", texts.vendor, sent.error().message));
    }
    return body;
}

std::expected<ProbeResult, net::HttpError> probe(const net::HttpClient& client, net::HttpRequest req,
                                                 std::chrono::milliseconds total) {
    req.total_timeout = total;
    req.same_origin_redirects_only = true;
    ProbeResult result;
    bool answered = false;
    req.on_head = [&](long status, const net::Headers& headers) {
        result.status = status;
        result.headers = headers;
        answered = true;
        return true;
    };
    bool too_large = false;
    req.on_data = [&](std::string_view piece) {
        bool success = result.status >= 200 && result.status <= 299;
        too_large = !append_bounded(result.body, piece, success ? req.max_body : req.max_error_body);
        return !too_large;
    };
    auto sent = client.send(req);
    if (!sent && !answered) return std::unexpected(sent.error());
    if (too_large) {
        bool success = result.status >= 200 && result.status <= 299;
        result.body_error = net::too_large_text(req.url, success ? req.max_body : req.max_error_body);
    } else if (!sent) {
        result.body_error = sent.error().message;
    }
    return result;
}

}  // namespace kelo::providers

namespace kelo::providers {

std::string stream_error_text(std::string_view vendor, std::string_view detail) {
    return fmt::format("{} interrompeu a resposta com um erro: {}", vendor, detail);
}

std::string stream_cut_short_text(std::string_view vendor) {
    return fmt::format("{}: a resposta terminou antes do fim (a conexão foi encerrada no meio da transmissão)", vendor);
}

}  // namespace kelo::providers
