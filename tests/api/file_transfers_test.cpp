// The uploads and downloads of the file commands against the fake back
// end: the arguments and answers they check, and where the token goes.
#include <gtest/gtest.h>

#include "api/file_download.h"
#include "api/file_store.h"
#include "api/multipart.h"
#include "api/rest_client.h"
#include "fakes/http_server.h"
#include "fakes/kelo_backend.h"

namespace kelo::api {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kLimit = 20s;

// Copies the characters one by one without looking for a terminator, so a NUL stays in the
// content. A negative char wraps to its byte value: '\xff' becomes 255.
std::vector<std::uint8_t> transfer_bytes(std::string_view s) { return {s.begin(), s.end()}; }

class FileTransfers : public ::testing::Test {
protected:
    FileTransfers() : client(backend.base_url()) { client.set_token("tok-user"); }

    // Needs at least one recorded request, since back() on an empty log is undefined. The request
    // is returned by value, so it stays valid when later calls add to the log.
    test::FakeRequest last() { return backend.requests().back(); }

    Result<CollectionUploadResponse> to_collection(const std::string& collection, const std::string& filename,
                                                   std::optional<std::string> type, std::string_view content) {
        return upload_to_collection(BackendTarget::of(client), collection, filename, type, transfer_bytes(content),
                                    kLimit);
    }
    // Collection, entity and field are fixed, so the upload goes to /cards/d1/gridfs/anexo, the
    // path for which EntityUploadAnswers sets its answers. Changing one of them here means
    // changing that path too.
    Result<EntityUploadResponse> to_entity(std::optional<std::string> type = "text/plain",
                                           const std::string& filename = "nota.txt") {
        return upload_to_entity(BackendTarget::of(client), "cards", "d1", "anexo", filename, type,
                                transfer_bytes("conteúdo"), kLimit);
    }

    // Constructed before `client`, which takes its base URL; the declaration order matters.
    test::KeloBackendFake backend;
    RestClient client;
};

TEST_F(FileTransfers, CollectionUploadChecksItsArgumentsFirst) {
    struct Case {
        std::string collection;
        std::string filename;
        std::optional<std::string> type;
        const char* error;  // nullptr: accepted
    };
    const char* bad_collection = kInvalidCollection;
    const char* bad_name = kInvalidNameOrType;
    // The collection is checked before the name: `..` with a blank filename reports the
    // collection. Line breaks are treated in two ways: in the type they refuse the upload, in the
    // filename they are replaced and the upload goes on.
    const std::vector<Case> cases = {
        {"", "a.txt", "text/plain", bad_collection},    {"a.b", "a.txt", "text/plain", bad_collection},
        {"a/b", "a.txt", "text/plain", bad_collection}, {"ação", "a.txt", "text/plain", bad_collection},
        {"docs", " \t ", "text/plain", bad_name},       {"docs", "a.txt", "text/plain\r\nX-Injected: 1", bad_name},
        {"docs", "a.txt", "text/plain\n", bad_name},    {"..", "   ", "text/plain", bad_collection},
        {"Docs_2-x", "a\r\nb.txt", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.collection + " / " + c.filename);
        // The cases share one request log, so a refusal is checked against the count taken just
        // before the call rather than against zero.
        auto before = backend.requests().size();
        auto r = to_collection(c.collection, c.filename, c.type, "x");
        if (!c.error) {
            ASSERT_TRUE(r) << r.error();
            // CR and LF become one space apiece, so `a\r\nb.txt` arrives with two spaces.
            EXPECT_EQ(backend.files().back().part.filename, "a  b.txt");
            EXPECT_EQ(backend.files().back().part.content_type, "");
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(backend.requests().size(), before);
    }
}

TEST_F(FileTransfers, CollectionUploadChecksTheReturnedId) {
    struct Case {
        std::string body;
        std::optional<std::string> id;  // none: the error below
        std::string error_start;
    };
    const std::string bad_id = kInvalidFileId;
    // An id is 24 hexadecimal digits in either case, and it is returned as it was sent, not
    // lowercased. The third case has 23 digits and the fourth ends in `g`: both are strings, so
    // they parse and then fail the id check. A number, a null, an absent member or a repeated one
    // fails earlier, in parsing. The array form gives the members by position.
    const std::vector<Case> cases = {
        {R"({"file_id":"65F0A1B2C3D4E5F6A7B8C9D0","extra":[1]})", "65F0A1B2C3D4E5F6A7B8C9D0", ""},
        {R"(["65f0a1b2c3d4e5f6a7b8c9d0"])", "65f0a1b2c3d4e5f6a7b8c9d0", ""},
        {R"({"file_id":"65f0a1b2c3d4e5f6a7b8c9d"})", std::nullopt, bad_id},
        {R"({"file_id":"65f0a1b2c3d4e5f6a7b8c9dg"})", std::nullopt, bad_id},
        {R"({"file_id":12})", std::nullopt, "Parse failed: "},
        {R"({"file_id":null})", std::nullopt, "Parse failed: "},
        {R"({})", std::nullopt, "Parse failed: "},
        {R"({"file_id":"a","file_id":"b"})", std::nullopt, "Parse failed: "},
        {"", std::nullopt, "Parse failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        backend.answer("POST", "/docs/gridfs", 201, c.body);
        // The upload is accepted without a type as well; std::nullopt is not an error here.
        auto r = to_collection("docs", "a.txt", std::nullopt, "x");
        if (c.id) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->file_id, *c.id);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
        if (c.error_start == "Parse failed: ") {
            // A parse error quotes the body it could not read. For the empty body the message
            // therefore ends right after `body: `.
            EXPECT_TRUE(r.error().ends_with(" \u2014 body: " + c.body)) << r.error();
        }
    }
}

TEST_F(FileTransfers, EntityUploadAnswers) {
    struct Case {
        std::string body;
        std::string error_start;  // "": success
    };
    // An object may give its members in any order, while an array is read by position as key,
    // file_id, ok. A boolean `ok` that is false is an answer of its own, the upload not confirmed;
    // an absent `ok` or the text "yes" is a parse failure.
    const std::vector<Case> cases = {
        {R"({"ok":true,"file_id":"f","key":"k"})", ""},
        {R"(["k","f",true])", ""},
        {R"({"key":"k","file_id":"f","ok":false})", kUploadNotConfirmed},
        {R"({"key":"k","file_id":"f"})", "Parse failed: "},
        {R"({"key":"k","file_id":"f","ok":"yes"})", "Parse failed: "},
        {"[1]", "Parse failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        backend.answer("POST", "/cards/d1/gridfs/anexo", 200, c.body);
        auto r = to_entity();
        // The empty string has to be told apart here: starts_with("") holds for any error, so in
        // the other branch it would check nothing.
        if (c.error_start.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->key, "k");
            EXPECT_EQ(r->file_id, "f");
            EXPECT_TRUE(r->ok);
        } else {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
        }
    }
}

TEST_F(FileTransfers, EntityUploadRefusesALineBreakInTheType) {
    // The rule for the type is the one the collection upload follows, and it too is applied before
    // anything is sent.
    auto r = to_entity("text/plain\r\nX-Injected: 1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kInvalidNameOrType);
    EXPECT_TRUE(backend.requests().empty());
}

// The upload sends the file from where it is, between the part's head and
// tail; the server must receive exactly the body make_upload_body() builds,
// on every hop (a 307 or 308 sends it again).
TEST(PostFile, ServerReceivesTheMultipartBodyByteForByte) {
    test::FakeHttpServer server([](const test::FakeRequest& req, test::FakeResponder& res) {
        // "/moved/" is 7 characters long, so substr(7) leaves the status to answer with:
        // /moved/307 redirects to /f with a 307.
        if (req.path.starts_with("/moved/")) return res.send(std::stoi(req.path.substr(7)), "", {{"Location", "/f"}});
        res.send(201, R"({"file_id":"65f0a1b2c3d4e5f6a7b8c9d0"})");
    });
    std::string large;
    // The content is 3 MiB and 17 bytes, 3145745 in all, so it does not end on a round buffer
    // size. i * 131 runs through all 256 byte values, and i / 977 shifts that pattern every 977
    // bytes, so that a block sent twice or out of place is likely to show in the comparison.
    for (std::size_t i = 0; i < (3u << 20) + 17; ++i) large.push_back(static_cast<char>((i * 131 + i / 977) % 256));
    struct Case {
        std::string path, filename, type, content;
    };
    // Between them the cases cover an empty file, a name that needs escaping, an empty type,
    // content that holds the fixed boundary, and redirects with a large and a small body.
    const std::vector<Case> cases = {
        {"/f", "a.txt", "text/plain", "hi"},
        {"/f", "vazio.bin", "application/octet-stream", ""},
        {"/f", "r\"e%22port\r\nx.pdf", "application/pdf", large},
        {"/f", "b.bin", "", "a\r\n--" + std::string(kUploadBoundary) + "\r\nb"},  // a boundary of its own
        {"/moved/307", "c.bin", "application/octet-stream", large},
        {"/moved/308", "d.bin", "application/octet-stream", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.filename);
        // The server and its log serve all the cases, so the requests of this one start at index
        // `before`.
        auto before = server.requests().size();
        auto content = transfer_bytes(c.content);
        auto r = post_file(BackendTarget{server.base_url(), "tok", std::nullopt}, server.base_url() + c.path,
                           c.filename, c.type, content, kLimit);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->status, 201);

        auto reqs = server.requests();
        // A direct upload is one request; a redirected one is two, the first to /moved/ and the
        // second to /f.
        ASSERT_EQ(reqs.size(), before + (c.path == "/f" ? 1 : 2));
        // The fixed boundary unless the content holds it; then a random one
        // that the content does not hold, which the expected body takes.
        const std::string prefix = "multipart/form-data; boundary=";
        std::string type = reqs.back().header("content-type");
        ASSERT_TRUE(type.starts_with(prefix)) << type;
        std::string boundary = type.substr(prefix.size());
        // Compares two booleans: the boundary differs from the fixed one exactly when the content
        // holds the fixed one.
        EXPECT_EQ(boundary != kUploadBoundary, c.content.find(kUploadBoundary) != std::string::npos);
        EXPECT_EQ(c.content.find(boundary), std::string::npos);
        auto made = make_upload_body(c.filename, c.type, content);
        // make_upload_body() would draw another random boundary than the one sent, so in that case
        // the body is rebuilt with the boundary the server saw.
        std::string expected =
            boundary == kUploadBoundary ? made.body : build_multipart_body(boundary, c.filename, c.type, content);
        // `type` was read from the last request, so comparing it on every hop also shows that a
        // redirect keeps the same boundary. The token stays on as well, since /f is on the same
        // server.
        for (std::size_t i = before; i < reqs.size(); ++i) {
            EXPECT_EQ(reqs[i].method, "POST");
            EXPECT_EQ(reqs[i].header("content-type"), type);
            EXPECT_EQ(reqs[i].header("content-length"), std::to_string(expected.size()));
            EXPECT_EQ(reqs[i].header("authorization"), "Bearer tok");
            // Compared inside EXPECT_TRUE so that a failure prints the two sizes instead of
            // megabytes of binary data.
            EXPECT_TRUE(reqs[i].body == expected)
                << reqs[i].target << ": " << reqs[i].body.size() << " bytes of " << expected.size();
        }
    }
}

TEST_F(FileTransfers, FetchResolvesPathsUnderTheBaseUrl) {
    // The length is given because the content starts with a NUL; built from the literal alone, the
    // string would be empty.
    backend.serve_file("/files/a.bin", std::string("\x00\x01\xff", 3));
    // However many slashes end the base URL, and whether or not the path starts with one, a single
    // slash joins them: `///` and `files/a.bin` still ask for /files/a.bin.
    for (const char* base_tail : {"", "/", "///"}) {
        client.set_base_url(backend.base_url() + base_tail);
        for (const char* url : {"/files/a.bin", "files/a.bin"}) {
            SCOPED_TRACE(std::string(base_tail) + " " + url);
            auto r = fetch_file(client, url, kLimit);
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, std::string("\x00\x01\xff", 3));
            EXPECT_EQ(last().target, "/files/a.bin");
            EXPECT_EQ(last().header("authorization"), "Bearer tok-user");
        }
    }
}

TEST_F(FileTransfers, TokenGoesOnlyToTheBackEndsOrigin) {
    // A second back end with its own base URL plays the foreign origin. Its log shows what reached
    // it, so an absent header is checked on the receiving side.
    test::KeloBackendFake other;
    other.serve_file("/f", "other");
    backend.serve_file("/f", "own");
    // The request for /jump goes to the client's own back end and may carry the token; the hop to
    // the other origin must drop it.
    backend.answer("GET", "/jump", 302, "", {{"Location", other.base_url() + "/f"}});

    auto own = fetch_file(client, backend.base_url() + "/f", kLimit);
    ASSERT_TRUE(own) << own.error();
    EXPECT_EQ(*own, "own");
    EXPECT_EQ(last().header("authorization"), "Bearer tok-user");

    auto foreign = fetch_file(client, other.base_url() + "/f", kLimit);
    ASSERT_TRUE(foreign) << foreign.error();
    EXPECT_EQ(*foreign, "other");
    EXPECT_FALSE(other.requests().back().has_header("authorization"));

    auto redirected = fetch_file(client, "/jump", kLimit);
    ASSERT_TRUE(redirected) << redirected.error();
    EXPECT_EQ(*redirected, "other");
    // The direct fetch was the first request and the redirected one is the second, so back() below
    // is the request made by following the redirect.
    ASSERT_EQ(other.requests().size(), 2u);
    EXPECT_FALSE(other.requests().back().has_header("authorization"));

    client.clear_token();
    ASSERT_TRUE(fetch_file(client, "/f", kLimit));
    EXPECT_FALSE(last().has_header("authorization"));
}

TEST_F(FileTransfers, FetchRefusesOtherSchemesAndPlainHttpElsewhere) {
    for (const char* url : {"http://example.com/f", "http://10.1.2.3/f", "ftp://example.com/f", "file:///etc/passwd",
                            "HTTPS://example.com/f", "javascript:alert(1)"}) {
        SCOPED_TRACE(url);
        auto r = fetch_file(client, url, kLimit);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), kInsecureFileUrl);
    }
    EXPECT_TRUE(backend.requests().empty());
}

TEST(ResolveFileUrl, PathsGoUnderTheBaseAndOnlyItsOriginGetsTheToken) {
    struct Case {
        const char* url;
        const char* base;
        const char* resolved;  // nullptr: refused
        // Whether the URL has the origin of the base, which decides if the token may go with it.
        bool backend;
    };
    // A relative path keeps the base's own path: `f/a.bin` under /v1/ becomes /v1/f/a.bin. The
    // origin is scheme, host and port without the path, so /x beside /v1 still counts as the back
    // end while port 8443 does not. Plain HTTP to example.com is refused even when the base is
    // that very address. `a:b/c` reads as a scheme and is refused; `:x` has nothing before the
    // colon, so it is a path.
    const Case cases[] = {
        {"/f/a.bin", "https://api.example.com//", "https://api.example.com/f/a.bin", true},
        {"f/a.bin", "https://api.example.com/v1/", "https://api.example.com/v1/f/a.bin", true},
        {"https://api.example.com/x", "https://api.example.com/v1", "https://api.example.com/x", true},
        {"https://api.example.com:8443/x", "https://api.example.com", "https://api.example.com:8443/x", false},
        {"https://cdn.example.com/x", "https://api.example.com", "https://cdn.example.com/x", false},
        {"http://127.0.0.1:9/x", "http://127.0.0.1:9", "http://127.0.0.1:9/x", true},
        {"http://example.com/x", "http://example.com", nullptr, false},
        {"mailto:a@b", "https://api.example.com", nullptr, false},
        {"a:b/c", "https://api.example.com", nullptr, false},
        {":x", "https://api.example.com", "https://api.example.com/:x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto r = resolve_file_url(c.url, c.base);
        // A refused URL gives an error and no value, so `backend` is not compared for those cases.
        if (!c.resolved) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), kInsecureFileUrl);
            continue;
        }
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->url, c.resolved);
        EXPECT_EQ(r->backend, c.backend);
    }
}

}  // namespace
}  // namespace kelo::api
