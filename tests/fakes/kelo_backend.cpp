/*
 * Answers HTTP requests from a table of routes and a small in-memory state that tests can change
 * while the server runs. The server's connection threads enter through handle(), which matches the
 * path, checks the bearer token and then runs a copy of the route's handler without holding the
 * lock. Built-in handlers read or change the state behind mu_, which the setters also take.
 * Uploads are parsed from multipart bodies into stored files, and job streams play back a script
 * of event pieces. The server starts last in the constructor and goes first on destruction, since
 * its threads use everything else.
 */
#include "fakes/kelo_backend.h"

#include <fmt/format.h>

#include <cstdio>
#include <thread>

#include "text/ascii.h"
#include "text/percent.h"

namespace kelo::test {
namespace {

using nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Empty segments are kept, so the count is exact: "/a/b" gives {"a", "b"}, "/a/" gives {"a", ""}
// and "/" gives {""}. Patterns and request paths both pass through here, which makes their
// segments comparable one by one.
std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> out;
    if (path.starts_with('/')) path.remove_prefix(1);
    for (;;) {
        std::size_t slash = path.find('/');
        out.emplace_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

// The value of `name`="..." (or unquoted) in a header value like
// Content-Disposition or Content-Type.
std::string header_param(std::string_view value, std::string_view name) {
    // Parameters are looked for only after a semicolon, and the name must start there and be
    // followed at once by "=". In form-data; name="file"; filename="a.txt" a search for filename
    // therefore skips the name parameter and returns a.txt. The first match wins.
    std::size_t pos = 0;
    while ((pos = value.find(';', pos)) != std::string_view::npos) {
        ++pos;
        std::string_view rest = text::trim_ascii(value.substr(pos));
        if (!text::iequals_ascii(rest.substr(0, name.size()), name) || rest.substr(name.size(), 1) != "=") continue;
        rest.remove_prefix(name.size() + 1);
        if (rest.starts_with('"')) {
            std::size_t end = rest.find('"', 1);
            // Without a closing quote the value runs to the end of the header.
            return std::string(rest.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
        }
        return std::string(text::trim_ascii(rest.substr(0, rest.find(';'))));
    }
    return {};
}

}  // namespace

void send_json(FakeResponder& res, int status, const json& body, Headers headers) {
    headers.emplace_back("Content-Type", "application/json");
    res.send(status, body.dump(), std::move(headers));
}

// An absent parameter gives an empty string, which upload() and stream() rely on for routes that
// lack docId, fileKey or jobId.
std::string BackendCall::param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

std::vector<std::pair<std::string, std::string>> BackendCall::query() const { return text::parse_form(req.query); }

// Returns the first of repeated names. Unlike param(), it tells an absent name (nothing) from one
// sent with an empty value.
std::optional<std::string> BackendCall::query_value(std::string_view name) const {
    for (auto& [k, v] : query())
        if (k == name) return v;
    return std::nullopt;
}

std::string BackendCall::bearer() const {
    std::string auth = req.header("authorization");
    // The scheme is matched with exact case, and 7 is the length of "Bearer " with its space.
    return auth.starts_with("Bearer ") ? auth.substr(7) : std::string();
}

std::string sse_frame(std::string_view data, std::string_view event) {
    std::string out;
    if (!event.empty()) out.append("event: ").append(event).append("\n");
    // A line break inside the data would end the field, so each line gets its own prefix: "a\nb"
    // becomes "data: a\ndata: b\n", and the blank line added below ends the event. Empty data
    // still yields one data line.
    for (;;) {
        std::size_t nl = data.find('\n');
        out.append("data: ").append(data.substr(0, nl)).append("\n");
        if (nl == std::string_view::npos) break;
        data.remove_prefix(nl + 1);
    }
    out.append("\n");
    return out;
}

// Strict on purpose of form: the body must begin with the boundary, each part needs a head, and
// the closing boundary must be there. Any departure gives nothing rather than the parts read so
// far.
std::optional<std::vector<UploadedPart>> parse_multipart(std::string_view content_type, std::string_view body) {
    if (!text::iequals_ascii(content_type.substr(0, 19), "multipart/form-data")) return std::nullopt;
    std::string boundary = header_param(content_type, "boundary");
    if (boundary.empty()) return std::nullopt;
    const std::string first = "--" + boundary + "\r\n";
    // The CRLF before a later boundary belongs to the delimiter, so it is not counted as part of
    // the content. An empty part still matches, because its delimiter follows the head directly.
    const std::string delimiter = "\r\n--" + boundary;
    if (!body.starts_with(first)) return std::nullopt;
    body.remove_prefix(first.size());

    std::vector<UploadedPart> parts;
    for (;;) {
        std::size_t head_end = body.find("\r\n\r\n");
        if (head_end == std::string_view::npos) return std::nullopt;
        UploadedPart part;
        // The extra 2 keeps the CRLF of the last header line, so every line in head ends in one
        // and the search in the loop cannot fail.
        std::string_view head = body.substr(0, head_end + 2);
        while (!head.empty()) {
            std::size_t e = head.find("\r\n");
            std::string_view line = head.substr(0, e);
            head.remove_prefix(e + 2);
            std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) return std::nullopt;
            std::string_view name = text::trim_ascii(line.substr(0, colon));
            std::string_view value = text::trim_ascii(line.substr(colon + 1));
            if (text::iequals_ascii(name, "content-disposition")) {
                part.name = header_param(value, "name");
                part.filename = header_param(value, "filename");
            } else if (text::iequals_ascii(name, "content-type")) {
                part.content_type = std::string(value);
            }
        }
        body.remove_prefix(head_end + 4);
        std::size_t end = body.find(delimiter);
        if (end == std::string_view::npos) return std::nullopt;
        part.content = std::string(body.substr(0, end));
        parts.push_back(std::move(part));
        body.remove_prefix(end + delimiter.size());
        // After a boundary, "--" closes the body, with or without a final CRLF, and a CRLF alone
        // starts another part. Other bytes here, an epilogue included, make the body invalid.
        if (body == "--\r\n" || body == "--") return parts;
        if (!body.starts_with("\r\n")) return std::nullopt;
        body.remove_prefix(2);
    }
}

KeloBackendFake::KeloBackendFake(KeloBackendOptions opts)
    : data_units_(json::array({{{"database_name", "kelo_demo"}, {"name", "Kelo Demonstração"}},
                               {{"database_name", "acme"}, {"name", "Acme Indústria"}}})),
      domains_(
          json::array({{{"name", "vendas"}, {"label", "Vendas"}}, {{"name", "financeiro"}, {"label", "Financeiro"}}})),
      notifications_(
          {{"items", json::array({{{"id", "n1"}, {"title", "Bem-vindo"}, {"read", false}}})}, {"unread", 1}}) {
    // Routes and data must be in place before the server exists, because a request can reach
    // handle() as soon as it listens.
    add_builtin_routes();
    FakeServerOptions so;
    so.tls = opts.tls;
    so.bind = opts.bind;
    server_ =
        std::make_unique<FakeHttpServer>([this](const FakeRequest& req, FakeResponder& res) { handle(req, res); }, so);
}

// Destroying the server joins its connection threads, so no handler is left running when the
// members it uses go away.
KeloBackendFake::~KeloBackendFake() { server_.reset(); }
// Leaves server_ null, so base_url(), port(), ca_file() and the request queries must not be called
// afterwards; copy what is needed first.
void KeloBackendFake::stop() { server_.reset(); }

std::string KeloBackendFake::base_url() const { return server_->base_url(); }
int KeloBackendFake::port() const { return server_->port(); }
std::string KeloBackendFake::ca_file() const { return server_->ca_file(); }
std::vector<FakeRequest> KeloBackendFake::requests() const { return server_->requests(); }

// Compares the path without its query. Requests that handle() answers with 401 or 404 count too,
// since the list comes from the server and not from the routes.
std::vector<FakeRequest> KeloBackendFake::requests_to(std::string_view method, std::string_view path) const {
    std::vector<FakeRequest> out;
    for (auto& r : requests())
        if (r.method == method && r.path == path) out.push_back(r);
    return out;
}

::testing::AssertionResult KeloBackendFake::wait_for_requests(std::string_view method, std::string_view path,
                                                              std::size_t count,
                                                              std::chrono::milliseconds limit) const {
    return wait_until(fmt::format("{} requests {} {}", count, method, path), limit,
                      [&] { return requests_to(method, path).size() >= count; });
}

// May be called while the server runs. A later route wins over an earlier one that matches the
// same request, so a test can replace a built-in answer.
void KeloBackendFake::route(std::string method, std::string pattern, RouteHandler handler) {
    std::lock_guard lk(mu_);
    routes_.push_back({std::move(method), split_path(pattern), std::move(handler)});
}

void KeloBackendFake::answer(std::string method, std::string pattern, int status, std::string body, Headers headers) {
    route(std::move(method), std::move(pattern),
          [status, body = std::move(body), headers = std::move(headers)](const BackendCall&, FakeResponder& res) {
              // The handler can run many times, so body and headers are copied for each response
              // and the captured ones stay intact.
              res.send(status, body, headers);
          });
}

// With no token set, authorized() lets every request through.
void KeloBackendFake::require_token(std::optional<std::string> token) {
    std::lock_guard lk(mu_);
    token_ = std::move(token);
}

void KeloBackendFake::set_data_units(json units) {
    std::lock_guard lk(mu_);
    data_units_ = std::move(units);
}

void KeloBackendFake::set_domains(json domains) {
    std::lock_guard lk(mu_);
    domains_ = std::move(domains);
}

void KeloBackendFake::set_notifications(json notifications) {
    std::lock_guard lk(mu_);
    notifications_ = std::move(notifications);
}

void KeloBackendFake::set_job_stream(std::string collection, std::string job, EventStreamScript script) {
    std::lock_guard lk(mu_);
    // stream() builds the same key from the path. The route without a jobId looks up the
    // collection followed by a bare slash, so its script is set with an empty job.
    streams_[collection + "/" + job] = std::move(script);
}

void KeloBackendFake::add_company(std::string data_unit_name, std::string token, json locations) {
    std::lock_guard lk(mu_);
    // Replaces a company of the same name. Its token is also accepted by authorized() next to the
    // one from require_token().
    companies_[std::move(data_unit_name)] = {std::move(token), std::move(locations)};
}

std::vector<StoredFile> KeloBackendFake::files() const {
    std::lock_guard lk(mu_);
    return files_;
}

void KeloBackendFake::serve_file(std::string path, std::string content, std::string content_type) {
    route(
        "GET", std::move(path),
        [content = std::move(content), content_type = std::move(content_type)](const BackendCall&, FakeResponder& res) {
            res.send(200, content, {{"Content-Type", content_type}});
        });
}

// The caller must hold mu_, since token_ and companies_ are read here without locking.
bool KeloBackendFake::authorized(const FakeRequest& req) const {
    if (!token_) return true;
    std::string auth = req.header("authorization");
    if (auth == "Bearer " + *token_) return true;
    for (auto& [name, c] : companies_)
        if (auth == "Bearer " + c.token) return true;
    return false;
}

void KeloBackendFake::handle(const FakeRequest& req, FakeResponder& res) {
    std::unique_lock lk(mu_);
    auto segments = split_path(req.path);
    const Route* found = nullptr;
    std::map<std::string, std::string> params;
    // Newest first, which is what lets later routes override earlier ones.
    for (auto it = routes_.rbegin(); it != routes_.rend() && !found; ++it) {
        if (it->method != req.method || it->segments.size() != segments.size()) continue;
        // Fresh for each route, so parameters from a partial match do not leak into the next
        // candidate.
        std::map<std::string, std::string> p;
        bool match = true;
        for (std::size_t i = 0; i < segments.size() && match; ++i) {
            const std::string& pat = it->segments[i];
            // A placeholder takes one non-empty segment; "{}" is too short and counts as literal
            // text. Decoding comes after the split, so "a%2Fb" stays a single segment and arrives
            // as "a/b". Literal segments are compared undecoded.
            if (pat.size() > 2 && pat.front() == '{' && pat.back() == '}') {
                match = !segments[i].empty();
                p[pat.substr(1, pat.size() - 2)] = text::percent_decode(segments[i]);
            } else {
                match = pat == segments[i];
            }
        }
        if (match) {
            found = &*it;
            params = std::move(p);
        }
    }
    if (!found) {
        lk.unlock();
        send_json(res, 404, {{"detail", "Not Found"}});
        return;
    }
    // The route check comes first, so an unknown path gives 404 even without a token.
    if (req.path != "/health" && !authorized(req)) {
        lk.unlock();
        send_json(res, 401, {{"detail", "Not authenticated"}});
        return;
    }
    // Copied because found points into routes_, which another thread may grow once the lock is
    // gone. The handler runs unlocked since built-in ones take mu_ themselves and a stream can
    // last for many seconds.
    RouteHandler handler = found->handler;
    lk.unlock();
    handler(BackendCall{req, std::move(params)}, res);
}

void KeloBackendFake::add_builtin_routes() {
    route("GET", "/health", [](const BackendCall&, FakeResponder& res) { send_json(res, 200, {{"status", "ok"}}); });

    route("GET", "/searches-data-units", [this](const BackendCall& call, FakeResponder& res) {
        std::string search = call.query_value("search").value_or("");
        json items = json::array();
        {
            std::lock_guard lk(mu_);
            // The search is a case-sensitive substring match on the name; an empty search lists
            // every unit.
            for (auto& u : data_units_)
                if (search.empty() || u.value("name", "").find(search) != std::string::npos) items.push_back(u);
        }
        send_json(res, 200,
                  {{"items", items}, {"qty_docs_page", std::stoi(call.query_value("qty_docs_page").value_or("0"))}});
    });

    route("GET", "/app/domains", [this](const BackendCall&, FakeResponder& res) {
        std::lock_guard lk(mu_);
        send_json(res, 200, domains_);
    });

    route("GET", "/app/notifications", [this](const BackendCall&, FakeResponder& res) {
        std::lock_guard lk(mu_);
        send_json(res, 200, notifications_);
    });

    auto stream = [this](const BackendCall& call, FakeResponder& res) { this->stream(call, res); };
    route("GET", "/{collection}/jobs/stream", stream);
    route("GET", "/{collection}/jobs/{jobId}/stream", stream);

    route("POST", "/{collection}/gridfs",
          [this](const BackendCall& call, FakeResponder& res) { upload(call, res, false); });
    route("POST", "/{collection}/{docId}/gridfs/{fileKey}",
          [this](const BackendCall& call, FakeResponder& res) { upload(call, res, true); });

    route("DELETE", "/{collection}/{docId}/gridfs/{fileKey}", [this](const BackendCall& call, FakeResponder& res) {
        std::unique_lock lk(mu_);
        // Uploads append without replacing, so several files can share the same three keys; all of
        // them go, and 404 is sent only when there were none.
        auto n = std::erase_if(files_, [&](const StoredFile& f) {
            return f.collection == call.param("collection") && f.doc_id == call.param("docId") &&
                   f.file_key == call.param("fileKey");
        });
        lk.unlock();
        if (n == 0)
            send_json(res, 404, {{"detail", "Arquivo não encontrado"}});
        else
            res.send(204, "");
    });

    route("POST", "/me/session", [this](const BackendCall& call, FakeResponder& res) {
        // Exceptions are off, so malformed JSON yields a discarded value that is not an object,
        // and the name falls back to an empty string.
        json body = json::parse(call.req.body, nullptr, false);
        std::string name = body.is_object() ? body.value("data_unit_name", "") : "";
        std::unique_lock lk(mu_);
        auto it = companies_.find(name);
        if (it == companies_.end()) {
            lk.unlock();
            send_json(res, 404, {{"detail", "Empresa não encontrada"}});
            return;
        }
        // Built before unlocking, because the iterator points into companies_.
        json answer = {{"result", {{"access_token", it->second.token}, {"data_unit_name", name}}}};
        lk.unlock();
        send_json(res, 200, answer);
    });

    // The token alone picks the company, so the one from require_token() passes authorized() but
    // gets 403 here unless a company has it too. The query is echoed for tests to check; of
    // repeated names the last value stays.
    route("GET", "/locations", [this](const BackendCall& call, FakeResponder& res) {
        std::string token = call.bearer();
        std::unique_lock lk(mu_);
        for (auto& [name, c] : companies_) {
            if (c.token != token) continue;
            json query = json::object();
            for (auto& [k, v] : call.query()) query[k] = v;
            json answer = {{"data_unit_name", name}, {"items", c.locations}, {"query", query}};
            lk.unlock();
            send_json(res, 200, answer);
            return;
        }
        lk.unlock();
        send_json(res, 403, {{"detail", "Token sem empresa"}});
    });
}

void KeloBackendFake::stream(const BackendCall& call, FakeResponder& res) {
    EventStreamScript script;
    {
        std::lock_guard lk(mu_);
        auto it = streams_.find(call.param("collection") + "/" + call.param("jobId"));
        if (it != streams_.end()) {
            // Copied so that the playback below, with its pauses, runs without the lock and is
            // unaffected by a later set_job_stream().
            script = it->second;
        } else {
            // A job without a script gets two events, progress at 50 and then done.
            script.pieces = {sse_frame(R"({"progress":50})", "progress"), sse_frame(R"({"status":"done"})", "done")};
        }
    }
    // A status outside 200 to 299 is sent as a whole plain-text response, and the pieces are
    // ignored.
    if (script.status < 200 || script.status > 299) {
        res.send(script.status, script.error_body, {{"Content-Type", "text/plain"}});
        return;
    }
    res.begin_stream(script.status, {{"Content-Type", script.content_type}, {"Cache-Control", "no-cache"}});
    for (std::size_t i = 0; i < script.pieces.size(); ++i) {
        // The pause falls between pieces only: three pieces with a gap of 100 ms take about 200
        // ms, and the first goes out at once.
        if (i > 0 && script.gap.count() > 0) std::this_thread::sleep_for(script.gap);
        if (!res.write(script.pieces[i])) return;
    }
    switch (script.then) {
        case EventStreamScript::Then::End: res.end_stream(); break;
        case EventStreamScript::Then::Abort: res.abort(); break;
        case EventStreamScript::Then::Stall:
            // Keeps the response open and silent until the client gives up, for 30 seconds at
            // most.
            res.wait_for_disconnect(std::chrono::seconds(30));
            res.abort();
            break;
        case EventStreamScript::Then::Heartbeat: {
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::chrono::steady_clock::now() < until) {
                // The wait doubles as the interval timer: false means the client is still there
                // and a heartbeat is due. The 30-second limit is checked only between rounds, so
                // the last one can run past it.
                if (res.wait_for_disconnect(script.heartbeat_every)) break;
                if (!res.write(script.heartbeat)) break;
            }
            res.abort();
            break;
        }
    }
}

void KeloBackendFake::upload(const BackendCall& call, FakeResponder& res, bool entity) {
    auto parts = parse_multipart(call.req.header("content-type"), call.req.body);
    // Exactly one part, named "file", is accepted; otherwise nothing is stored.
    if (!parts || parts->size() != 1 || (*parts)[0].name != "file") {
        send_json(res, 422, {{"detail", "Corpo multipart inválido"}});
        return;
    }
    StoredFile f;
    f.collection = call.param("collection");
    f.doc_id = call.param("docId");
    f.file_key = call.param("fileKey");
    f.part = std::move((*parts)[0]);
    {
        std::lock_guard lk(mu_);
        char id[32];
        // The prefix of 8 characters and 16 zero-padded hex digits make 24, which fits the buffer
        // with its terminator. A counter value of 10 ends the id in 000a, so ids differ from one
        // upload to the next.
        std::snprintf(id, sizeof id, "65f0a1b2%016llx", static_cast<unsigned long long>(next_file_++));
        f.file_id = id;
        // Stored as a copy, since f is still needed for the reply sent after the lock is released.
        files_.push_back(f);
    }
    if (entity)
        send_json(res, 200, {{"key", f.file_key}, {"file_id", f.file_id}, {"ok", true}});
    else
        send_json(res, 201, {{"file_id", f.file_id}});
}

}  // namespace kelo::test
