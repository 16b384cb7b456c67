// The checks around one calendar sync before its sources are reached: one
// sync at a time within the process and across processes, the situations
// with nothing to do, and the failures that end it early.
#include "calendar/sync_now.h"

#include <gtest/gtest.h>

#include "calendar/profile.h"
#include "fakes/temp_dir.h"
#include "platform/file_lock.h"

namespace kelo::calendar {
namespace {

using Json = nlohmann::json;

class SyncNow : public ::testing::Test {
protected:
    platform::SettingsStores stores() { return platform::SettingsStores(dir_.path(), {.autosave = std::nullopt}); }
    void sign_in() {
        test::write_text(dir_.path() / "session.json", Json{{"database", "acme"}, {"user_id", "u1"}}.dump());
    }
    void connect(CalProfile p) {
        auto s = stores();
        ASSERT_TRUE(write_cal_profile(s, "acme:u1", p));
    }
    Result<model::CalSyncReport> run(BackendAccess backend = {"http://127.0.0.1:1", "token", std::nullopt}) {
        auto s = stores();
        return sync_calendar_now(state_, s, *secrets_, backend, {"card-1"});
    }
    std::optional<CalProfile> stored() {
        auto s = stores();
        auto p = read_cal_profile(s, "acme:u1");
        return p ? *p : std::nullopt;
    }

    test::TempDir dir_;
    CalState state_{{.google_calendar_base = "http://127.0.0.1:1", .caldav_base = "http://127.0.0.1:1"}};
    std::shared_ptr<platform::CredentialStore> secrets_ = platform::make_memory_credential_store();
};

CalProfile google_profile(std::string calendar_id) {
    CalProfile p;
    p.email = "ana@gmail.com";
    p.calendar_id = std::move(calendar_id);
    p.calendar_name = "Kelo · Acme";
    p.map = {{"e1", {"g1", "k1", "r1"}}};
    return p;
}

TEST_F(SyncNow, NothingToDoAnswersTheEmptyReport) {
    const model::CalSyncReport empty;
    EXPECT_EQ(run().error(), "Entre numa empresa antes de conectar o Google Agenda.");
    sign_in();
    EXPECT_EQ(*run(), empty);  // not connected
    for (const char* id : {"", "ANA@gmail.com", "classroom102938@group.calendar.google.com"}) {
        connect(google_profile(id));
        EXPECT_EQ(*run(), empty) << id;
        EXPECT_EQ(stored()->last_error, "") << id;
    }
}

TEST_F(SyncNow, OneSyncAtATime) {
    sign_in();
    connect(google_profile("kelo@group.calendar.google.com"));
    const model::CalSyncReport empty;
    {
        std::lock_guard busy(state_.sync_lock);
        EXPECT_EQ(*run(), empty);
    }
    {
        // Another running instance (a second window on this data folder)
        // holds the sync lock: the user is told, not shown an empty report.
        auto other = platform::FileLock::acquire(dir_.path() / kSyncLockName, std::chrono::seconds(1));
        ASSERT_TRUE(other);
        auto skipped = run();
        ASSERT_FALSE(skipped);
        EXPECT_EQ(skipped.error(), "Outra janela do Kelo está sincronizando esta agenda. Tente de novo em instantes.");
        EXPECT_EQ(stored()->last_error, "");
    }
    EXPECT_NE(*run(), empty);  // both free: the sync runs (and fails for want of a token)
}

TEST_F(SyncNow, EarlyFailures) {
    sign_in();
    connect(google_profile("kelo@group.calendar.google.com"));
    EXPECT_EQ(run({"http://127.0.0.1:1", std::nullopt, std::nullopt}).error(),
              "Entre no Kelo de novo para sincronizar a agenda.");
    EXPECT_EQ(stored()->last_error, "");

    // No stored Google authorization: the report and the profile say so.
    const std::string missing = "A conexão com o Google Agenda não foi encontrada; conecte de novo.";
    auto report = run();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->errors, std::vector<std::string>{missing});
    EXPECT_EQ(report->synced_event_ids, std::vector<std::string>{"e1"});
    EXPECT_EQ(stored()->last_error, missing);
    EXPECT_EQ(stored()->map, google_profile("x").map);

    // The mail account's app password is gone.
    auto p = google_profile("kelo-acme");
    p.mode = "caldav";
    p.mail_account_id = "m1";
    connect(p);
    report = run();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->errors, std::vector<std::string>{"A senha de app da conta de e-mail não foi encontrada."});
}

}  // namespace
}  // namespace kelo::calendar
