#include <stdlib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "api/multipart.h"
#include "api/rest_client.h"
#include "commands/api_explorer.h"
#include "fakes/kelo_backend.h"
#include "framework/app.h"
#include "framework/dialogs.h"

namespace kelo::commands {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

const std::string kFileId = "65f0a1b2c3d4e5f6a7b8c9d0";

class Files : public ::testing::Test {
protected:
    Files() : client(backend.base_url()) { client.set_token("tok-user"); }

    test::FakeRequest last() { return backend.requests().back(); }

    Result<nlohmann::ordered_json> to_collection(const std::string& collection, const std::string& filename,
                                                 std::optional<std::string> type, std::string_view content) {
        return upload_file_to_collection(collection, filename, type, bytes_of(content), client, limits);
    }
    Result<nlohmann::ordered_json> to_entity(std::optional<std::string> type = "text/plain",
                                             const std::string& filename = "nota.txt") {
        return upload_file_to_entity("cards", "d1", "anexo", filename, type, bytes_of("conteúdo"), client, limits);
    }

    test::KeloBackendFake backend;
    api::RestClient client;
    ApiLimits limits;
};

// ------------------------------------------------------------ collection upload

TEST_F(Files, CollectionUploadSendsTheMultipartBody) {
    std::string content;
    for (int i = 0; i < 256; ++i) content.push_back(static_cast<char>(i));
    client.set_base_url(backend.base_url() + "//");
    auto r = to_collection("kanban-cards", "relatório \"final\".pdf", "application/pdf", content);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(backend.files().size(), 1u);
    EXPECT_EQ(r->dump(), json({{"file_id", backend.files()[0].file_id}}).dump());

    auto req = last();
    EXPECT_EQ(req.target, "/kanban-cards/gridfs");
    EXPECT_EQ(req.header("content-type"), "multipart/form-data; boundary=----KeloClientBoundary7MA4YWxkTrZu0gW");
    EXPECT_EQ(req.header("content-length"), std::to_string(req.body.size()));
    EXPECT_EQ(req.header("authorization"), "Bearer tok-user");
    EXPECT_FALSE(req.has_header("accept-language"));
    EXPECT_EQ(req.body, api::build_multipart_body(api::kUploadBoundary, "relatório \"final\".pdf", "application/pdf",
                                                  bytes_of(content)));
    const auto part = backend.files()[0].part;
    EXPECT_EQ(part.filename, "relatório %22final%22.pdf");
    EXPECT_EQ(part.content, content);
}

TEST_F(Files, ContentHoldingTheBoundaryArrivesWhole) {
    std::string content = "a\r\n--" + std::string(api::kUploadBoundary) + "--\r\nb";
    ASSERT_TRUE(to_collection("docs", "x.bin", std::nullopt, content));
    ASSERT_EQ(backend.files().size(), 1u);
    EXPECT_EQ(backend.files()[0].part.content, content);
    EXPECT_EQ(backend.files()[0].part.content_type, "application/octet-stream");
}

TEST_F(Files, CollectionUploadChecksItsArgumentsFirst) {
    struct Case {
        std::string collection;
        std::string filename;
        std::optional<std::string> type;
        const char* error;  // nullptr: accepted
    };
    const char* bad_collection = "Coleção inválida para enviar o arquivo.";
    const char* bad_name = "Nome ou tipo do arquivo inválido.";
    const std::vector<Case> cases = {
        {"", "a.txt", "text/plain", bad_collection},    {"a.b", "a.txt", "text/plain", bad_collection},
        {"a/b", "a.txt", "text/plain", bad_collection}, {"ação", "a.txt", "text/plain", bad_collection},
        {"docs", " \t ", "text/plain", bad_name},       {"docs", "a.txt", "text/plain\r\nX-Injected: 1", bad_name},
        {"docs", "a.txt", "text/plain\n", bad_name},    {"..", "   ", "text/plain", bad_collection},
        {"Docs_2-x", "a\r\nb.txt", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.collection + " / " + c.filename);
        auto before = backend.requests().size();
        auto r = to_collection(c.collection, c.filename, c.type, "x");
        if (!c.error) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(backend.files().back().part.filename, "a  b.txt");
            EXPECT_EQ(backend.files().back().part.content_type, "");
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(backend.requests().size(), before);
    }
}

TEST_F(Files, CollectionUploadChecksTheReturnedId) {
    struct Case {
        std::string body;
        std::optional<std::string> id;  // none: the error below
        std::string error_start;
    };
    const std::string bad_id = "O servidor não retornou um identificador de arquivo válido.";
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
        auto r = to_collection("docs", "a.txt", std::nullopt, "x");
        if (c.id) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ((*r)["file_id"], *c.id);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
        if (c.error_start == "Parse failed: ") {
            EXPECT_TRUE(r.error().ends_with(" \u2014 body: " + c.body)) << r.error();
        }
    }
}

TEST_F(Files, UploadFailuresFromTheBackEnd) {
    backend.answer("POST", "/docs/gridfs", 404, "not found");
    auto missing = to_collection("docs", "a.txt", std::nullopt, "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "404 \u2014 not found");

    backend.require_token("tok-other");
    client.clear_token();
    auto r = to_entity();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("401 \u2014 ")) << r.error();
    EXPECT_FALSE(last().has_header("authorization"));
}

TEST_F(Files, UploadTimeLimit) {
    limits.upload = 300ms;  // real time
    backend.route("POST", "/docs/gridfs",
                  [](const test::BackendCall&, test::FakeResponder& res) { res.wait_for_disconnect(5s); });
    auto r = to_collection("docs", "a.txt", std::nullopt, "x");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Request failed: ")) << r.error();
}

// ------------------------------------------------------------ entity upload and delete

TEST_F(Files, EntityUploadEncodesItsPathAndKeepsFieldOrder) {
    ::testing::internal::CaptureStderr();
    auto r = upload_file_to_entity("cards", "d/1", "a b?#", "  ", std::nullopt, bytes_of("abc"), client, limits);
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(last().target, "/cards/d%2F1/gridfs/a%20b%3F%23");
    EXPECT_EQ(r->dump(), R"({"key":"a b?#","file_id":")" + backend.files()[0].file_id + R"(","ok":true})");
    EXPECT_NE(log.find("[upload_file_to_entity] POST /cards/d/1/gridfs/a b?# (  , 3b)"), std::string::npos) << log;
    EXPECT_NE(log.find("[upload_file_to_entity] ok key=a b?# file_id="), std::string::npos) << log;
}

TEST_F(Files, EntityUploadAnswers) {
    struct Case {
        std::string body;
        std::string error_start;  // "": success
    };
    const std::vector<Case> cases = {
        {R"({"ok":true,"file_id":"f","key":"k"})", ""},
        {R"(["k","f",true])", ""},
        {R"({"key":"k","file_id":"f","ok":false})", "O servidor não confirmou o envio do arquivo."},
        {R"({"key":"k","file_id":"f"})", "Parse failed: "},
        {R"({"key":"k","file_id":"f","ok":"yes"})", "Parse failed: "},
        {"[1]", "Parse failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        backend.answer("POST", "/cards/d1/gridfs/anexo", 200, c.body);
        auto r = to_entity();
        if (c.error_start.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->dump(), R"({"key":"k","file_id":"f","ok":true})");
        } else {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
        }
    }
}

TEST_F(Files, EntityUploadRefusesALineBreakInTheType) {
    auto r = to_entity("text/plain\r\nX-Injected: 1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Nome ou tipo do arquivo inválido.");
    EXPECT_TRUE(backend.requests().empty());
}

TEST_F(Files, DeleteRemovesWhatWasUploaded) {
    ASSERT_TRUE(to_entity());
    ::testing::internal::CaptureStderr();
    auto r = delete_file_from_entity("cards", "d1", "anexo", client, limits);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(last().method, "DELETE");
    EXPECT_TRUE(last().body.empty());
    EXPECT_FALSE(last().has_header("content-type"));
    EXPECT_EQ(last().header("authorization"), "Bearer tok-user");
    EXPECT_TRUE(backend.files().empty());

    auto again = delete_file_from_entity("cards", "d1", "anexo", client, limits);
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().starts_with("404 \u2014 ")) << again.error();
    EXPECT_NE(log.find("[delete_file_from_entity] DELETE " + backend.base_url() + "/cards/d1/gridfs/anexo"),
              std::string::npos);
    EXPECT_NE(log.find("[delete_file_from_entity] response status=204 body="), std::string::npos) << log;
    EXPECT_EQ(log.find("tok-user"), std::string::npos);
}

TEST_F(Files, DeleteLogCutsLongBodies) {
    backend.answer("DELETE", "/cards/d1/gridfs/k", 500, std::string(5000, 'e'));
    ::testing::internal::CaptureStderr();
    auto r = delete_file_from_entity("cards", "d1", "k", client, limits);
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "500 \u2014 " + std::string(5000, 'e'));  // the error keeps the whole body
    EXPECT_NE(log.find("[truncado]"), std::string::npos);
    EXPECT_LT(log.size(), 3000u);
}

// ------------------------------------------------------------ downloads

TEST_F(Files, FetchResolvesPathsUnderTheBaseUrl) {
    backend.serve_file("/files/a.bin", std::string("\x00\x01\xff", 3));
    for (const char* base_tail : {"", "/", "///"}) {
        client.set_base_url(backend.base_url() + base_tail);
        for (const char* url : {"/files/a.bin", "files/a.bin"}) {
            SCOPED_TRACE(std::string(base_tail) + " " + url);
            auto r = fetch_file_bytes(url, client, limits);
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, nlohmann::ordered_json::binary({0, 1, 255}));
            EXPECT_EQ(last().target, "/files/a.bin");
            EXPECT_EQ(last().header("authorization"), "Bearer tok-user");
        }
    }
}

TEST_F(Files, TokenGoesOnlyToTheBackEndsOrigin) {
    test::KeloBackendFake other;
    other.serve_file("/f", "other");
    backend.serve_file("/f", "own");
    backend.answer("GET", "/jump", 302, "", {{"Location", other.base_url() + "/f"}});

    auto own = fetch_api_bytes(client, backend.base_url() + "/f", limits);
    ASSERT_TRUE(own) << own.error();
    EXPECT_EQ(*own, "own");
    EXPECT_EQ(last().header("authorization"), "Bearer tok-user");

    auto foreign = fetch_api_bytes(client, other.base_url() + "/f", limits);
    ASSERT_TRUE(foreign) << foreign.error();
    EXPECT_EQ(*foreign, "other");
    EXPECT_FALSE(other.requests().back().has_header("authorization"));

    auto redirected = fetch_api_bytes(client, "/jump", limits);
    ASSERT_TRUE(redirected) << redirected.error();
    EXPECT_EQ(*redirected, "other");
    ASSERT_EQ(other.requests().size(), 2u);
    EXPECT_FALSE(other.requests().back().has_header("authorization"));

    client.clear_token();
    ASSERT_TRUE(fetch_api_bytes(client, "/f", limits));
    EXPECT_FALSE(last().has_header("authorization"));
}

TEST_F(Files, FetchRefusesOtherSchemesAndPlainHttpElsewhere) {
    for (const char* url : {"http://example.com/f", "http://10.1.2.3/f", "ftp://example.com/f", "file:///etc/passwd",
                            "HTTPS://example.com/f", "javascript:alert(1)"}) {
        SCOPED_TRACE(url);
        auto r = fetch_file_bytes(url, client, limits);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), kInsecureFileUrl);
    }
    EXPECT_TRUE(backend.requests().empty());
}

TEST_F(Files, FetchFailures) {
    backend.answer("GET", "/missing", 404, "não existe");
    auto missing = fetch_file_bytes("/missing", client, limits);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "404 \u2014 não existe");

    backend.answer("GET", "/empty", 200, "");
    auto empty = fetch_file_bytes("/empty", client, limits);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, nlohmann::ordered_json::binary({}));

    backend.route("GET", "/broken", [](const test::BackendCall&, test::FakeResponder& res) {
        res.send(200, "", {{"Content-Length", "100"}});
        res.abort();
    });
    auto broken = fetch_file_bytes("/broken", client, limits);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("Read failed: ")) << broken.error();

    limits.download = 300ms;  // real time
    backend.route("GET", "/silent",
                  [](const test::BackendCall&, test::FakeResponder& res) { res.wait_for_disconnect(5s); });
    ::testing::internal::CaptureStderr();
    auto silent = fetch_file_bytes("/silent?token=hush", client, limits);
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(silent);
    EXPECT_TRUE(silent.error().starts_with("Request failed: ")) << silent.error();
    EXPECT_NE(log.find("[fetch_api_bytes] FAIL " + backend.base_url() + "/silent \u2192 "), std::string::npos) << log;
    EXPECT_EQ(log.find("hush"), std::string::npos) << log;
}

class RememberingDialogs : public fw::Dialogs {
public:
    std::vector<fs::path> open(const fw::OpenOptions&) override { return {}; }
    bool message(const fw::MessageOptions&) override { return true; }

protected:
    std::optional<fs::path> run_save(const fw::SaveOptions&) override { return std::nullopt; }
};

class Downloads : public Files {
protected:
    Downloads() {
        char tmpl[] = "/tmp/kelo-download-XXXXXX";
        dir = ::mkdtemp(tmpl);
        dialogs = std::make_shared<RememberingDialogs>();
        fw::AppServices services;
        services.data_dir = dir;
        services.dialogs = dialogs;
        app = std::make_unique<fw::App>(services);
        backend.serve_file("/files/report.pdf", "%PDF-novo");
    }
    ~Downloads() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {})); }

    fs::path dir;
    std::shared_ptr<RememberingDialogs> dialogs;
    std::unique_ptr<fw::App> app;
};

TEST_F(Downloads, WritesOnlyWhereTheUserChoseToSave) {
    fs::path target = dir / "report.pdf";
    auto refused = download_file_to_path("/files/report.pdf", target.string(), client, *app, limits);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kPathNotChosen);
    EXPECT_TRUE(backend.requests().empty());
    EXPECT_FALSE(fs::exists(target));

    dialogs->remember_save_path(target);
    { std::ofstream(target) << "old content that is longer"; }
    auto r = download_file_to_path("/files/report.pdf", target.string(), client, *app, limits);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, 9);
    EXPECT_EQ(read(target), "%PDF-novo");
    EXPECT_EQ(entries(), 1u);                   // no temporary file left beside it
    EXPECT_TRUE(app->downloaded_file(target));  // the page may now show it in the file manager

    fw::AppServices none;
    none.data_dir = dir;
    fw::App without_dialogs(none);
    EXPECT_FALSE(download_file_to_path("/files/report.pdf", target.string(), client, without_dialogs, limits));
}

TEST_F(Downloads, AFailedDownloadKeepsTheOldFile) {
    fs::path target = dir / "keep.txt";
    dialogs->remember_save_path(target);
    { std::ofstream(target) << "precious"; }
    backend.route("GET", "/cut", [](const test::BackendCall&, test::FakeResponder& res) {
        res.begin_stream(200, {{"Content-Length", "100"}});
        res.write("partial");
        res.abort();
    });
    for (const char* url : {"/cut", "/nothing-here"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(download_file_to_path(url, target.string(), client, *app, limits));
        EXPECT_FALSE(app->downloaded_file(target));
        EXPECT_EQ(read(target), "precious");
        EXPECT_EQ(entries(), 1u);
    }
}

TEST_F(Downloads, EmptyFileAndMissingFolder) {
    backend.answer("GET", "/empty", 200, "");
    fs::path empty = dir / "empty.bin";
    dialogs->remember_save_path(empty);
    auto r = download_file_to_path("/empty", empty.string(), client, *app, limits);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, 0);
    EXPECT_TRUE(fs::exists(empty));
    EXPECT_EQ(fs::file_size(empty), 0u);

    fs::path nowhere = dir / "no-such-folder" / "x.pdf";
    dialogs->remember_save_path(nowhere);
    auto w = download_file_to_path("/files/report.pdf", nowhere.string(), client, *app, limits);
    ASSERT_FALSE(w);
    EXPECT_TRUE(w.error().starts_with("Write failed: ")) << w.error();
    EXPECT_FALSE(fs::exists(dir / "no-such-folder"));
}

}  // namespace
}  // namespace kelo::commands
