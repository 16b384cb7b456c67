// The calendar sync through its commands, end to end: a Google mail account's
// app password connects the calendar to a real CalDAV server (Radicale or
// Xandikos on loopback, standing in for Google's CalDAV service), and
// cal_sync_now keeps it in step with the fake back end's events while both
// sides change.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "api/rest_client.h"
#include "calendar/cal_state.h"
#include "calendar/caldav_calendar.h"
#include "calendar/kelo_calendar_api.h"
#include "calendar/profile.h"
#include "commands/calendar_connect.h"
#include "commands/calendar_sync.h"
#include "fakes/dav_server.h"
#include "fakes/kelo_backend.h"
#include "fakes/kelo_backend_events.h"
#include "fakes/page_answer.h"
#include "fakes/test_app.h"
#include "mail/accounts/account_secrets.h"
#include "mail/accounts/account_store.h"
#include "mail/mail_fixture.h"

namespace kelo {
namespace {

using SyncJson = nlohmann::json;
using test::DavServer;

constexpr const char* kCalendarId = "kelo-acme";
constexpr const char* kToken = "kelo-token";

// The parameter is the name of the CalDAV server to start, so each test runs once per server with
// fresh servers, stores and clients.
class CalendarSyncCommand : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        dav_server_->make_calendar(DavServer::kUser);  // the account's own calendar: its home
        dav_server_->make_calendar(kCalendarId, "Kelo · Acme");
        // The fake back end demands the token that the client sends; store_ is built with the same
        // one.
        backend_.require_token(std::string(kToken));
        client_.set_token(std::string(kToken));
        // The session supplies the database and user from which the profile key is made. Its
        // "user-1" is also the user that events_ is built with.
        auto session = app_.app().stores().load(std::string(calendar::kSessionStore));
        ASSERT_TRUE(session);
        (*session)->set("database", "acme");
        (*session)->set("user_id", "user-1");
        ASSERT_TRUE((*session)->save());

        model::MailAccount account;
        account.id = "gmail-1";
        account.label = "Google";
        account.email = DavServer::kUser;
        account.username = DavServer::kUser;
        account.imap = {"imap.gmail.com", 993, model::MailSecurity::tls};
        account.smtp = {"smtp.gmail.com", 465, model::MailSecurity::tls};
        ASSERT_TRUE(
            mail::update_mail_accounts(app_.app().stores(), [&](auto& list) { mail::upsert_account(list, account); }));
        // The secret is filed under the account's id, the same id by which the test later asks to
        // connect. It is written in four groups of four letters, as Google displays app passwords.
        ASSERT_TRUE(mail::store_account_secret(app_.app().credentials(), account.id, "abcd efgh ijkl mnop"));
    }

    // Runs one sync and reads the answer back into a report, so the JSON's shape is tested too.
    // The arguments say "someone-else" while session and events say "user-1", and the expected
    // counts hold regardless. A failure is recorded and yields an empty report, which lets the
    // caller's checks go on without touching a missing value.
    model::CalSyncReport sync() {
        auto r = kelo::test::page_answer(commands::cal_sync_now(app_.app(), state_, client_, {"someone-else", {}}));
        EXPECT_TRUE(r) << test::failure(r);
        if (!r) return {};
        auto report = json::from_value<model::CalSyncReport>(SyncJson::parse(r->dump()));
        EXPECT_TRUE(report);
        return report ? *report : model::CalSyncReport{};
    }

    // The titles of the remote calendar and of the back end's live events,
    // each sorted: both sides agree when they are equal.
    std::pair<std::vector<std::string>, std::vector<std::string>> sides() {
        std::vector<std::string> remote, backend;
        // With no earlier state given, this lists the whole calendar and not just recent changes;
        // the empty string passed to changed_since does the same for the back end.
        auto listed = dav_.list_changes(std::nullopt);
        EXPECT_TRUE(listed);
        if (listed)
            for (const auto& e : listed->events) remote.push_back(e.summary);
        auto live = store_.changed_since("");
        EXPECT_TRUE(live);
        if (live)
            for (const auto& e : *live) backend.push_back(e.name);
        std::ranges::sort(remote);
        std::ranges::sort(backend);
        return {remote, backend};
    }

    // Compares each side with the expected titles, not just with the other side, so losing the
    // same event on both is noticed. The titles are sorted here, so callers may give them in any
    // order.
    void expect_agree(std::vector<std::string> titles) {
        std::ranges::sort(titles);
        auto [remote, backend] = sides();
        EXPECT_EQ(remote, titles);
        EXPECT_EQ(backend, titles);
    }

    // Looks the id up by exact title at the time of the call, so it needs titles that are unique
    // and current. A miss is recorded as a failure and returns an empty id.
    std::string remote_id_of(const std::string& title) {
        auto listed = dav_.list_changes(std::nullopt);
        if (listed)
            for (const auto& e : listed->events)
                if (e.summary == title) return e.id;
        ADD_FAILURE() << "no remote event " << title;
        return {};
    }

    std::string backend_id_of(const std::string& title) {
        auto live = store_.changed_since("");
        if (live)
            for (const auto& e : *live)
                if (e.name == title) return e.id;
        ADD_FAILURE() << "no back-end event " << title;
        return {};
    }

    // Members are built in the order they are declared: state_ and connection_ need this server's
    // address, and events_, client_ and store_ need backend_. Moving a user above what it uses
    // would read an object not yet built.
    std::unique_ptr<DavServer> dav_server_ = test::start_dav_server(GetParam());
    test::KeloBackendFake backend_;
    test::FakeEventStore events_{backend_, "user-1"};
    test::TestApp app_;
    // The Google Calendar address points to the loopback, so a request sent there by mistake stays
    // on this machine; the CalDAV address leads to the test server.
    calendar::CalState state_{{.google_calendar_base = "http://127.0.0.1:1", .caldav_base = dav_server_->base_url()}};
    api::RestClient client_{backend_.base_url()};
    // This connection, dav_ and store_ are the test's own way to both sides. Edits and checks made
    // through them bypass the sync commands.
    calendar::CalDavConnection connection_ =
        calendar::caldav_client_new(dav_server_->base_url(), DavServer::kUser, DavServer::kPassword);
    calendar::CalDavCalendar dav_{connection_, kCalendarId};
    calendar::KeloCalendarApi store_{
        backend_.base_url(), kToken, std::nullopt,
        calendar::KeloCalendarLimits{std::chrono::seconds(5), std::chrono::milliseconds(5)}};
};

SyncJson timed(const std::string& start, const std::string& end) {
    return {{"start", start}, {"end", end}, {"all_day", false}, {"description", "Pauta na descrição"}};
}

INSTANTIATE_TEST_SUITE_P(, CalendarSyncCommand, ::testing::Values("radicale", "xandikos"),
                         [](const auto& info) { return info.param; });

TEST_P(CalendarSyncCommand, BothSidesAgreeAfterEverySync) {
    auto connected = kelo::test::page_answer(commands::cal_google_connect_mail(app_.app(), state_, "gmail-1"));
    ASSERT_TRUE(connected) << test::failure(connected);
    EXPECT_TRUE((*connected)["via_mail"].get<bool>());
    // Both servers list only the account's own calendar under its home, so
    // the dedicated calendar is set on the stored profile.
    auto key = calendar::cal_profile_key("acme", "user-1");
    ASSERT_TRUE(key);
    // Returning a failure for an absent profile makes the whole update fail, so this also proves
    // that connecting by mail has stored one.
    ASSERT_TRUE(calendar::update_cal_profile(app_.app().stores(), *key, [](auto& p) -> Result<void> {
        if (!p) return fail("sem perfil");
        p->calendar_id = kCalendarId;
        p->calendar_name = "Kelo · Acme";
        return {};
    }));

    // Created on each side.
    events_.add_event("Reunião de orçamento", timed("2026-03-02T13:00:00Z", "2026-03-02T14:00:00Z"));
    // An all-day event, whose end date is exclusive: from 5 to 6 March covers the 5th alone. The
    // back end's event has clock times, so both kinds cross in the same sync.
    auto created = dav_.create_event(SyncJson{{"summary", "Visita à fábrica em São José"},
                                              {"description", "Levar EPI"},
                                              {"start", {{"date", "2026-03-05"}}},
                                              {"end", {{"date", "2026-03-06"}}}});
    ASSERT_TRUE(created) << created.error();
    auto first = sync();
    EXPECT_EQ(first.errors, std::vector<std::string>{});
    EXPECT_EQ(first.pushed, 1u);
    EXPECT_EQ(first.pulled, 1u);
    expect_agree({"Reunião de orçamento", "Visita à fábrica em São José"});
    EXPECT_EQ(first.synced_event_ids.size(), 2u);

    auto second = sync();
    // Nothing has changed since the first sync, so every count must be zero. A sync that took its
    // own writes for edits would fail here. The ids are compared in order as well.
    EXPECT_EQ(second, (model::CalSyncReport{0, 0, 0, 0, {}, first.synced_event_ids}));
    expect_agree({"Reunião de orçamento", "Visita à fábrica em São José"});

    // Edited on each side. iCalendar change times have whole seconds, so the
    // remote edit waits for the second of the sync's own writes to pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // The id is kept because the title changes next; the later deletion uses it again.
    auto backend_id = backend_id_of("Reunião de orçamento");
    ASSERT_TRUE(store_.update_event(backend_id, "Reunião de orçamento (adiada)",
                                    timed("2026-03-03T13:00:00Z", "2026-03-03T14:30:00Z")));
    ASSERT_TRUE(dav_.update_event(remote_id_of("Visita à fábrica em São José"),
                                  SyncJson{{"summary", "Visita à fábrica em Joinville"}}));
    auto edited = sync();
    EXPECT_EQ(edited.errors, std::vector<std::string>{});
    EXPECT_EQ(edited.pushed, 1u);
    EXPECT_EQ(edited.pulled, 1u);
    // Each side edited a different event, so one change travels each way and nothing conflicts.
    EXPECT_EQ(edited.conflicts, 0u);
    expect_agree({"Reunião de orçamento (adiada)", "Visita à fábrica em Joinville"});

    // Deleted on each side.
    ASSERT_TRUE(store_.delete_event(backend_id));
    ASSERT_TRUE(dav_.delete_event(remote_id_of("Visita à fábrica em Joinville")));
    auto deleted = sync();
    EXPECT_EQ(deleted.errors, std::vector<std::string>{});
    // The count covers both directions: one deletion made in the back end plus one made on the
    // server gives 2.
    EXPECT_EQ(deleted.deleted, 2u);
    EXPECT_EQ(deleted.synced_event_ids, std::vector<std::string>{});
    expect_agree({});

    // Read from the store again, because the sync has to save its time and an empty error in the
    // profile, not just report them.
    auto stored = calendar::read_cal_profile(app_.app().stores(), *key);
    ASSERT_TRUE(stored && *stored);
    EXPECT_FALSE((*stored)->last_sync.empty());
    EXPECT_EQ((*stored)->last_error, "");
}

}  // namespace
}  // namespace kelo
