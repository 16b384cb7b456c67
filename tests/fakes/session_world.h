#pragma once
// A headless application for the session operations and commands: a temporary data folder
// with its settings stores, a credential store of the test's choice, the
// managed REST client and DualState, and the fake back end with the
// standard accounts of SessionBackend.
#include <stdlib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "api/rest_client.h"
#include "fakes/kelo_backend.h"
#include "fakes/kelo_backend_session.h"
#include "framework/app.h"
#include "json/json.h"
#include "platform/credential_store.h"
#include "platform/settings_store.h"
#include "session/dual_state.h"
#include "session/primary.h"
#include "session/store.h"

namespace kelo::test {

class SessionWorld {
public:
    explicit SessionWorld(std::shared_ptr<platform::CredentialStore> creds = platform::make_memory_credential_store())
        : creds_(std::move(creds)) {
        char tmpl[] = "/tmp/kelo-session-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        dir_ = root_ / "com.kelo.client";
        std::filesystem::create_directories(dir_);
        fake.add_standard_world();
        client_ = std::make_shared<api::RestClient>(backend.base_url());
        dual_ = std::make_shared<session::DualState>();
        start_app();
    }
    ~SessionWorld() {
        app_.reset();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    fw::App& app() { return *app_; }
    api::RestClient& client() { return *client_; }
    session::DualState& dual() { return *dual_; }
    platform::CredentialStore& creds() { return *creds_; }

    // A new process on the same data folder and credential store: fresh
    // client and DualState, then the start-up restore.
    void restart() {
        app_.reset();
        client_ = std::make_shared<api::RestClient>(backend.base_url());
        dual_ = std::make_shared<session::DualState>();
        start_app();
        auto r = session::restore_session(*app_);
        ASSERT_TRUE(r) << r.error();
    }

    std::filesystem::path file() const { return dir_ / "session.json"; }
    nlohmann::json on_disk() const {
        std::ifstream in(file());
        std::stringstream ss;
        ss << in.rdbuf();
        return nlohmann::json::parse(ss.str(), nullptr, false);
    }
    std::string raw_file() const {
        std::ifstream in(file());
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Writes session.json before any command opens it.
    void write_file(const std::string& text) { std::ofstream(file()) << text; }

    Result<nlohmann::ordered_json> login(const std::string& user, const std::string& password, const std::string& db) {
        auto r = session::sign_in(user, password, db, client(), dual(), app());
        if (!r) return fail(session::session_error_text(r.error()));
        return kelo::json::to_ordered(*r);
    }
    Result<nlohmann::ordered_json> login_bia() { return login("bia", "segredo-bia", "acme_db"); }
    Result<nlohmann::ordered_json> login_ana() { return login("ana", "segredo-ana", "acme_db"); }

    // What the fake says the client's current token stands for.
    std::optional<FakeGrant> acting_as() {
        auto t = client().token();
        return t ? fake.grant(*t) : std::nullopt;
    }

    KeloBackendFake backend;
    SessionBackend fake{backend};

private:
    void start_app() {
        fw::AppServices s;
        s.data_dir = dir_;
        s.credentials = creds_;
        platform::SettingsStores::Options opts;
        opts.autosave = std::nullopt;
        s.stores = std::make_shared<platform::SettingsStores>(dir_, opts);
        app_ = std::make_unique<fw::App>(std::move(s));
        app_->manage(client_);
        app_->manage(dual_);
    }

    std::filesystem::path root_;
    std::filesystem::path dir_;
    std::shared_ptr<platform::CredentialStore> creds_;
    std::shared_ptr<api::RestClient> client_;
    std::shared_ptr<session::DualState> dual_;
    std::unique_ptr<fw::App> app_;
};

// Standard error written while it lives.
class StderrCapture {
public:
    StderrCapture() { ::testing::internal::CaptureStderr(); }
    ~StderrCapture() {
        if (!taken_) ::testing::internal::GetCapturedStderr();
    }
    std::string take() {
        taken_ = true;
        return ::testing::internal::GetCapturedStderr();
    }

private:
    bool taken_ = false;
};

}  // namespace kelo::test
