// install_app_update against a loopback https update server, with packages
// signed at test time by minisign with a throw-away key.
#include "commands/updater.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "fakes/http_server.h"
#include "fakes/scoped_env.h"
#include "framework/minisign.h"
#include "framework/updater.h"
#include "text/base64.h"

namespace kelo {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes exact for comparing packages. A file that cannot be opened reads as
// an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// True only for exit status 0. Input comes from /dev/null, so a tool that asks a question gets end
// of file instead of blocking the test.
bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1 </dev/null").c_str()) == 0; }

// A folder with two minisign key pairs ("good" is the configured one).
class UpdaterTest : public ::testing::Test {
protected:
    // Runs once for the suite, since the key pairs can be shared. If minisign is missing, dir_
    // stays null, which is how SetUp knows to skip each test.
    static void SetUpTestSuite() {
        if (std::system("command -v minisign >/dev/null 2>&1") != 0) return;
        // The process id keeps test processes running at the same time out of each other's
        // folders.
        dir_ = new fs::path(fs::temp_directory_path() / ("kelo-updater-" + std::to_string(::getpid())));
        fs::create_directories(*dir_);
        for (const char* name : {"good", "other"}) {
            std::string base = (*dir_ / name).string();
            // -W makes a key without a password, so signing later needs no prompt; -f overwrites
            // files left by an earlier run with the same process id.
            ASSERT_TRUE(run("minisign -G -W -f -p " + base + ".pub -s " + base + ".key"));
        }
    }
    static void TearDownTestSuite() {
        if (dir_) fs::remove_all(*dir_);
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override {
        if (!dir_) GTEST_SKIP() << "minisign is not installed";
        // The client has to accept the test server's own certificate, or each https request would
        // fail before reaching the case under test.
        env_.set("CURL_CA_BUNDLE", server_.ca_file());
        // One folder per test, named after it, so the leftovers of one test cannot affect
        // another's directory check.
        install_dir_ = *dir_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(install_dir_);
        target_ = install_dir_ / "kelo-client";
        write_file(target_, "old executable");
        ::chmod(target_.c_str(), 0755);

        ctx_.version_text = "0.3.87";
        ctx_.version = *fw::parse_semver(ctx_.version_text);
        ctx_.updater.endpoints = {server_.base_url() + "/downloads/update.json"};
        // The configured key is the whole .pub file in base64, comment line included, not just the
        // key line.
        ctx_.updater.pubkey = text::base64_encode(read_file(*dir_ / "good.pub"));
    }

    // A package signed by `key` whose trusted comment names `signed_version`.
    std::string signed_package(const std::string& bytes, const std::string& signed_version,
                               const std::string& key = "good") {
        // The serial number gives each package its own name when a test signs several. The "pkg-"
        // prefix is what expect_only_target_left uses to pass over these files.
        fs::path pkg = install_dir_ / ("pkg-" + std::to_string(++serial_));
        write_file(pkg, bytes);
        // The -t text is the trusted comment, which the signature covers, so the version in it
        // cannot be changed without signing again. An empty signed_version leaves just "version:".
        // EXPECT is used because ASSERT needs a function returning void.
        EXPECT_TRUE(run("minisign -S -s " + (*dir_ / (key + ".key")).string() + " -m " + pkg.string() +
                        " -t 'version:" + signed_version + "' -x " + pkg.string() + ".minisig"));
        return text::base64_encode(read_file(pkg.string() + ".minisig"));
    }

    // The signature is taken as given and not checked against the package, so tests can publish
    // pairs that do not match. url_base changes only the package address; the manifest is still
    // served from the https server.
    void publish(const std::string& version, const std::string& package, const std::string& signature,
                 const std::string& url_base = {}) {
        std::lock_guard lk(mu_);
        files_["/pkg"] = package;
        nlohmann::json manifest = {
            {"version", version},
            {"notes", "Correções e melhorias."},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms",
             {{"linux-x86_64",
               {{"url", (url_base.empty() ? server_.base_url() : url_base) + "/pkg"}, {"signature", signature}}}}}};
        files_["/downloads/update.json"] = manifest.dump();
    }

    // Runs the command, returning its result and what it wrote to standard error.
    std::pair<Result<void>, std::string> install() {
        ::testing::internal::CaptureStderr();
        // The result is stored before the capture is read, so the text holds all that the command
        // wrote up to its return.
        auto r = commands::install_app_update(&ctx_, target_);
        return {r, ::testing::internal::GetCapturedStderr()};
    }

    // Only the target is left in its folder: no partial download remains.
    void expect_only_target_left() {
        for (const auto& e : fs::directory_iterator(install_dir_)) {
            auto name = e.path().filename().string();
            EXPECT_TRUE(name == "kelo-client" || name.starts_with("pkg-")) << name;
        }
    }

    static fs::path* dir_;
    test::ScopedEnv env_;
    std::mutex mu_;
    std::map<std::string, std::string> files_;
    // Declared after mu_ and files_, which its handler uses, so it is destroyed before them and
    // cannot answer a request with members that are already gone.
    test::FakeHttpServer server_{[this](const test::FakeRequest& req, test::FakeResponder& out) {
                                     std::lock_guard lk(mu_);
                                     auto it = files_.find(req.path);
                                     if (it == files_.end()) return out.send(404, "não encontrado");
                                     out.send(200, it->second);
                                 },
                                 test::FakeServerOptions{.tls = true}};
    fs::path install_dir_, target_;
    fw::AppContext ctx_;
    int serial_ = 0;
};

fs::path* UpdaterTest::dir_ = nullptr;

TEST_F(UpdaterTest, SameVersionIsNoUpdateAndWritesNothing) {
    // The package is properly signed, so the equal version alone is the reason for refusing. The
    // empty standard error shows that the download was not even announced.
    publish("0.3.87", "x", signed_package("x", "0.3.87"));
    auto [r, err] = install();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Nenhuma atualização disponível.");
    EXPECT_EQ(err, "");
    EXPECT_EQ(read_file(target_), "old executable");
}

TEST_F(UpdaterTest, ValidUpdateReplacesTheExecutable) {
    // The literal is split after \x7f because a hex escape takes in every hex digit that follows,
    // and the E of ELF is one. The filler makes the body over 300,000 bytes.
    std::string package =
        "novo executável \x7f"
        "ELF " +
        std::string(300000, 'k');
    publish("0.4.0", package, signed_package(package, "0.4.0"));
    auto [r, err] = install();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(target_), package);
    struct stat st {};
    ASSERT_EQ(::stat(target_.c_str(), &st), 0);
    // The mask drops the file type bits. The installed file must have the old one's 0755, or it
    // could not be started.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_NE(err.find("[install_app_update] baixando 0.3.87 → 0.4.0\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[install_app_update] instalado\n"), std::string::npos) << err;
    expect_only_target_left();
}

TEST_F(UpdaterTest, PackagesThatDoNotVerifyReplaceNothing) {
    std::string package = "pacote legítimo";
    // In the third case the signature is genuine and fits the bytes, but its comment says 0.3.1
    // while the manifest announces 0.4.0, so an old package cannot pass as a new one. In the last,
    // the base64 is valid but the text within is no signature.
    struct Case {
        const char* what;
        std::string bytes_served;
        std::string signature;
        const char* reason;
    } cases[] = {
        {"tampered package", package + " alterado", signed_package(package, "0.4.0"), "não confere"},
        {"signed by another key", package, signed_package(package, "0.4.0", "other"), "outra chave"},
        {"old signed package offered as new", package, signed_package(package, "0.3.1"), "(0.3.1) não é a anunciada"},
        {"no version in the signed comment", package, signed_package(package, ""), "versão assinada"},
        {"malformed signature", package, text::base64_encode("untrusted comment: x\nabc\n"), "malformada"},
    };
    for (const auto& c : cases) {
        publish("0.4.0", c.bytes_served, c.signature);
        auto [r, err] = install();
        ASSERT_FALSE(r) << c.what;
        EXPECT_TRUE(r.error().starts_with("Falha ao baixar/instalar: ")) << c.what << ": " << r.error();
        // The prefix is common to all the cases; the reason shows that each was stopped by its own
        // check and not by some other failure.
        EXPECT_NE(r.error().find(c.reason), std::string::npos) << c.what << ": " << r.error();
        EXPECT_EQ(read_file(target_), "old executable") << c.what;
        expect_only_target_left();
    }
}

TEST_F(UpdaterTest, AnnouncedDownloadThatFailsKeepsTheOldExecutable) {
    std::string package = "pacote";
    publish("0.4.0", package, signed_package(package, "0.4.0"));
    {
        // The lock ends with this block, before install() runs, because the server's handler needs
        // the same mutex to answer.
        std::lock_guard lk(mu_);
        files_.erase("/pkg");  // the package itself answers 404
    }
    auto [r, err] = install();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Falha ao baixar/instalar: ")) << r.error();
    // The announcement proves that the manifest was accepted and that the failure came later, in
    // the download.
    EXPECT_NE(err.find("baixando 0.3.87 → 0.4.0"), std::string::npos);
    EXPECT_EQ(read_file(target_), "old executable");
    expect_only_target_left();
}

TEST_F(UpdaterTest, PlainHttpPackageIsRefused) {
    std::string package = "pacote";
    std::string http_base = "http://127.0.0.1:" + std::to_string(server_.port());
    // Version and signature are valid, so only the scheme of the package address differs from an
    // update that installs.
    publish("0.4.0", package, signed_package(package, "0.4.0"), http_base);
    auto [r, err] = install();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Falha ao baixar/instalar: ")) << r.error();
    EXPECT_EQ(read_file(target_), "old executable");
}

TEST_F(UpdaterTest, UnreachableOrUnusableUpdater) {
    // An https address where nothing answers is an acceptable setting, so the failure belongs to
    // the check. The http endpoint and the unreadable key below are refused as settings, with a
    // different message.
    ctx_.updater.endpoints = {"https://127.0.0.1:1/downloads/update.json"};
    auto [r, err] = install();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Falha ao checar atualização: ")) << r.error();

    ctx_.updater.endpoints = {"http://127.0.0.1:1/downloads/update.json"};
    auto plain = commands::install_app_update(&ctx_, target_);
    ASSERT_FALSE(plain);
    EXPECT_TRUE(plain.error().starts_with("Updater indisponível: ")) << plain.error();

    // The working endpoint is put back so that the key is the only thing wrong.
    ctx_.updater.endpoints = {server_.base_url() + "/downloads/update.json"};
    ctx_.updater.pubkey = "não é uma chave";
    auto nokey = commands::install_app_update(&ctx_, target_);
    ASSERT_FALSE(nokey);
    EXPECT_TRUE(nokey.error().starts_with("Updater indisponível: ")) << nokey.error();
    EXPECT_EQ(read_file(target_), "old executable");
}

TEST_F(UpdaterTest, KeyTextFormsAllRead) {
    std::string file = read_file(*dir_ / "good.pub");
    // A .pub file is a comment line followed by the key line. These two steps cut out the key line
    // without its line break, for the third accepted form.
    std::string line = file.substr(file.find('\n') + 1);
    line = line.substr(0, line.find('\n'));
    auto a = fw::parse_minisign_key(file);
    auto b = fw::parse_minisign_key(text::base64_encode(file));
    auto c = fw::parse_minisign_key(line);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->public_key, b->public_key);
    EXPECT_EQ(a->public_key, c->public_key);
    EXPECT_EQ(a->key_id, c->key_id);
    EXPECT_FALSE(fw::parse_minisign_key(""));
    // "AAAA" is valid base64 but decodes to three bytes, too few for a key id and a public key.
    EXPECT_FALSE(fw::parse_minisign_key("untrusted comment: x\nAAAA\n"));
}

}  // namespace
}  // namespace kelo
