/*
 * Sends one HTTP request through libcurl and returns a complete response or a typed error.
 * HttpClient::send checks the request, borrows a slot from the shared pool and loops over hops,
 * and run_hop drives each hop to its end. During a hop, libcurl's callbacks fill an Exchange,
 * whose flags later explain why a transfer stopped. Redirects are followed here rather than by
 * libcurl, so that each target can be checked and credentials dropped before the next hop. The
 * slot goes back to the pool only after run_hop has detached its easy handle.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>

#include <fmt/format.h>

#include "net/curl_setup.h"
#include "net/http_status.h"
#include "text/ascii.h"
#include "text/charset.h"
#include "text/redact.h"

namespace kelo::net {
namespace {

using Clock = std::chrono::steady_clock;

using text::iequals_ascii;
using text::trim_ascii;

// The emptiness test is needed because all_of is true for an empty range.
bool valid_header_name(std::string_view n) {
    return !n.empty() && std::all_of(n.begin(), n.end(), text::is_http_token_char);
}

// call_once makes threads that build their first clients together wait for one initialisation,
// which must precede the creation of any libcurl handle.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A variable set to an empty value counts as unset. The pointer belongs to the environment and
// must not be freed.
const char* env(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

// Fills in the kind and message only. run_hop adds the status and headers when the failure came
// after a final head.
HttpError make_error(HttpError::Kind kind, std::string message) {
    HttpError e;
    e.kind = kind;
    e.message = std::move(message);
    return e;
}

// A text from libcurl about a request, made safe to show: the URL's query
// and any credential are taken out.
std::string clean_detail(std::string detail, const std::string& url) {
    // The URL is swapped before redact runs, because redact could alter it and the exact search
    // would then miss it.
    if (!url.empty()) {
        std::string shown = text::url_for_log(url);
        // The search resumes after the inserted text. If the logged form equals the URL, resuming
        // at p would find the same place for ever.
        for (std::size_t p = detail.find(url); p != std::string::npos; p = detail.find(url, p + shown.size()))
            detail.replace(p, url.size(), shown);
    }
    // Trailing line ends and full stops go, since the text is placed at the end of a longer
    // message.
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r' || detail.back() == '.'))
        detail.pop_back();
    return text::redact(detail);
}

// Other 3xx codes, such as 300 and 304, are left out and reach the caller as ordinary responses.
bool is_redirect_status(long s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// The headers that carry a credential, besides the request's own secret ones.
constexpr std::array<std::string_view, 5> kCredentialHeaders{"authorization", "proxy-authorization", "cookie",
                                                             "x-api-key", "api-key"};

std::string scheme_of(std::string_view url) {
    std::size_t p = url.find("://");
    if (p == std::string_view::npos) return {};
    return text::to_lower_ascii(url.substr(0, p));
}

}  // namespace

// ---------------------------------------------------------------- Headers

void Headers::set(std::string_view name, std::string value) {
    auto first =
        std::find_if(items.begin(), items.end(), [&](const auto& kv) { return iequals_ascii(kv.first, name); });
    if (first == items.end()) {
        items.emplace_back(std::string(name), std::move(value));
        return;
    }
    first->second = std::move(value);
    auto keep = first - items.begin();
    std::erase_if(items, [&, i = std::ptrdiff_t(0)](const auto& kv) mutable {
        return i++ != keep && iequals_ascii(kv.first, name);
    });
}

void Headers::remove(std::string_view name) {
    std::erase_if(items, [&](const auto& kv) { return iequals_ascii(kv.first, name); });
}

// Returns a copy of the first match only. A header that may repeat has to be read from items.
std::optional<std::string> Headers::get(std::string_view name) const {
    for (const auto& [k, v] : items)
        if (iequals_ascii(k, name)) return v;
    return std::nullopt;
}

// --------------------------------------------------------------- bodies

std::string decode_body(std::string_view body, std::optional<std::string_view> content_type) {
    // Stays empty when no charset parameter is found. Otherwise it is a view into content_type,
    // whose text must outlive the decoding call.
    std::string_view charset;
    if (content_type) {
        std::string_view ct = *content_type;
        std::size_t pos = 0;
        // Each pass handles the parameter after one semicolon. For "text/html; charset=latin1" the
        // semicolon is at 9, the trimmed parameter is "charset=latin1", its '=' is at 7 and the
        // charset becomes "latin1". For the last parameter the inner find gives npos, and substr
        // clamps the huge count to the end of the text.
        while ((pos = ct.find(';', pos)) != std::string_view::npos) {
            ++pos;
            std::string_view param = trim_ascii(ct.substr(pos, ct.find(';', pos) - pos));
            std::size_t eq = param.find('=');
            if (eq != std::string_view::npos && iequals_ascii(trim_ascii(param.substr(0, eq)), "charset")) {
                charset = trim_ascii(param.substr(eq + 1));
                break;
            }
        }
    }
    return text::decode_to_utf8(body, charset);
}

std::string HttpResponse::text() const {
    // Held in a local because decode_body receives only a view of it.
    auto ct = content_type();
    return decode_body(body, ct ? std::optional<std::string_view>(*ct) : std::nullopt);
}

// ---------------------------------------------------------------- client

// The pool behind an HttpClient and its copies. DNS answers and TLS sessions
// live in a share handle guarded by one mutex per kind of data. Connections
// live in the connection cache of each multi handle; libcurl does not support
// using one connection cache from several threads at once, so each request
// borrows a whole slot (multi + easy handle) and gives it back afterwards:
// connections are reused across threads, one request at a time per slot.
struct HttpClient::Impl {
    struct Slot {
        CURLM* multi = nullptr;
        CURL* easy = nullptr;
    };

    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    std::mutex pool_mu;
    std::vector<Slot> idle;
    // Limits the slots kept for reuse, not the requests in flight: if 20 requests end together
    // with an empty pool, 16 slots are kept and 4 are destroyed.
    static constexpr std::size_t kMaxIdle = 16;

    Impl() {
        global_init();
        share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock_cb);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock_cb);
        // The callbacks get this raw address back, so an Impl has to stay where it was built;
        // HttpClient holds it through a shared_ptr.
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }

    // Easy handles are closed before the share, since libcurl refuses to clean up a share that a
    // handle still uses.
    ~Impl() {
        for (auto& s : idle) destroy(s);
        curl_share_cleanup(share);
    }

    static void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Impl*>(self)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock_cb(CURL*, curl_lock_data data, void* self) {
        static_cast<Impl*>(self)->locks[static_cast<std::size_t>(data)].unlock();
    }

    // Copes with a half-built slot, which take passes in when just one of its two handles could be
    // created.
    static void destroy(Slot& s) {
        if (s.easy) curl_easy_cleanup(s.easy);
        if (s.multi) curl_multi_cleanup(s.multi);
        s = {};
    }

    // Prefers the slot returned last, whose cached connections were used most recently. New
    // handles are created after the lock is released, so a slow creation does not hold up other
    // threads. Returns nullopt if either handle cannot be created.
    std::optional<Slot> take() {
        {
            std::lock_guard lk(pool_mu);
            if (!idle.empty()) {
                Slot s = idle.back();
                idle.pop_back();
                return s;
            }
        }
        Slot s{curl_multi_init(), curl_easy_init()};
        if (!s.multi || !s.easy) {
            destroy(s);
            return std::nullopt;
        }
        return s;
    }

    void give_back(Slot s) {
        std::lock_guard lk(pool_mu);
        if (idle.size() < kMaxIdle)
            idle.push_back(s);
        else
            destroy(s);
    }
};

namespace {

// Feeds a body given in pieces to libcurl: its read callback copies from the
// pieces in order, its seek callback moves back (or on) to any offset, which
// libcurl needs when it sends the body again on a fresh connection.
struct PieceReader {
    std::span<const std::string_view> pieces;
    std::size_t piece = 0;   // the piece being read
    std::size_t offset = 0;  // within it

    // This total is announced as the upload size, so the pieces must not change while the request
    // runs.
    curl_off_t total() const {
        curl_off_t n = 0;
        for (auto p : pieces) n += static_cast<curl_off_t>(p.size());
        return n;
    }

    // Copies until libcurl's buffer is full or the pieces run out, crossing piece borders within
    // one call. With "abc" and "de" and room for 4, the first call returns 4 and stops at offset 1
    // of the second piece, the next returns 1, and then 0 tells libcurl that the body has ended.
    static size_t read(char* out, size_t size, size_t n, void* self) {
        auto* r = static_cast<PieceReader*>(self);
        std::size_t room = size * n, done = 0;
        while (done < room && r->piece < r->pieces.size()) {
            std::string_view p = r->pieces[r->piece];
            std::size_t take = std::min(room - done, p.size() - r->offset);
            // An empty piece may have a null data pointer, which must not reach memcpy; the test
            // below then steps over that piece.
            if (take) std::memcpy(out + done, p.data() + r->offset, take);
            done += take;
            r->offset += take;
            if (r->offset == p.size()) {
                ++r->piece;
                r->offset = 0;
            }
        }
        return done;
    }

    // Walks from the first piece, taking whole pieces off the offset. With sizes 3, 0 and 2,
    // offset 3 lands at the start of the third piece. Offset 5 is the exact end and is accepted,
    // the next read giving 0, while 6 fails.
    static int seek(void* self, curl_off_t where, int origin) {
        auto* r = static_cast<PieceReader*>(self);
        if (origin != SEEK_SET || where < 0) return CURL_SEEKFUNC_CANTSEEK;
        auto left = static_cast<std::uint64_t>(where);
        r->piece = 0;
        while (r->piece < r->pieces.size() && left >= r->pieces[r->piece].size()) {
            left -= r->pieces[r->piece].size();
            ++r->piece;
        }
        if (r->piece == r->pieces.size() && left > 0) return CURL_SEEKFUNC_FAIL;  // past the end
        r->offset = static_cast<std::size_t>(left);
        return CURL_SEEKFUNC_OK;
    }
};

// One exchange (one hop of a redirect chain) on one easy handle.
struct Exchange {
    const HttpRequest* req = nullptr;
    bool follow_redirects = false;
    bool head_request = false;  // the answer has a head only

    // Time of the last header, body chunk or upload progress; run_hop measures the idle timeout
    // from it.
    Clock::time_point last_activity;
    curl_off_t last_up = 0;

    // The head being received is gathered in cur_status and cur_headers and moves to status and
    // headers when it proves final, so interim responses leave no trace there.
    long cur_status = 0;
    Headers cur_headers;
    bool head_done = false;
    long status = 0;
    Headers headers;
    bool is_redirect = false;  // the final head is a redirect that will be followed
    bool aborted = false;      // a callback asked to stop
    bool bad_status = false;   // a status line without a three-digit code
    bool too_large = false;    // the collected body passed body_limit
    // Set when the final head ends, before any body arrives; it depends on the status.
    std::size_t body_limit = 0;
    std::size_t discarded = 0;
    bool redirect_body_cut = false;
    AddressCheck address_check;  // with the request's allow_address
    PieceReader upload;          // a body in pieces, read from the start on every hop
    std::string body;

    static constexpr std::size_t kMaxRedirectBody = 1 << 20;

    // A caller's callback; an exception from it stops the transfer, since it
    // must not unwind through libcurl.
    template <class F>
    static bool call(Exchange*, F&& f) {
        try {
            return f();
        } catch (...) {
            return false;
        }
    }

    // Called by libcurl once per header line. Returning anything but the full length makes the
    // transfer fail with a write error, so each early return of 0 first sets the flag from which
    // run_hop builds its message.
    static size_t on_header(char* data, size_t size, size_t n, void* self) {
        auto* x = static_cast<Exchange*>(self);
        std::string_view line(data, size * n);
        x->last_activity = Clock::now();
        if (x->head_done) return size * n;  // trailers
        if (line.starts_with("HTTP/")) {
            auto code = status_line_code(trim_ascii(line));
            if (!code) {
                x->bad_status = true;
                return 0;
            }
            x->cur_status = *code;
            // A new status line starts a new head, for example the 200 after a 100, and the
            // earlier head's headers must not mix with it.
            x->cur_headers.items.clear();
            return size * n;
        }
        std::string_view t = trim_ascii(line);
        if (t.empty()) {
            if (x->cur_status >= 100 && x->cur_status < 200) return size * n;  // interim response
            x->head_done = true;
            x->status = x->cur_status;
            x->headers = std::move(x->cur_headers);
            // A redirect to be followed returns before on_head, so the caller's callback does not
            // see intermediate heads. Without a Location there is nowhere to go and the response
            // is treated as final.
            if (x->follow_redirects && is_redirect_status(x->status) && x->headers.has("location")) {
                x->is_redirect = true;
                return size * n;
            }
            if (x->req->on_head && !call(x, [&] { return x->req->on_head(x->status, x->headers); })) {
                x->aborted = true;
                return 0;
            }
            // Success and error bodies have separate limits: a 200 uses max_body, a 404 uses
            // max_error_body.
            x->body_limit = x->status >= 200 && x->status <= 299 ? x->req->max_body : x->req->max_error_body;
            // These responses may name a Content-Length though no body follows, so the announced
            // size must not refuse them.
            bool bodiless = x->head_request || x->status == 204 || x->status == 304;
            if (!x->req->on_data && !bodiless && x->announced_length() > x->body_limit) {
                x->too_large = true;
                return 0;
            }
            return size * n;
        }
        // A line that starts with a blank continues the previous value: "X: a" followed by " b"
        // gives "a b". The line cannot be empty here, because its trimmed text was tested above.
        if ((line.front() == ' ' || line.front() == '\t') && !x->cur_headers.items.empty()) {
            auto& v = x->cur_headers.items.back().second;
            v += ' ';
            v += t;
            return size * n;
        }
        std::size_t colon = t.find(':');
        // A line without a colon is ignored and does not end the transfer.
        if (colon != std::string_view::npos)
            x->cur_headers.add(std::string(trim_ascii(t.substr(0, colon))),
                               std::string(trim_ascii(t.substr(colon + 1))));
        return size * n;
    }

    static size_t on_body(char* data, size_t size, size_t n, void* self) {
        auto* x = static_cast<Exchange*>(self);
        std::size_t len = size * n;
        x->last_activity = Clock::now();
        // A redirect's body is counted and thrown away. Exactly 1 MiB is still accepted; one byte
        // more cuts the transfer, which run_hop does not treat as a failure.
        if (x->is_redirect) {
            x->discarded += len;
            if (x->discarded > kMaxRedirectBody) {
                x->redirect_body_cut = true;
                return 0;
            }
            return len;
        }
        // Streamed data goes straight to the caller and is not held to body_limit.
        if (x->req->on_data) {
            if (!call(x, [&] { return x->req->on_data(std::string_view(data, len)); })) {
                x->aborted = true;
                return 0;
            }
            return len;
        }
        // The body never grows past the limit, so the subtraction cannot wrap. With a limit of 10
        // and 8 bytes held, a chunk of 2 fits exactly and a chunk of 3 stops the transfer with
        // none of it stored.
        if (len > x->body_limit - x->body.size()) {
            x->too_large = true;
            return 0;
        }
        x->body.append(data, len);
        return len;
    }

    // The Content-Length of the final head; 0 when it names none.
    std::size_t announced_length() const {
        auto v = headers.get("content-length");
        if (!v) return 0;
        std::size_t n = 0;
        auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
        // A number too large for size_t counts as the largest size, so it exceeds any smaller
        // limit. Text that does not start with a digit gives 0 and leaves the check to on_body.
        if (ec == std::errc::result_out_of_range) return SIZE_MAX;
        return ec == std::errc() ? n : 0;
    }

    // Only upload progress is watched here, since received data already updates last_activity in
    // the other callbacks. Without it a long upload would look idle. The return of 0 lets the
    // transfer go on.
    static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
        auto* x = static_cast<Exchange*>(self);
        if (ulnow != x->last_up) {
            x->last_up = ulnow;
            x->last_activity = Clock::now();
        }
        return 0;
    }
};

// Used once run_hop has ruled out the causes recorded in Exchange's flags; a write error made by a
// callback would otherwise come out as Other. The timeout code covers both the connect limit and
// the total limit.
HttpError::Kind kind_of(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT: return HttpError::Kind::Connect;
        case CURLE_OPERATION_TIMEDOUT: return HttpError::Kind::Timeout;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED: return HttpError::Kind::Tls;
        default: return HttpError::Kind::Other;
    }
}

// The URL is shortened for display here, but detail is inserted as given, so text that may hold
// the URL goes through clean_detail first.
std::string describe(HttpError::Kind kind, const std::string& url, const std::string& detail) {
    std::string where = text::url_for_log(url);
    switch (kind) {
        case HttpError::Kind::Connect: return fmt::format("não foi possível conectar a {}: {}", where, detail);
        case HttpError::Kind::Timeout: return fmt::format("tempo limite esgotado em {}: {}", where, detail);
        case HttpError::Kind::Tls: return fmt::format("falha na conexão segura (TLS) com {}: {}", where, detail);
        default: return fmt::format("falha na requisição a {}: {}", where, detail);
    }
}

// The deadline is fixed once in send and shared by all hops, so redirects do not extend it. The
// duration is kept beside it for the error message.
struct Limits {
    std::optional<Clock::time_point> total_deadline;
    std::optional<std::chrono::milliseconds> total;
    std::optional<std::chrono::milliseconds> connect;
    std::optional<std::chrono::milliseconds> idle;
};

// What the next request will send; send edits it between hops while the caller's HttpRequest stays
// unchanged. The views require that request to outlive the send.
struct Hop {
    std::string method;
    std::string url;
    Headers headers;
    std::string_view body;                     // the request's own body (an upload is not copied)
    std::span<const std::string_view> pieces;  // or its body in pieces, not copied either
};

// Whether the hop goes out with a body (possibly empty, with Content-Length).
bool sends_body(const Hop& hop) {
    return !hop.body.empty() || !hop.pieces.empty() || hop.method == "POST" || hop.method == "PUT" ||
           hop.method == "PATCH";
}

curl_slist* build_headers(const Hop& hop) {
    curl_slist* list = nullptr;
    auto append = [&](const std::string& line) {
        // On failure curl_slist_append returns null and the old list stays valid, so overwriting
        // the pointer at once would leak it.
        curl_slist* n = curl_slist_append(list, line.c_str());
        if (n) list = n;
    };
    // In libcurl's list "Name;" sends a header with an empty value, while "Name:" with nothing
    // after it removes the header.
    for (const auto& [k, v] : hop.headers.items) append(v.empty() ? k + ";" : k + ": " + v);
    // libcurl adds these on its own unless told otherwise.
    if (!hop.headers.has("expect")) append("Expect:");
    // Otherwise libcurl would label the body as a web form.
    if (sends_body(hop) && !hop.headers.has("content-type")) append("Content-Type:");
    return list;
}

// A body in pieces goes through `upload`'s callbacks with its whole size
// announced, so it is sent with a Content-Length exactly as a string body.
void set_method(CURL* e, const Hop& hop, PieceReader& upload) {
    const std::string& m = hop.method;
    if (sends_body(hop)) {
        if (!hop.pieces.empty()) {
            // libcurl keeps the address of upload, so it lives in the Exchange, which outlasts the
            // transfer. Assigning a new reader also puts the position back at the first piece.
            upload = PieceReader{hop.pieces};
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, upload.total());
            curl_easy_setopt(e, CURLOPT_READFUNCTION, &PieceReader::read);
            curl_easy_setopt(e, CURLOPT_READDATA, &upload);
            curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &PieceReader::seek);
            curl_easy_setopt(e, CURLOPT_SEEKDATA, &upload);
        } else {
            // libcurl neither copies these bytes nor needs a terminator, as the size is given. The
            // pointer must not be null even for an empty body, or libcurl would ask the read
            // callback for data.
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, hop.body.empty() ? "" : hop.body.data());
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
        }
        // Changes only the verb on the wire; the transfer still behaves as a POST with a body.
        if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else if (m == "HEAD") {
        // A custom HEAD verb alone would leave libcurl waiting for a body that does not come.
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        if (m != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    }
}

// Proxy for a plain-http URL from upper-case HTTP_PROXY, which libcurl on
// its own reads only in lower case. NO_PROXY still applies (libcurl checks it
// for an explicit proxy as well).
void set_proxy(CURL* e, const std::string& url) {
    if (scheme_of(url) == "http" && !env("http_proxy")) {
        if (const char* p = env("HTTP_PROXY")) curl_easy_setopt(e, CURLOPT_PROXY, p);
    }
}

// Rounds up, so 0.4 ms left gives 1. Rounding down would give 0 and make the poll loop spin just
// before a deadline. A deadline already past gives 0.
long remaining_ms(Clock::time_point deadline, Clock::time_point now) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return ms < 0 ? 0 : static_cast<long>(ms);
}

// Runs one hop on `slot`. On success `x` holds the head and the body.
std::expected<void, HttpError> run_hop(HttpClient::Impl::Slot& slot, CURLSH* share, const Hop& hop,
                                       const HttpRequest& req, const Limits& lim, Exchange& x) {
    CURL* e = slot.easy;
    // Clears the options of the previous hop or borrower, including pointers to its Exchange. Live
    // connections are unaffected.
    curl_easy_reset(e);
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(e, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(e, CURLOPT_SHARE, share);
    // Keeps libcurl from using signals, which are not suited to a process with several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    // A proxy's answer to CONNECT would otherwise reach on_header and be taken for the final head.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Exchange::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Exchange::on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &x);
    set_method(e, hop, x.upload);
    if (req.allow_address) {
        // The asterisk turns proxies off for every host, so libcurl connects to the target itself.
        curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
        // A pooled connection may have been opened for a request without the check.
        curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
        x.address_check.policy = req.allow_address;
        set_address_check(e, &x.address_check);
    } else {
        set_proxy(e, hop.url);
    }
    set_trust_store(e);
    if (lim.connect) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(lim.connect->count()));
    auto start = Clock::now();
    if (lim.total_deadline)
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max(1L, remaining_ms(*lim.total_deadline, start)));
    curl_slist* hdrs = build_headers(hop);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, hdrs);

    x.last_activity = start;
    curl_multi_add_handle(slot.multi, e);

    std::optional<HttpError> failure;
    CURLcode rc = CURLE_OK;
    bool done = false;
    const CancelPtr& cancel = req.cancel;
    // Each pass moves the transfer on, then looks for its end, and only then tests for
    // cancellation and timeouts, so a transfer that has just finished counts as finished. The pass
    // ends by waiting for network activity, a cancellation or the nearest deadline.
    while (!done) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(slot.multi, &running);
        if (mc != CURLM_OK) {
            failure =
                make_error(HttpError::Kind::Other, describe(HttpError::Kind::Other, hop.url, curl_multi_strerror(mc)));
            break;
        }
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(slot.multi, &left)) {
            if (m->msg == CURLMSG_DONE) {
                rc = m->data.result;
                done = true;
            }
        }
        if (done) break;
        if (cancel && cancel->cancelled()) {
            failure = make_error(HttpError::Kind::Cancelled, "requisição cancelada");
            break;
        }
        auto now = Clock::now();
        // An upper bound in milliseconds, cut down by the deadlines below: with 300 ms of idle
        // time and 5000 ms in total left, the poll waits at most 300.
        long wait = 1000;
        if (lim.idle) {
            auto idle_deadline = x.last_activity + *lim.idle;
            if (now >= idle_deadline) {
                failure = make_error(
                    HttpError::Kind::Timeout,
                    fmt::format("nenhum dado de {} por {} ms", text::url_for_log(hop.url), lim.idle->count()));
                break;
            }
            wait = std::min(wait, remaining_ms(idle_deadline, now));
        }
        if (lim.total_deadline) {
            if (now >= *lim.total_deadline) {
                failure =
                    make_error(HttpError::Kind::Timeout, fmt::format("tempo limite de {} ms esgotado em {}",
                                                                     lim.total->count(), text::url_for_log(hop.url)));
                break;
            }
            wait = std::min(wait, remaining_ms(*lim.total_deadline, now));
        }
        curl_waitfd extra{};
        unsigned n_extra = 0;
        // Adding the token's descriptor to the poll lets a cancellation wake the loop at once
        // instead of after the wait.
        if (cancel) {
            extra.fd = cancel->fd();
            extra.events = CURL_WAIT_POLLIN;
            n_extra = 1;
        }
        curl_multi_poll(slot.multi, n_extra ? &extra : nullptr, n_extra, static_cast<int>(std::max(1L, wait)), nullptr);
    }
    // Also stops a transfer that was broken off. The handle must leave the multi handle before it
    // can be added again for another hop or request.
    curl_multi_remove_handle(slot.multi, e);
    // The handle returns to the pool, so it must not keep a pointer to the list freed next.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(hdrs);

    // The callbacks' flags come before the libcurl code, because a refused body, a bad status line
    // and a caller's stop all arrive as the same write error.
    if (!failure && rc != CURLE_OK) {
        if (x.aborted) {
            failure = make_error(HttpError::Kind::Aborted, "transferência interrompida pelo destinatário");
        } else if (x.bad_status) {
            failure = make_error(HttpError::Kind::Other,
                                 fmt::format("resposta HTTP inválida de {}", text::url_for_log(hop.url)));
        } else if (x.too_large) {
            failure = make_error(HttpError::Kind::TooLarge, too_large_text(hop.url, x.body_limit));
        } else if (rc == CURLE_COULDNT_CONNECT && !x.address_check.refused.empty()) {
            failure = make_error(HttpError::Kind::Connect,
                                 fmt::format("não foi possível conectar a {}: o endereço {} não é permitido",
                                             text::url_for_log(hop.url), x.address_check.refused));
        } else if (rc == CURLE_WRITE_ERROR && x.redirect_body_cut) {
            // A redirect whose body was too long to read: it is followed anyway.
        } else {
            auto kind = kind_of(rc);
            failure = make_error(
                kind, describe(kind, hop.url, clean_detail(*errbuf ? errbuf : curl_easy_strerror(rc), hop.url)));
        }
    }
    // A failure in the middle of a body, such as a timeout after a 200 head, still carries that
    // head. A redirect's head is withheld, as it is not the final answer.
    if (failure) {
        if (x.head_done && !x.is_redirect) {
            failure->status = x.status;
            failure->headers = x.headers;
        }
        return std::unexpected(std::move(*failure));
    }
    return {};
}

// Names match in any letter case, and the request's own list extends the fixed one.
void drop_credentials(Headers& headers, const std::vector<std::string>& secret) {
    for (auto name : kCredentialHeaders) headers.remove(name);
    for (const auto& name : secret) headers.remove(name);
}

}  // namespace

HttpClient::HttpClient(HttpClientOptions opts) : impl_(std::make_shared<Impl>()), opts_(opts) {}
HttpClient::~HttpClient() = default;
// Copies share the pool through impl_, and it is destroyed with the last of them.
HttpClient::HttpClient(const HttpClient&) = default;
HttpClient& HttpClient::operator=(const HttpClient&) = default;

std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& req) const {
    using Kind = HttpError::Kind;
    if (req.cancel && req.cancel->cancelled())
        return std::unexpected(make_error(Kind::Cancelled, "requisição cancelada"));
    // Checked before any network work, because build_headers later joins names and values into raw
    // header lines.
    for (const auto& [k, v] : req.headers.items) {
        if (!valid_header_name(k)) return std::unexpected(make_error(Kind::Other, "nome de cabeçalho inválido"));
        if (!text::is_valid_header_value(v))
            return std::unexpected(make_error(Kind::Other, fmt::format("valor inválido no cabeçalho {}", k)));
    }
    // set_method prefers the pieces, so a string body given as well would be dropped silently.
    if (!req.body.empty() && !req.body_pieces.empty())
        return std::unexpected(make_error(Kind::Other, "corpo da requisição dado duas vezes"));
    std::string scheme = scheme_of(req.url);
    if (scheme != "http" && scheme != "https")
        return std::unexpected(make_error(Kind::Other, fmt::format("URL inválida: {}", text::url_for_log(req.url))));

    Limits lim;
    lim.total = req.total_timeout ? req.total_timeout : opts_.default_total_timeout;
    lim.connect = req.connect_timeout ? req.connect_timeout : opts_.default_connect_timeout;
    lim.idle = req.idle_timeout;
    if (lim.total) lim.total_deadline = Clock::now() + *lim.total;

    // One slot serves the whole chain, so a redirect to the same server can reuse the open
    // connection.
    auto slot = impl_->take();
    if (!slot) return std::unexpected(make_error(Kind::Other, "não foi possível iniciar o cliente HTTP"));

    Hop hop{req.method, req.url, req.headers, req.body, req.body_pieces};
    const std::optional<Origin> first_origin = url_origin(req.url);
    bool credentials_dropped = false;

    std::expected<HttpResponse, HttpError> result;
    // hops counts the redirects already followed. With max_redirects at 2 the third redirect
    // fails. At 0 following is off, and a 302 comes back as an ordinary response.
    for (int hops = 0;; ++hops) {
        // New for each hop, so flags, headers and counters from a redirect do not carry over.
        Exchange x;
        x.req = &req;
        x.follow_redirects = req.max_redirects > 0;
        x.head_request = hop.method == "HEAD";
        auto r = run_hop(*slot, impl_->share, hop, req, lim, x);
        if (!r) {
            result = std::unexpected(std::move(r.error()));
            break;
        }
        if (!x.is_redirect) {
            HttpResponse resp;
            resp.status = x.status;
            resp.headers = std::move(x.headers);
            resp.body = std::move(x.body);
            resp.effective_url = hop.url;
            result = std::move(resp);
            break;
        }
        // Resolved here rather than by libcurl, which gives no target when
        // the redirect's body was cut short.
        std::optional<std::string> next = resolve_url(hop.url, x.headers.get("location").value_or(""));
        if (!next) {
            result = std::unexpected(make_error(Kind::Other, "redirecionamento para um endereço inválido"));
            break;
        }
        if (hops >= req.max_redirects) {
            result = std::unexpected(make_error(
                Kind::TooManyRedirects, fmt::format("redirecionamentos demais (mais de {})", req.max_redirects)));
            break;
        }
        std::string next_scheme = scheme_of(*next);
        if (next_scheme != "http" && next_scheme != "https") {
            result = std::unexpected(make_error(Kind::Other, "redirecionamento para um endereço que não é http(s)"));
            break;
        }
        // Compares with the current hop, not the first URL: a chain may go from http to https but
        // not back.
        if (scheme_of(hop.url) == "https" && next_scheme == "http") {
            result = std::unexpected(
                make_error(Kind::InsecureRedirect,
                           fmt::format("redirecionamento de https para http recusado ({})", text::url_for_log(*next))));
            break;
        }
        auto next_origin = url_origin(*next);
        // Measured against the first origin, since the credentials were meant for that one. An
        // origin that cannot be determined counts as foreign.
        bool foreign = !next_origin || !first_origin || *next_origin != *first_origin;
        if (foreign && req.same_origin_redirects_only) {
            result = std::unexpected(
                make_error(Kind::ForeignRedirect,
                           fmt::format("redirecionamento para outra origem recusado ({})", text::url_for_log(*next))));
            break;
        }
        // The headers are removed from the hop for good: in a chain from A to B and back to A, the
        // last request goes out without them.
        if (foreign && !credentials_dropped) {
            drop_credentials(hop.headers, req.secret_headers);
            credentials_dropped = true;
        }
        // These codes turn the next request into a GET without a body, even after a PUT or DELETE.
        // 307 and 308 keep the method and send the body again.
        if ((x.status == 301 || x.status == 302 || x.status == 303) && hop.method != "HEAD") {
            hop.method = "GET";
            hop.body = {};
            hop.pieces = {};
            // They describe the body just dropped; a leftover Content-Length would announce data
            // that does not follow.
            for (auto name : {"content-type", "content-length", "transfer-encoding"}) hop.headers.remove(name);
        }
        // Comes last because the checks above still need the current URL.
        hop.url = std::move(*next);
    }
    // The loop's error paths use break instead of return so that they reach this line and give the
    // slot back.
    impl_->give_back(*slot);
    return result;
}

std::string too_large_text(std::string_view url, std::size_t limit) {
    // Uses the largest unit that divides the limit exactly: 10485760 gives "10 MiB", 1572864 gives
    // "1536 KiB" and 1536 gives "1536 bytes".
    std::string size = limit >= (1u << 20) && limit % (1u << 20) == 0 ? fmt::format("{} MiB", limit >> 20)
                       : limit >= 1024 && limit % 1024 == 0           ? fmt::format("{} KiB", limit >> 10)
                                                                      : fmt::format("{} bytes", limit);
    return fmt::format("a resposta de {} é grande demais (mais de {})", text::url_for_log(url), size);
}

std::string message_without_url(const HttpError& error, std::string_view url) {
    std::string out = error.message;
    // The full URL is erased first. If the logged form is a prefix of it, the other order would
    // leave the rest of the URL behind.
    for (const std::string& shown : {std::string(url), text::url_for_log(url)}) {
        if (shown.empty()) continue;
        for (std::size_t p = out.find(shown); p != std::string::npos; p = out.find(shown, p))
            out.erase(p, shown.size());
    }
    // What stood around the URL closes up: "a : detalhe" becomes "a: detalhe".
    for (std::size_t p = out.find(" :"); p != std::string::npos; p = out.find(" :", p)) out.erase(p, 1);
    // The search restarts at the same position after each erasure, so a run of three spaces also
    // shrinks to one.
    for (std::size_t p = out.find("  "); p != std::string::npos; p = out.find("  ", p)) out.erase(p, 1);
    return std::string(text::trim_ascii(out));
}

}  // namespace kelo::net
