#pragma once
// A loopback fake of the Kelo back end. It answers on routes: a method and
// a path pattern whose "{name}" segments match one path segment each (the
// handler gets them percent-decoded). The routes of the back end's endpoints
// are built in:
//
//   GET    /health                               200 {"status":"ok"}
//   GET    /searches-data-units                  the data units, filtered by `search`
//   GET    /app/domains                          the domains
//   GET    /app/notifications                    the notifications
//   GET    /{collection}/jobs/stream             event stream (set_job_stream)
//   GET    /{collection}/jobs/{jobId}/stream     event stream (set_job_stream)
//   POST   /{collection}/gridfs                  multipart upload -> 201 {"file_id"}
//   POST   /{collection}/{docId}/gridfs/{key}    multipart upload -> {"key","file_id","ok"}
//   DELETE /{collection}/{docId}/gridfs/{key}    204, or 404 when nothing is stored there
//   POST   /me/session                           {"data_unit_name"} -> {"result":{"access_token"}}
//   GET    /locations                            the locations of the token's company
//
// A route added later (by a test or by a later fake) wins over an earlier one
// with the same method and a matching pattern, so built-in behaviour can be
// replaced one endpoint at a time. When a token is required, every route but
// /health answers 401 to a request without "Authorization: Bearer <token>"
// (the user's token or a company token of /me/session).
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/http_server.h"
#include "fakes/wait.h"

namespace kelo::test {

struct BackendCall {
    const FakeRequest& req;
    std::map<std::string, std::string> params;  // "{name}" segments, percent-decoded
    std::string param(const std::string& name) const;
    // The query's pairs, percent- and '+'-decoded, in order.
    std::vector<std::pair<std::string, std::string>> query() const;
    std::optional<std::string> query_value(std::string_view name) const;
    std::string bearer() const;  // the token of "Authorization: Bearer ...", "" when none
};

using RouteHandler = std::function<void(const BackendCall&, FakeResponder&)>;

// How the fake sends an event stream.
struct EventStreamScript {
    int status = 200;
    std::string error_body;  // the body of a status outside 200-299
    std::string content_type = "text/event-stream";
    std::vector<std::string> pieces;   // written one at a time, each flushed
    std::chrono::milliseconds gap{0};  // pause before each piece after the first
    enum class Then {
        End,        // the body ends properly
        Abort,      // the connection is dropped
        Stall,      // nothing more is sent until the client goes away
        Heartbeat,  // `heartbeat` every `heartbeat_every` until the client goes away
    } then = Then::End;
    std::string heartbeat = ": ping\n\n";
    std::chrono::milliseconds heartbeat_every{30};
};

// An SSE frame as the back end writes it: optional "event:" line, one
// "data:" line per line of `data`, blank line.
std::string sse_frame(std::string_view data, std::string_view event = {});

// A multipart/form-data part as a receiver reads it.
struct UploadedPart {
    std::string name;
    std::string filename;
    std::string content_type;
    std::string content;
};
// The parts of a multipart/form-data body with the boundary of
// `content_type`; nothing when the body is not well-formed.
std::optional<std::vector<UploadedPart>> parse_multipart(std::string_view content_type, std::string_view body);

struct StoredFile {
    std::string collection;
    std::string doc_id;    // "" for a collection upload
    std::string file_key;  // "" for a collection upload
    std::string file_id;   // 24 hexadecimal digits
    UploadedPart part;
};

struct KeloBackendOptions {
    bool tls = false;
    std::string bind = "127.0.0.1";
};

class KeloBackendFake {
public:
    explicit KeloBackendFake(KeloBackendOptions opts = {});
    ~KeloBackendFake();
    KeloBackendFake(const KeloBackendFake&) = delete;
    KeloBackendFake& operator=(const KeloBackendFake&) = delete;

    // Stops serving and waits for the requests being handled, so that the
    // data their routes use may go away; only the destructor may follow.
    void stop();

    std::string base_url() const;  // "http://127.0.0.1:PORT" (or https)
    int port() const;
    std::string ca_file() const;  // tls only

    // Every request received, in order; or those of one method and path.
    std::vector<FakeRequest> requests() const;
    std::vector<FakeRequest> requests_to(std::string_view method, std::string_view path) const;
    // Waits until `count` requests to that method and path have arrived.
    ::testing::AssertionResult wait_for_requests(std::string_view method, std::string_view path, std::size_t count = 1,
                                                 std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

    // Adds a route; it wins over every route added before it.
    void route(std::string method, std::string pattern, RouteHandler handler);
    // A route that always answers this status, body and headers.
    void answer(std::string method, std::string pattern, int status, std::string body,
                std::vector<std::pair<std::string, std::string>> headers = {});

    // The bearer token every route but /health requires; none: no check.
    void require_token(std::optional<std::string> token);

    // Data of the built-in routes.
    void set_data_units(nlohmann::json units);  // array of objects with "name"
    void set_domains(nlohmann::json domains);
    void set_notifications(nlohmann::json notifications);
    // The stream of one job, or (job empty) of all jobs of a collection.
    void set_job_stream(std::string collection, std::string job, EventStreamScript script);
    // A company the signed-in user may open with /me/session, its token and
    // its locations.
    void add_company(std::string data_unit_name, std::string token, nlohmann::json locations);
    // The files stored by the upload routes, in order.
    std::vector<StoredFile> files() const;
    // Serves `content` at GET `path`.
    void serve_file(std::string path, std::string content, std::string content_type = "application/octet-stream");

private:
    struct Route {
        std::string method;
        std::vector<std::string> segments;
        RouteHandler handler;
    };
    struct Company {
        std::string token;
        nlohmann::json locations;
    };

    void handle(const FakeRequest& req, FakeResponder& res);
    void add_builtin_routes();
    bool authorized(const FakeRequest& req) const;
    void stream(const BackendCall& call, FakeResponder& res);
    void upload(const BackendCall& call, FakeResponder& res, bool entity);

    mutable std::mutex mu_;
    std::vector<Route> routes_;
    std::optional<std::string> token_;
    nlohmann::json data_units_;
    nlohmann::json domains_;
    nlohmann::json notifications_;
    std::map<std::string, EventStreamScript> streams_;  // "collection/job"
    std::map<std::string, Company> companies_;
    std::vector<StoredFile> files_;
    std::uint64_t next_file_ = 1;
    std::unique_ptr<FakeHttpServer> server_;
};

// Answers `body` as an application/json document (the replies of the back
// end's endpoints, here and in kelo_backend_*.cpp).
void send_json(FakeResponder& res, int status, const nlohmann::json& body,
               std::vector<std::pair<std::string, std::string>> headers = {});

}  // namespace kelo::test
