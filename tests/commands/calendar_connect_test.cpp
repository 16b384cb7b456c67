// The calendar connection commands as the front end calls them: showing and
// hiding calendars, the status answer's JSON, disconnecting (also twice), and
// cancelling a sign-in that is not waiting.
#include "commands/calendar_connect.h"

#include <gtest/gtest.h>

#include <fstream>

#include "calendar/profile.h"
#include "commands/catalogue.h"
#include "fakes/page_answer.h"
#include "fakes/test_app.h"

namespace kelo::commands {
namespace {

using CalJson = nlohmann::ordered_json;

// Folds both outcomes into one string, so a single EXPECT_EQ checks a failure's text. An
// unexpected success yields "(sem erro: ...)" with its JSON, which shows what came back instead of
// the error.
std::string cal_failure(const Result<CalJson>& r) { return r ? "(sem erro: " + r->dump() + ")" : r.error(); }

struct CalendarCommands : ::testing::Test {
    // The temporary stream is closed at the end of the statement, so the session file is complete
    // before a command reads it. Database and user id give the key "acme:u1" under which the tests
    // store and read the profile.
    void SetUp() override { std::ofstream(app.data_dir() / "session.json") << R"({"database":"acme","user_id":"u1"})"; }
    // Reads the store afresh on each call. A failed read and an absent profile both give the
    // marker "(sem perfil)", so neither can pass for a profile with an empty list.
    std::vector<std::string> shown() {
        auto p = calendar::read_cal_profile(app.app().stores(), "acme:u1");
        return p && *p ? (*p)->shown : std::vector<std::string>{"(sem perfil)"};
    }
    test::TestApp app;
    calendar::CalState state;
};

TEST_F(CalendarCommands, SetShownKeepsTheDedicatedCalendarOut) {
    // No profile is stored yet, so the command has to refuse instead of creating one.
    EXPECT_EQ(cal_failure(kelo::test::page_answer(cal_google_set_shown(app.app(), "a", true))),
              "Conecte o Google Agenda primeiro.");
    calendar::CalProfile p;
    p.email = "ana@example.com";
    p.calendar_id = "kelo1";
    p.shown = {"a", "kelo1"};
    ASSERT_TRUE(calendar::write_cal_profile(app.app().stores(), "acme:u1", p));
    // The steps share one stored profile, so each `after` builds on the step before. Showing a
    // listed id moves it to the end: "a" turns {"a", "kelo1", "b"} into {"kelo1", "b", "a"}.
    // Showing the dedicated calendar "kelo1" takes it out of the list, and hiding the unlisted "x"
    // changes nothing.
    const struct {
        const char* id;
        bool shown;
        std::vector<std::string> after;
    } steps[] = {
        {"b", true, {"a", "kelo1", "b"}},
        {"a", true, {"kelo1", "b", "a"}},
        {"kelo1", true, {"b", "a"}},
        {"x", false, {"b", "a"}},
        {"b", false, {"a"}},
    };
    for (const auto& s : steps) {
        auto r = kelo::test::page_answer(cal_google_set_shown(app.app(), s.id, s.shown));
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->is_null());
        EXPECT_EQ(shown(), s.after) << s.id << " " << s.shown;
    }
}

// A command as the page calls it: its arguments read from `payload`.
Result<std::string> cal_page_call(fw::App& app, std::string_view name, nlohmann::json payload) {
    // Runs the catalogue entry instead of the C++ function, so the checks made while reading
    // arguments from the payload take part in the test.
    for (const Command& c : calendar_connect_commands()) {
        if (c.name != name) continue;
        Context context{app, nullptr, c.name};
        auto reply = c.run(c.handler, context, payload, false);
        if (!reply) return fail(std::move(reply.error()));
        return std::move(reply->text);
    }
    return fail("(comando ausente)");
}

// The limit counts bytes and is inclusive: 1024 passes, 1025 is the first refused, and 1 << 20
// gives the 1048576 named in its message.
TEST_F(CalendarCommands, SetShownRefusesAnOverlongIdUnstored) {
    calendar::CalProfile p;
    p.email = "ana@example.com";
    p.shown = {"a"};
    ASSERT_TRUE(calendar::write_cal_profile(app.app().stores(), "acme:u1", p));
    const std::string refused =
        "argumento inválido `calendarId` no comando `cal_google_set_shown`: esperava texto de até 1024 bytes, veio ";
    const struct {
        std::size_t size;
        std::string error;  // empty: shown
    } cases[] = {
        {1024, ""},
        {1025, refused + "texto de 1025 bytes"},
        {std::size_t{1} << 20, refused + "texto de 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string id(c.size, 'c');
        // Taken inside the loop because the accepted first case lengthens the list; the refused
        // cases are compared with {"a", the 1024-byte id}.
        const auto before = shown();
        auto r = cal_page_call(app.app(), "cal_google_set_shown", {{"calendarId", id}, {"shown", true}});
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, "null");
            EXPECT_EQ(shown().back(), id);
        } else {
            EXPECT_EQ(r ? *r : r.error(), c.error);
            const auto after = shown();
            EXPECT_EQ(after.size(), before.size());
            // EXPECT_TRUE keeps a mismatch from printing the lists, whose ids could be a megabyte
            // long.
            EXPECT_TRUE(after == before);
        }
    }
}

TEST_F(CalendarCommands, StatusAndDisconnect) {
    const std::string not_connected =
        R"({"available":false,"connected":false,"email":"","calendars":[],"last_sync":"","last_error":"","via_mail":false})";
    auto none = kelo::test::page_answer(cal_google_status(app.app(), state));
    ASSERT_TRUE(none) << none.error();
    // Compared as text, so the order of the keys counts as well as their values.
    EXPECT_EQ(none->dump(), not_connected);

    calendar::CalProfile p;
    p.email = "ana@example.com";
    p.last_sync = "2024-05-01T10:00:00Z";
    ASSERT_TRUE(calendar::write_cal_profile(app.app().stores(), "acme:u1", p));
    // With the profile and a token stored, the status turns to connected. The test sets no
    // last_error, so the configuration message in the answer comes from the command itself.
    ASSERT_TRUE(calendar::store_calendar_token(app.app().credentials(), "acme:u1", "rt"));
    auto connected = kelo::test::page_answer(cal_google_status(app.app(), state));
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_EQ(connected->dump(),
              R"({"available":false,"connected":true,"email":"ana@example.com","calendars":[],)"
              R"("last_sync":"2024-05-01T10:00:00Z","last_error":"Configure o acesso ao Google (ID e chave do )"
              R"(cliente OAuth) para entrar com Google.","via_mail":false})");

    EXPECT_TRUE(kelo::test::page_answer(cal_google_cancel(state))->is_null());  // nothing waits
    // The second round finds nothing left to remove and still has to give the same answer, not an
    // error.
    for (int round = 0; round < 2; ++round) {
        auto r = kelo::test::page_answer(cal_google_disconnect(app.app(), state));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->dump(), not_connected);
    }
    EXPECT_EQ(shown(), std::vector<std::string>{"(sem perfil)"});
    // The token lives in the credentials, apart from the profile, so its removal is checked
    // separately.
    auto token = calendar::read_calendar_token(app.app().credentials(), "acme:u1");
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), "A conexão com o Google Agenda não foi encontrada; conecte de novo.");
    EXPECT_EQ(cal_failure(kelo::test::page_answer(cal_google_connect_mail(app.app(), state, "nada"))),
              "Conta de e-mail não encontrada.");
}

}  // namespace
}  // namespace kelo::commands
