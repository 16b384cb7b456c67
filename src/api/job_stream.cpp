#include "api/job_stream.h"

#include <fmt/format.h>

#include <optional>

#include "api/job_stream_registry.h"
#include "api/rest_client.h"
#include "net/event_stream.h"
#include "net/http_client.h"
#include "net/url.h"
#include "text/ascii.h"
#include "text/percent.h"
#include "text/unicode_space.h"

namespace kelo::api {
namespace {

using Json = nlohmann::json;

constexpr std::chrono::seconds kHeartbeat{15};

constexpr std::size_t kMaxErrorBody = 64u << 10;

Json error_payload(const std::string& message) { return Json{{"type", "error"}, {"message", message}}; }

// `text` with the white space at the start of each of its lines removed.
std::string without_line_indent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (;;) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        std::string_view trimmed = text::trim_unicode_space(line);
        if (!trimmed.empty()) out.append(line.substr(static_cast<std::size_t>(trimmed.data() - line.data())));
        if (nl == std::string_view::npos) break;
        out.push_back('\n');
        text.remove_prefix(nl + 1);
    }
    return out;
}

// Keeps a stream's registry entry for as long as it runs.
class Registration {
public:
    Registration(JobStreamRegistry& registry, std::string session_id)
        : registry_(registry), session_id_(std::move(session_id)), token_(CancelToken::make()) {
        registry_.register_stream(session_id_, token_);
    }
    ~Registration() { registry_.unregister_stream(session_id_, token_); }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    const CancelPtr& token() const { return token_; }
    // A newer stream took the session id: this one says nothing more.
    bool replaced() const { return registry_.replaced(token_); }

private:
    JobStreamRegistry& registry_;
    std::string session_id_;
    CancelPtr token_;
};

}  // namespace

Result<void> follow_job_stream(const std::string& url, const std::string& session_id, const RestClient& client,
                               JobStreamRegistry& registry, const JobStreamSink& sink, const JobStreamLimits& limits) {
    auto jwt = client.token();
    if (!jwt) return fail("No JWT");
    std::string authorization = "Bearer " + *jwt;
    // Checked before registering: a request that never starts must not
    // take the entry of a stream that still runs under this session id.
    if (!text::is_valid_header_value(authorization)) return fail("invalid jwt header: failed to parse header value");

    Registration registration(registry, session_id);
    const CancelPtr& cancel = registration.token();
    // Everything this stream tells the page; nothing once a newer stream
    // took the session id, whose listener would take it for its own.
    auto tell = [&](const Json& payload) {
        if (!registration.replaced()) sink(payload);
    };
    auto tell_type = [&](const char* type) { tell(Json{{"type", type}}); };
    auto tell_error = [&](const std::string& message) { tell(error_payload(message)); };

    net::EventStreamReader reader(net::EventStreamOptions{limits.max_frame_bytes});
    long status = 0;
    std::optional<std::string> content_type;
    std::string error_body;  // at most kMaxErrorBody bytes
    bool error_body_cut = false;
    bool cancelled = false;
    std::optional<std::string> read_error;

    net::HttpRequest req;
    req.url = url;
    req.headers.add("Accept", "text/event-stream");
    req.headers.add("Authorization", std::move(authorization));
    req.idle_timeout = limits.idle;
    req.cancel = cancel;
    req.on_head = [&](long s, const net::Headers& headers) {
        status = s;
        content_type = headers.get("content-type");
        return true;
    };
    req.on_data = [&](std::string_view chunk) {
        if (!net::is_success(status)) {
            // An error answer is quoted, not followed: past the cap the
            // rest is not read.
            std::size_t room = kMaxErrorBody - error_body.size();
            error_body.append(chunk.substr(0, room));
            error_body_cut = chunk.size() >= room;
            return !error_body_cut;
        }
        if (cancel->cancelled()) {
            cancelled = true;
            return false;
        }
        auto fed = reader.feed(chunk, [&](const net::EventStreamView& f) {
            tell(job_stream_event(f));
            return true;
        });
        if (!fed) {
            read_error = fed.error();
            return false;
        }
        return true;
    };

    net::HttpClient http;
    auto resp = http.send(req);

    auto refuse = [&](std::string message) -> Result<void> {
        tell_error(message);
        return fail(std::move(message));
    };
    auto http_error = [&](std::string_view body) {
        return fmt::format("HTTP {}: {}", status, net::decode_body(body, content_type));
    };

    if (resp) {
        if (!net::is_success(resp->status)) return refuse(http_error(error_body));
        reader.finish();  // an unfinished last frame is dropped
        tell_type("end");
        return {};
    }
    const net::HttpError& err = resp.error();
    if (cancelled || err.kind == net::HttpError::Kind::Cancelled) {
        tell_type("cancelled");
        tell_type("end");
        return {};
    }
    if (status == 0) return refuse(fmt::format("connect failed: {}", err.message));
    // A body cut at the cap is quoted as far as it was read; one that broke
    // off counts as empty.
    if (!net::is_success(status))
        return refuse(http_error(error_body_cut ? std::string_view(error_body) : std::string_view()));

    if (read_error)
        tell_error(fmt::format("stream read: {}", *read_error));
    else if (err.kind == net::HttpError::Kind::Timeout)
        tell_error(idle_timeout_message(std::chrono::ceil<std::chrono::seconds>(limits.idle)));
    else
        tell_error(fmt::format("stream read: {}", err.message));
    tell_type("end");
    return {};
}

std::string job_stream_url(std::string_view base_url, std::string_view collection, std::string_view job_id) {
    return fmt::format("{}/{}/jobs/{}/stream", net::without_trailing_slashes(base_url),
                       text::percent_encode_segment(collection), text::percent_encode_segment(job_id));
}

std::string collection_jobs_stream_url(std::string_view base_url, std::string_view collection) {
    return fmt::format("{}/{}/jobs/stream", net::without_trailing_slashes(base_url),
                       text::percent_encode_segment(collection));
}

Json job_stream_event(const net::EventStreamView& frame) {
    Json name = frame.event ? Json(std::string(text::trim_unicode_space(*frame.event))) : Json(nullptr);
    std::string data = without_line_indent(frame.data);
    Json value = Json::parse(data, nullptr, false);
    if (value.is_discarded()) value = std::move(data);
    return Json{{"type", "event"}, {"event", std::move(name)}, {"data", std::move(value)}};
}

std::string idle_timeout_message(std::chrono::seconds idle) {
    return fmt::format("stream idle: nenhum frame em {}s (heartbeat do servidor a cada {}s)", idle.count(),
                       kHeartbeat.count());
}

}  // namespace kelo::api
