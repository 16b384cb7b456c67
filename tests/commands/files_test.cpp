/*
 * Runs the file commands over HTTP against a fake back end: multipart uploads to a collection or
 * an entity, deletion from an entity, and downloads to memory or disk. Files joins the fake, a
 * client with a token and the time limits; a test calls a command, then compares its answer with
 * the request the fake recorded. Downloads adds a temporary folder and an App whose dialogs
 * remember save paths, because a download is written only to a remembered path. Routes, limits and
 * remembered paths must be set before the call that depends on them.
 */
#include <stdlib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "api/multipart.h"
#include "api/rest_client.h"
#include "commands/api_explorer.h"
#include "fakes/kelo_backend.h"
#include "fakes/page_answer.h"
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

    // Needs at least one recorded request, since back() on an empty list is undefined.
    test::FakeRequest last() { return backend.requests().back(); }

    // An empty `type` leaves the content type to the command, which then sends
    // application/octet-stream.
    Result<nlohmann::ordered_json> to_collection(const std::string& collection, const std::string& filename,
                                                 std::optional<std::string> type, std::string_view content) {
        return kelo::test::page_answer(
            upload_file_to_collection(collection, filename, type, bytes_of(content), client, limits));
    }
    // Uploads to the fixed entity cards/d1 under the key "anexo", the same place the deletion test
    // removes from.
    Result<nlohmann::ordered_json> to_entity(std::optional<std::string> type = "text/plain",
                                             const std::string& filename = "nota.txt") {
        return kelo::test::page_answer(
            upload_file_to_entity("cards", "d1", "anexo", filename, type, bytes_of("conteúdo"), client, limits));
    }

    // Declared before client, whose constructor argument is this server's address.
    test::KeloBackendFake backend;
    api::RestClient client;
    ApiLimits limits;
};

// ------------------------------------------------------------ collection upload

TEST_F(Files, CollectionUploadSendsTheMultipartBody) {
    // Holds each byte value from 0 to 255, including NUL, line breaks and sequences that are not
    // valid UTF-8, so any handling of the content as text would show.
    std::string content;
    for (int i = 0; i < 256; ++i) content.push_back(static_cast<char>(i));
    // Two trailing slashes on the base address must not reach the request: the target below still
    // starts with a single one.
    client.set_base_url(backend.base_url() + "//");
    auto r = to_collection("kanban-cards", "relatório \"final\".pdf", "application/pdf", content);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(backend.files().size(), 1u);
    EXPECT_EQ(r->dump(), json({{"file_id", backend.files()[0].file_id}}).dump());

    auto req = last();
    EXPECT_EQ(req.target, "/kanban-cards/gridfs");
    // The boundary is spelled out here instead of taken from kUploadBoundary, so a change to the
    // constant fails this line.
    EXPECT_EQ(req.header("content-type"), "multipart/form-data; boundary=----KeloClientBoundary7MA4YWxkTrZu0gW");
    EXPECT_EQ(req.header("content-length"), std::to_string(req.body.size()));
    EXPECT_EQ(req.header("authorization"), "Bearer tok-user");
    EXPECT_FALSE(req.has_header("accept-language"));
    EXPECT_EQ(req.body, api::build_multipart_body(api::kUploadBoundary, "relatório \"final\".pdf", "application/pdf",
                                                  bytes_of(content)));
    const auto part = backend.files()[0].part;
    // A bare quote would end the quoted file name in the part's header, so each one travels as
    // %22; the accented letters stay as they are.
    EXPECT_EQ(part.filename, "relatório %22final%22.pdf");
    EXPECT_EQ(part.content, content);
}

TEST_F(Files, ContentHoldingTheBoundaryArrivesWhole) {
    // The content contains a complete closing delimiter. In a body framed by this same boundary
    // the receiver would stop after "a", so the upload has to keep the framing distinct from the
    // content.
    std::string content = "a\r\n--" + std::string(api::kUploadBoundary) + "--\r\nb";
    ASSERT_TRUE(to_collection("docs", "x.bin", std::nullopt, content));
    ASSERT_EQ(backend.files().size(), 1u);
    EXPECT_EQ(backend.files()[0].part.content, content);
    EXPECT_EQ(backend.files()[0].part.content_type, "application/octet-stream");
}

TEST_F(Files, UploadFailuresFromTheBackEnd) {
    backend.answer("POST", "/docs/gridfs", 404, "not found");
    auto missing = to_collection("docs", "a.txt", std::nullopt, "x");
    ASSERT_FALSE(missing);
    // A refusal becomes the status, a dash and the body the back end sent.
    EXPECT_EQ(missing.error(), "404 \u2014 not found");

    backend.require_token("tok-other");
    // Without a token the request still goes out, just with no authorization header, and the 401
    // comes from the back end. Its wording belongs to the fake, so only the start is checked.
    client.clear_token();
    auto r = to_entity();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("401 \u2014 ")) << r.error();
    EXPECT_FALSE(last().has_header("authorization"));
}

TEST_F(Files, UploadTimeLimit) {
    // Far below the 5 s for which the route stays silent, so it is the limit that ends the call.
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
    // The id and key hold characters with a meaning in URLs. Encoded, "d/1" becomes d%2F1 and
    // stays one path segment, and "a b?#" becomes a%20b%3F%23 instead of opening a query and a
    // fragment.
    auto r = kelo::test::page_answer(
        upload_file_to_entity("cards", "d/1", "a b?#", "  ", std::nullopt, bytes_of("abc"), client, limits));
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(last().target, "/cards/d%2F1/gridfs/a%20b%3F%23");
    // Compared as text, which fixes the order key, file_id, ok; the key comes back unencoded.
    EXPECT_EQ(r->dump(), R"({"key":"a b?#","file_id":")" + backend.files()[0].file_id + R"(","ok":true})");
    // The log shows the path before encoding, the file name of two spaces as given, and the size:
    // "abc" is 3b.
    EXPECT_NE(log.find("[upload_file_to_entity] POST /cards/d/1/gridfs/a b?# (  , 3b)"), std::string::npos) << log;
    EXPECT_NE(log.find("[upload_file_to_entity] ok key=a b?# file_id="), std::string::npos) << log;
}

TEST_F(Files, DeleteRemovesWhatWasUploaded) {
    ASSERT_TRUE(to_entity());
    ::testing::internal::CaptureStderr();
    auto r = kelo::test::page_answer(delete_file_from_entity("cards", "d1", "anexo", client, limits));
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(last().method, "DELETE");
    EXPECT_TRUE(last().body.empty());
    EXPECT_FALSE(last().has_header("content-type"));
    EXPECT_EQ(last().header("authorization"), "Bearer tok-user");
    EXPECT_TRUE(backend.files().empty());

    // The first call removed the file, so repeating it is an error and not a silent success.
    auto again = kelo::test::page_answer(delete_file_from_entity("cards", "d1", "anexo", client, limits));
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().starts_with("404 \u2014 ")) << again.error();
    EXPECT_NE(log.find("[delete_file_from_entity] DELETE " + backend.base_url() + "/cards/d1/gridfs/anexo"),
              std::string::npos);
    EXPECT_NE(log.find("[delete_file_from_entity] response status=204 body="), std::string::npos) << log;
    // Both requests carried the token in their header, yet the log must not contain it.
    EXPECT_EQ(log.find("tok-user"), std::string::npos);
}

TEST_F(Files, DeleteLogCutsLongBodies) {
    backend.answer("DELETE", "/cards/d1/gridfs/k", 500, std::string(5000, 'e'));
    ::testing::internal::CaptureStderr();
    auto r = kelo::test::page_answer(delete_file_from_entity("cards", "d1", "k", client, limits));
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "500 \u2014 " + std::string(5000, 'e'));  // the error keeps the whole body
    EXPECT_NE(log.find("[truncado]"), std::string::npos);
    // The body alone has 5000 characters, so a log under 3000 proves that it was cut and not
    // merely marked.
    EXPECT_LT(log.size(), 3000u);
}

// ------------------------------------------------------------ downloads

TEST_F(Files, FetchFailures) {
    backend.answer("GET", "/missing", 404, "não existe");
    auto missing = fetch_file_bytes("/missing", client, limits);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "404 \u2014 não existe");

    backend.answer("GET", "/empty", 200, "");
    auto empty = fetch_file_bytes("/empty", client, limits);
    ASSERT_TRUE(empty);
    // An empty body with status 200 is a successful download of zero bytes.
    EXPECT_EQ(empty->data, std::vector<std::uint8_t>{});

    backend.route("GET", "/broken", [](const test::BackendCall&, test::FakeResponder& res) {
        // Promises 100 bytes and breaks off after the headers. An answer had begun, so the error
        // is "Read failed", unlike the silent route below, where none arrives and it is "Request
        // failed".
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
    // The query carries a secret value. The log line has to stop at the path, so "hush" may appear
    // nowhere in it.
    auto silent = fetch_file_bytes("/silent?token=hush", client, limits);
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(silent);
    EXPECT_TRUE(silent.error().starts_with("Request failed: ")) << silent.error();
    EXPECT_NE(log.find("[fetch_api_bytes] FAIL " + backend.base_url() + "/silent \u2192 "), std::string::npos) << log;
    EXPECT_EQ(log.find("hush"), std::string::npos) << log;
}

// Dialogs that open nothing on screen and choose no path. Tests call remember_save_path directly,
// which takes the place of a user picking a file in the save dialog.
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
        // A writable array, because mkdtemp replaces the X characters in place and returns the
        // same buffer.
        char tmpl[] = "/tmp/kelo-download-XXXXXX";
        dir = ::mkdtemp(tmpl);
        dialogs = std::make_shared<RememberingDialogs>();
        fw::AppServices services;
        services.data_dir = dir;
        // The App and the fixture share this object, so a path remembered by a test counts for the
        // App too.
        services.dialogs = dialogs;
        app = std::make_unique<fw::App>(services);
        backend.serve_file("/files/report.pdf", "%PDF-novo");
    }
    ~Downloads() override {
        // With an error code, a failed cleanup does not throw out of the destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Counts what lies directly in the folder, which is also the App's data folder, so a leftover
    // file from either use is noticed.
    std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {})); }

    fs::path dir;
    std::shared_ptr<RememberingDialogs> dialogs;
    std::unique_ptr<fw::App> app;
};

TEST_F(Downloads, WritesOnlyWhereTheUserChoseToSave) {
    fs::path target = dir / "report.pdf";
    auto refused =
        kelo::test::page_answer(download_file_to_path("/files/report.pdf", target.string(), client, *app, limits));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kPathNotChosen);
    // The path is checked before any network traffic: the back end has seen no request and no file
    // was created.
    EXPECT_TRUE(backend.requests().empty());
    EXPECT_FALSE(fs::exists(target));

    // From here on the path counts as chosen. The old file has 26 characters against the 9 of the
    // new one, so writing over it without truncating would leave a tail.
    dialogs->remember_save_path(target);
    { std::ofstream(target) << "old content that is longer"; }
    auto r = kelo::test::page_answer(download_file_to_path("/files/report.pdf", target.string(), client, *app, limits));
    ASSERT_TRUE(r) << r.error();
    // The answer is the number of bytes written, and "%PDF-novo" has 9.
    EXPECT_EQ(*r, 9);
    EXPECT_EQ(read(target), "%PDF-novo");
    EXPECT_EQ(entries(), 1u);                   // no temporary file left beside it
    EXPECT_TRUE(app->downloaded_file(target));  // the page may now show it in the file manager

    // An App with no dialogs has no record of chosen paths, so even the path accepted above is
    // refused.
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
        // Promises 100 bytes, delivers the 7 of "partial" and drops the connection, so the failure
        // comes after data has begun to arrive. The second address has no route and fails without
        // a file to send.
        res.begin_stream(200, {{"Content-Length", "100"}});
        res.write("partial");
        res.abort();
    });
    for (const char* url : {"/cut", "/nothing-here"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(download_file_to_path(url, target.string(), client, *app, limits));
        // After a failure the path must not count as downloaded, the old content stays whole and
        // no partial file remains beside it.
        EXPECT_FALSE(app->downloaded_file(target));
        EXPECT_EQ(read(target), "precious");
        EXPECT_EQ(entries(), 1u);
    }
}

TEST_F(Downloads, EmptyFileAndMissingFolder) {
    backend.answer("GET", "/empty", 200, "");
    fs::path empty = dir / "empty.bin";
    dialogs->remember_save_path(empty);
    auto r = kelo::test::page_answer(download_file_to_path("/empty", empty.string(), client, *app, limits));
    ASSERT_TRUE(r) << r.error();
    // Zero bytes is still a success, and the empty file has to exist.
    EXPECT_EQ(*r, 0);
    EXPECT_TRUE(fs::exists(empty));
    EXPECT_EQ(fs::file_size(empty), 0u);

    fs::path nowhere = dir / "no-such-folder" / "x.pdf";
    // The path is remembered, so the refusal for paths not chosen cannot be what stops it; the
    // missing parent folder makes the write fail, and the command must not create that folder.
    dialogs->remember_save_path(nowhere);
    auto w =
        kelo::test::page_answer(download_file_to_path("/files/report.pdf", nowhere.string(), client, *app, limits));
    ASSERT_FALSE(w);
    EXPECT_TRUE(w.error().starts_with("Write failed: ")) << w.error();
    EXPECT_FALSE(fs::exists(dir / "no-such-folder"));
}

}  // namespace
}  // namespace kelo::commands
