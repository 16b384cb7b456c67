// The calendar status and the choice of the dedicated calendar, against the
// loopback Google Calendar API and OAuth authority: credentials that cannot be
// put together, listing failures and the one retry after Unauthorized, the
// dedicated calendar gone, the primary and Classroom warnings, and each
// refusal and outcome of choosing a calendar.
#include "calendar/status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "calendar/connection_rig.h"

namespace kelo::calendar {
namespace {

using test::ConnectionRig;
using test::kRigKey;

const std::string kStatusUnauthorized = "A autorização do Google Agenda expirou ou foi revogada. Conecte de novo.";
const std::string kStatusPrimary =
    "A agenda principal mistura o pessoal com o Kelo. Escolha ou crie uma agenda só para o Kelo.";
const std::string kStatusClassroom =
    "Agendas do Google Sala de Aula são compartilhadas com a turma. Escolha ou crie uma agenda só para o Kelo.";

void add_account_calendars(test::GoogleCalendarFake& google) {
    google.add_calendar({{"id", "ana@example.com"}, {"summary", "Ana"}, {"accessRole", "owner"}});
    google.add_calendar(
        {{"id", "kelo1"}, {"summary", "Kelo · Acme"}, {"accessRole", "owner"}, {"backgroundColor", "#222222"}});
    google.add_calendar(
        {{"id", "feriados"}, {"summary", "Feriados"}, {"summaryOverride", "Feriados BR"}, {"accessRole", "reader"}});
    google.add_calendar({{"id", "classroom1"}, {"summary", "Turma"}, {"accessRole", "writer"}});
    google.add_calendar({{"id", "equipe"}, {"summary", "Equipe"}, {"accessRole", "writer"}});
}

CalProfile linked_profile() {
    CalProfile p;
    p.email = "ana@example.com";
    p.calendar_id = "kelo1";
    p.calendar_name = "Kelo · Acme";
    p.shown = {"equipe", "feriados"};
    p.sync_token = "t1";
    p.kelo_mark = "m1";
    p.map = {{"e1", {"g1", "k1", "r1"}}};
    p.last_sync = "2024-05-01T10:00:00Z";
    p.last_error = "erro guardado";
    return p;
}

CalProfile with_calendar(std::string id, std::string name = "Projetos") {
    CalProfile p = linked_profile();
    p.calendar_id = std::move(id);
    p.calendar_name = std::move(name);
    return p;
}

std::vector<std::string> choice_ids(const model::CalGoogleStatus& s) {
    std::vector<std::string> ids;
    for (const auto& c : s.calendars) ids.push_back(c.id);
    return ids;
}

void seed_stale_token(ConnectionRig& rig) {
    rig.state.google_sign_in->put_token_state(kRigKey,
                                              {"velho", std::chrono::steady_clock::now() + std::chrono::hours(1)});
}

TEST(CalendarStatus, ReportsEachSituation) {
    const std::vector<std::string> all_dedicated_first = {"kelo1", "ana@example.com", "feriados", "classroom1",
                                                          "equipe"};
    const std::vector<std::string> source_order = {"ana@example.com", "kelo1", "feriados", "classroom1", "equipe"};
    struct Case {
        const char* name;
        CalProfile profile;
        std::function<void(ConnectionRig&)> setup;
        std::string last_error;
        std::vector<std::string> ids;
        std::size_t token_requests;
    };
    const Case cases[] = {
        {"listed and dedicated", linked_profile(), nullptr, "erro guardado", all_dedicated_first, 1},
        {"no stored authorization",
         linked_profile(),
         [](ConnectionRig& r) { r.secrets->remove("kelo-client-calendar", kRigKey); },
         "A conexão com o Google Agenda não foi encontrada; conecte de novo.",
         {},
         0},
        {"locked keyring",
         linked_profile(),
         [](ConnectionRig& r) { r.secrets = platform::make_memory_credential_store(false); },
         "Não consegui ler a autorização do Google Agenda no chaveiro (" +
             std::string(platform::kCredentialStoreUnavailable) + ").",
         {},
         0},
        {"listing fails",
         linked_profile(),
         [](ConnectionRig& r) {
             r.google.set_override([](const test::FakeRequest&, test::FakeResponder& res) {
                 res.send(500, test::google_error_body(500, "backendError", "falhou"),
                          {{"Content-Type", "application/json"}});
                 return true;
             });
         },
         "O Google Agenda respondeu 500 Internal Server Error: falhou.",
         {},
         1},
        {"unauthorized once, then refreshed", linked_profile(), seed_stale_token, "erro guardado", all_dedicated_first,
         1},
        {"unauthorized after the refresh",
         linked_profile(),
         [](ConnectionRig& r) {
             seed_stale_token(r);
             r.authority.set_access_token("outro");
         },
         kStatusUnauthorized,
         {},
         1},
        {"dedicated calendar gone", with_calendar("sumiu"), nullptr,
         "A agenda “Projetos” não está mais no seu Google. Desconecte e conecte de novo para recriá-la.", source_order,
         1},
        {"primary calendar",
         with_calendar("ana@example.com"),
         nullptr,
         kStatusPrimary,
         {"ana@example.com", "kelo1", "feriados", "classroom1", "equipe"},
         1},
        {"classroom calendar",
         with_calendar("classroom1"),
         nullptr,
         kStatusClassroom,
         {"classroom1", "ana@example.com", "kelo1", "feriados", "equipe"},
         1},
        {"no dedicated calendar yet", with_calendar(""), nullptr, "erro guardado", source_order, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionRig rig;
        add_account_calendars(rig.google);
        rig.store(c.profile);
        rig.store_token();
        if (c.setup) c.setup(rig);
        auto s = google_calendar_status(rig.stores, *rig.secrets, rig.state);
        ASSERT_TRUE(s) << s.error();
        EXPECT_TRUE(s->available && s->connected);
        EXPECT_FALSE(s->via_mail);
        EXPECT_EQ(s->email, "ana@example.com");
        EXPECT_EQ(s->last_sync, "2024-05-01T10:00:00Z");
        EXPECT_EQ(s->last_error, c.last_error);
        EXPECT_EQ(choice_ids(*s), c.ids);
        EXPECT_EQ(rig.authority.token_requests(), c.token_requests);
        EXPECT_EQ(rig.stored(), c.profile);  // the status never writes
    }
}

TEST(CalendarStatus, MarksTheChoicesAndAnswersWithoutAProfile) {
    ConnectionRig rig;
    add_account_calendars(rig.google);
    rig.store(linked_profile());
    rig.store_token();
    auto s = google_calendar_status(rig.stores, *rig.secrets, rig.state);
    ASSERT_TRUE(s) << s.error();
    const std::vector<model::CalendarChoice> want = {
        {"kelo1", "Kelo · Acme", "#222222", true, false, true},
        {"ana@example.com", "Ana", "", false, false, true},
        {"feriados", "Feriados BR", "", false, true, false},
        {"classroom1", "Turma", "", false, false, true},
        {"equipe", "Equipe", "", false, true, true},
    };
    EXPECT_EQ(s->calendars, want);

    ConnectionRig none;
    none.state.google_sign_in->set_client(nullptr);
    auto n = google_calendar_status(none.stores, *none.secrets, none.state);
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, model::CalGoogleStatus{});
    std::filesystem::remove(none.dir.path() / "session.json");
    platform::SettingsStores signed_out(none.dir.path(), {.autosave = std::nullopt});
    EXPECT_EQ(test::error_of(google_calendar_status(signed_out, *none.secrets, none.state)),
              "Entre numa empresa antes de conectar o Google Agenda.");
}

TEST(CalendarStatus, ChoosingTheDedicatedCalendar) {
    CalProfile reset = linked_profile();
    reset.calendar_id = "equipe";
    reset.calendar_name = "Equipe";
    reset.shown = {"feriados"};
    reset.sync_token.reset();
    reset.kelo_mark.clear();
    reset.map.clear();
    reset.last_sync.clear();
    reset.last_error.clear();
    struct Case {
        const char* id;
        std::string error;  // empty: chosen
        CalProfile after;
    };
    const Case cases[] = {
        {"Kelo1", "Essa agenda não está na sua conta Google.", linked_profile()},
        {"feriados", "Escolha uma agenda em que você pode criar eventos.", linked_profile()},
        {"ana@example.com", kStatusPrimary, linked_profile()},
        {"classroom1", kStatusClassroom, linked_profile()},
        {"kelo1", "", linked_profile()},  // the same calendar keeps its sync state
        {"equipe", "", reset},            // another one starts afresh and leaves `shown`
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        ConnectionRig rig;
        add_account_calendars(rig.google);
        rig.store(linked_profile());
        rig.store_token();
        auto s = set_dedicated_calendar(rig.stores, *rig.secrets, rig.state, c.id);
        if (c.error.empty()) {
            ASSERT_TRUE(s) << s.error();
            EXPECT_EQ(choice_ids(*s).at(0), c.id);
            EXPECT_TRUE(s->calendars.at(0).dedicated);
            EXPECT_FALSE(s->calendars.at(0).shown);
        } else {
            EXPECT_EQ(test::error_of(s), c.error);
        }
        EXPECT_EQ(rig.stored(), c.after);
    }

    ConnectionRig none;
    EXPECT_EQ(test::error_of(set_dedicated_calendar(none.stores, *none.secrets, none.state, "kelo1")),
              "Conecte o Google Agenda primeiro.");
}

TEST(CalendarStatus, AChoiceMeetsWhatWasWrittenMeanwhile) {
    CalProfile synced = linked_profile();
    synced.kelo_mark = "m2";
    synced.map["e2"] = {"g2", "k2", "r2"};
    CalProfile other = linked_profile();
    other.email = "leo@example.com";
    const struct {
        const char* name;
        CalProfile meanwhile;
        std::string error;
    } cases[] = {
        {"a sync stored its results", synced, ""},
        {"another account was connected", other,
         "A conexão do Google Agenda mudou enquanto a agenda era escolhida. Confira o painel e tente de novo."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionRig rig;
        add_account_calendars(rig.google);
        rig.store(linked_profile());
        rig.store_token();
        std::atomic<bool> written = false;
        rig.google.set_override([&](const test::FakeRequest&, test::FakeResponder&) {
            if (!written.exchange(true)) {
                EXPECT_TRUE(write_cal_profile(rig.stores, kRigKey, c.meanwhile));
            }
            return false;
        });
        auto s = set_dedicated_calendar(rig.stores, *rig.secrets, rig.state, "kelo1");
        EXPECT_EQ(s ? std::string() : s.error(), c.error);
        EXPECT_EQ(rig.stored(), c.meanwhile);
    }
}

}  // namespace
}  // namespace kelo::calendar
