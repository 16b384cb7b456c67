// Calendar profiles in calendar.json, the session identity they are keyed by,
// and the credentials a sync signs in with.
#include "calendar/profile.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <thread>

#include "mail/accounts/account_secrets.h"

namespace kelo::calendar {
namespace {

using Json = nlohmann::json;

class Profiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() / ("kelo-calprofile-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    void write(const char* name, const Json& doc) { std::ofstream(dir_ / name) << doc.dump(); }
    Json read() { return Json::parse(std::ifstream(dir_ / "calendar.json")); }
    platform::SettingsStores stores() { return platform::SettingsStores(dir_, {.autosave = std::nullopt}); }
    void sign_in() { write("session.json", {{"database", "acme"}, {"user_id", "u1"}}); }

    std::filesystem::path dir_;
};

CalProfile sample() {
    CalProfile p;
    p.email = "ana@gmail.com";
    p.calendar_id = "cal1";
    p.calendar_name = "Kelo";
    p.shown = {"other"};
    p.kelo_mark = "2024-05-01T00:00:00Z";
    p.map = {{"e2", {"g2", "k2", "r2"}}, {"e1", {"g1", "k1", "r1"}}};
    p.last_sync = "2024-05-01T10:00:00Z";
    return p;
}

TEST_F(Profiles, StoredFormsReadAndWrite) {
    const Json full = {{"email", "ana@gmail.com"},
                       {"calendar_id", "cal1"},
                       {"calendar_name", "Kelo"},
                       {"shown", {"other"}},
                       {"sync_token", nullptr},
                       {"kelo_mark", "2024-05-01T00:00:00Z"},
                       {"map",
                        {{"e1", {"g1", "k1", "r1"}},
                         {"e2", {{"google_id", "g2"}, {"kelo_updated", "k2"}, {"google_updated", "r2"}, {"x", 1}}}}},
                       {"last_sync", "2024-05-01T10:00:00Z"},
                       {"last_error", ""},
                       {"extra", true}};
    auto without = [&](const char* key) {
        Json j = full;
        j.erase(key);
        return j;
    };
    Json with_token = full;
    with_token["sync_token"] = "t1";
    with_token["mode"] = "caldav";
    with_token["mail_account_id"] = "m1";
    Json bad_entry = full;
    bad_entry["map"]["e1"] = {{"google_id", "g1"}, {"kelo_updated", "k1"}};
    const Json positional = {
        "ana@gmail.com",        "cal1", "Kelo", {"other"}, nullptr, "2024-05-01T00:00:00Z", full["map"],
        "2024-05-01T10:00:00Z", ""};
    Json too_long = positional;
    for (int i = 0; i < 3; ++i) too_long.push_back("");
    CalProfile caldav = sample();
    caldav.sync_token = "t1";
    caldav.mode = "caldav";
    caldav.mail_account_id = "m1";
    struct Case {
        const char* name;
        Json stored;
        std::optional<CalProfile> want;
    };
    const Case cases[] = {
        {"object, other keys skipped", full, sample()},
        {"no sync_token, mode or account", without("sync_token"), sample()},
        {"every field", with_token, caldav},
        {"array form", positional, sample()},
        {"array too long", too_long, std::nullopt},
        {"no last_error", without("last_error"), std::nullopt},
        {"map entry without google_updated", bad_entry, std::nullopt},
        {"not a record", "text", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("calendar.json", {{"acme:u1", c.stored}, {"other:u9", 7}});
        auto s = stores();
        auto got = read_cal_profile(s, "acme:u1");
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, c.want);
    }

    auto s = stores();
    ASSERT_TRUE(write_cal_profile(s, "acme:u1", sample()));
    Json on_disk = read();
    EXPECT_EQ(on_disk["other:u9"], 7);
    EXPECT_TRUE(on_disk["acme:u1"]["sync_token"].is_null());
    EXPECT_EQ(on_disk["acme:u1"].size(), 11u);
    EXPECT_EQ(on_disk["acme:u1"]["map"]["e1"],
              (Json{{"google_id", "g1"}, {"kelo_updated", "k1"}, {"google_updated", "r1"}, {"recurring", false}}));
    auto fresh = stores();
    EXPECT_EQ(*read_cal_profile(fresh, "acme:u1"), sample());
    ASSERT_TRUE(delete_cal_profile(s, "acme:u1"));
    EXPECT_FALSE(read().contains("acme:u1"));
}

TEST_F(Profiles, AnUnreadableProfileIsKeptBeforeAnotherIsWritten) {
    write("calendar.json", {{"acme:u1", {{"email", 5}}}, {"acme:u1:unreadable", "older"}});
    auto s = stores();
    ASSERT_TRUE(write_cal_profile(s, "acme:u1", sample()));
    ASSERT_TRUE(write_cal_profile(s, "acme:u1", sample()));  // readable now: nothing more is kept
    Json doc = read();
    EXPECT_EQ(doc["acme:u1:unreadable"], "older");
    EXPECT_EQ(doc["acme:u1:unreadable:2"], (Json{{"email", 5}}));
    EXPECT_EQ(doc.size(), 3u);
    EXPECT_EQ(*read_cal_profile(s, "acme:u1"), sample());
}

TEST_F(Profiles, RacingWritersOnOneKeyLoseNothing) {
    write("calendar.json", {{"acme:u1", Json(kelo::json::to_value(sample()))}});
    // Two store sets stand for two running instances; each has two writers.
    auto first = stores(), second = stores();
    constexpr int kEach = 10;
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&, w] {
            auto& s = w % 2 ? first : second;
            for (int i = 0; i < kEach; ++i) {
                auto r = update_cal_profile(s, "acme:u1", [&](std::optional<CalProfile>& p) -> Result<void> {
                    p->map["w" + std::to_string(w) + "-" + std::to_string(i)] = {"g", "k", "r"};
                    return {};
                });
                ASSERT_TRUE(r) << r.error();
            }
        });
    for (auto& t : writers) t.join();
    auto fresh = stores();
    auto got = read_cal_profile(fresh, "acme:u1");
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->map.size(), 2u + 4 * kEach);
}

TEST_F(Profiles, IdentityAndKey) {
    struct Case {
        const char* name;
        Json session;
        std::string want;  // "key / company", or the error
    };
    const Json tenants = {{{"database_name", "acme"}, {"name", " Acme "}}, {{"database_name", "acme"}, {"name", "B"}}};
    const Case cases[] = {
        {"tenant name as stored",
         {{"database", "acme"}, {"user_id", "u1"}, {"accessible_tenants", tenants}},
         "acme:u1 /  Acme "},
        {"blank tenant name",
         {{"database", "acme"},
          {"user_id", "u1"},
          {"accessible_tenants", {{{"database_name", "acme"}, {"name", " \u00a0"}}}}},
         "acme:u1 / acme"},
        {"no tenants", {{"database", "acme"}, {"user_id", "u1"}}, "acme:u1 / acme"},
        {"user id a number",
         {{"database", "acme"}, {"user_id", 5}},
         "Entre numa empresa antes de conectar o Google Agenda."},
        {"signed out", Json::object(), "Entre numa empresa antes de conectar o Google Agenda."},
        {"colon in the database",
         {{"database", "a:b"}, {"user_id", "u1"}},
         "A empresa ou o usuário desta sessão tem “:” no identificador; não consigo guardar a conexão do Google "
         "Agenda."},
        {"colon in the user",
         {{"database", "acme"}, {"user_id", "u:1"}},
         "A empresa ou o usuário desta sessão tem “:” no identificador; não consigo guardar a conexão do Google "
         "Agenda."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("session.json", c.session);
        auto s = stores();
        auto loaded = load_cal_profile(s);
        EXPECT_EQ(loaded ? loaded->key + " / " + loaded->company_name : loaded.error(), c.want);
    }
}

TEST_F(Profiles, ShownCalendarsAndDisconnect) {
    sign_in();
    auto s = stores();
    EXPECT_EQ(set_calendar_shown(s, "x", true).error(), "Conecte o Google Agenda primeiro.");
    ASSERT_TRUE(write_cal_profile(s, "acme:u1", sample()));
    ASSERT_TRUE(set_calendar_shown(s, "b", true));
    ASSERT_TRUE(set_calendar_shown(s, "other", true));  // moves to the end
    ASSERT_TRUE(set_calendar_shown(s, "cal1", true));   // the dedicated one is never shown
    EXPECT_EQ((*read_cal_profile(s, "acme:u1"))->shown, (std::vector<std::string>{"b", "other"}));
    ASSERT_TRUE(set_calendar_shown(s, "b", false));
    EXPECT_EQ((*read_cal_profile(s, "acme:u1"))->shown, (std::vector<std::string>{"other"}));

    auto secrets = platform::make_memory_credential_store();
    ASSERT_TRUE(store_calendar_token(*secrets, "acme:u1", "refresh"));
    CalState cal;
    auto& google = *cal.google_sign_in;
    auto cached = google.token_state_for("acme:u1");
    auto status = disconnect_calendar(s, *secrets, cal);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, model::CalGoogleStatus{});
    EXPECT_FALSE(*read_cal_profile(s, "acme:u1"));
    EXPECT_FALSE(*secrets->get(std::string(kCalendarSecretService), "acme:u1"));
    EXPECT_NE(google.token_state_for("acme:u1"), cached);
    EXPECT_TRUE(disconnect_calendar(s, *secrets, cal));  // nothing left: still fine
}

TEST(CalendarCredentials, ByMode) {
    auto secrets = platform::make_memory_credential_store();
    CalState google({.caldav_base = "https://dav.example"});
    CalProfile p = sample();
    p.mode = "caldav";
    p.mail_account_id = "m1";
    const std::string missing = "A senha de app da conta de e-mail não foi encontrada.";
    EXPECT_EQ(calendar_credentials(google, *secrets, "acme:u1", p).error(), missing);
    ASSERT_TRUE(mail::store_account_secret(*secrets, "m1", "abcd efgh ijkl mnop"));
    auto caldav = calendar_credentials(google, *secrets, "acme:u1", p);
    ASSERT_TRUE(caldav);
    const auto& connection = std::get<CalDavConnection>(*caldav);
    EXPECT_EQ(connection.base_url, "https://dav.example");
    EXPECT_EQ(connection.username, "ana@gmail.com");
    EXPECT_EQ(connection.password, "abcdefghijklmnop");
    EXPECT_EQ(caldav_app_password(*platform::make_memory_credential_store(false), "a", "m1").error(), missing);

    p.mode = "CalDAV";  // any other spelling is the Google API
    EXPECT_EQ(calendar_credentials(google, *secrets, "acme:u1", p).error(),
              "A conexão com o Google Agenda não foi encontrada; conecte de novo.");
    EXPECT_NE(calendar_credentials(google, *platform::make_memory_credential_store(false), "acme:u1", p).error(),
              "A conexão com o Google Agenda não foi encontrada; conecte de novo.");
    ASSERT_TRUE(store_calendar_token(*secrets, "acme:u1", "refresh"));
    EXPECT_EQ(calendar_credentials(google, *secrets, "acme:u1", p).error(),
              "Configure o acesso ao Google (ID e chave do cliente OAuth) para entrar com Google.");
    google.google_sign_in->set_client(
        signin::build_google_oauth_client("id.apps.googleusercontent.com", "s", signin::GoogleEndpoints{}));
    auto first = calendar_credentials(google, *secrets, "acme:u1", p);
    auto again = calendar_credentials(google, *secrets, "acme:u1", p);
    ASSERT_TRUE(first && again);
    const auto& g = std::get<GoogleCalendarCredentials>(*first);
    EXPECT_EQ(g.refresh_token, "refresh");
    EXPECT_EQ(g.email, "ana@gmail.com");
    EXPECT_EQ(g.token_state, std::get<GoogleCalendarCredentials>(*again).token_state);
}

TEST(CalendarCredentials, ErrorTexts) {
    using Kind = signin::RefreshError::Kind;
    const std::pair<signin::RefreshError, std::string> cases[] = {
        {{Kind::Revoked, std::string(signin::kGoogleAuthorizationRevoked)},
         "A autorização do Google Agenda expirou ou foi revogada. Conecte de novo."},
        {{Kind::Rejected, "O Google recusou renovar o acesso (invalid_client)."},
         "O Google recusou renovar o acesso (invalid_client)."},
        {{Kind::Network, "Não consegui falar com o Google (tempo esgotado)."},
         "Não consegui falar com o Google (tempo esgotado)."},
        {{Kind::Other, "O Google não devolveu o acesso."}, "O Google não devolveu o acesso."},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(calendar_auth_error_text(error), text) << error.text;

    CalProfile p = sample();
    auto report = calendar_error_report(p, "erro");
    EXPECT_EQ(p.last_error, "erro");
    EXPECT_EQ(report.errors, std::vector<std::string>{"erro"});
    EXPECT_EQ(report.synced_event_ids, (std::vector<std::string>{"e1", "e2"}));
    EXPECT_EQ(report.pushed + report.pulled + report.deleted + report.conflicts, 0u);
}

}  // namespace
}  // namespace kelo::calendar
