#include "fakes/test_app.h"

#include <stdlib.h>
#include <unistd.h>

#include "platform/credential_store.h"
#include "platform/opener.h"
#include "platform/settings_store.h"

namespace kelo::test {

TestApp::TestApp() {
    char tmpl[] = "/tmp/kelo-test-XXXXXX";
    root_ = mkdtemp(tmpl);
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
    dir_ = root_ / "com.kelo.client";
    std::filesystem::create_directories(dir_);
    start();
}

TestApp::TestApp(std::filesystem::path data_dir) : dir_(std::move(data_dir)) { start(); }

void TestApp::start() {
    fw::AppServices s;
    s.data_dir = dir_;
    s.credentials = platform::make_memory_credential_store();
    platform::SettingsStores::Options opts;
    opts.autosave = std::nullopt;
    s.stores = std::make_shared<platform::SettingsStores>(dir_, opts);
    opener_ = std::make_shared<platform::RecordingOpener>();
    s.opener = opener_;
    app_ = std::make_unique<fw::App>(std::move(s));
    sink_ = std::make_shared<RecordingSink>();
    app_->set_event_sink(sink_);
}

TestApp::~TestApp() {
    app_.reset();
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
}

std::vector<std::string> TestApp::opened_urls() { return opener_->urls(); }
std::vector<std::string> TestApp::revealed_paths() { return opener_->revealed(); }

}  // namespace kelo::test
