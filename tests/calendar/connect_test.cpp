// Connecting the calendar: by a Google sign-in through the loopback OAuth
// authority and a stand-in browser, with the calendar list and calendar
// creation of the Google Calendar API fake; and through a mail account's app
// password against a real Radicale. The refusals of either leave the stored
// connection as it was.
#include "calendar/google_connect.h"
#include "calendar/mail_connect.h"
#include "calendar/status.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "calendar/connection_rig.h"
#include "fakes/fake_browser.h"
#include "fakes/radicale_server.h"
#include "fakes/wait.h"
#include "mail/accounts/account_secrets.h"
#include "mail/accounts/account_store.h"
#include "text/percent.h"

namespace kelo::calendar {
namespace {

using namespace std::chrono_literals;
using test::ConnectionRig;
using test::FakeBrowser;
using test::kRigKey;
using test::RadicaleServer;

// Compared with whole error texts, so a change of wording in the code under test must be made here
// too. This one is expected both from the status and from the attempt to choose the primary
// calendar.
const std::string kConnectPrimary =
    "A agenda principal mistura o pessoal com o Kelo. Escolha ou crie uma agenda só para o Kelo.";
const std::string kConnectNoToken = "A conexão com o Google Agenda não foi encontrada; conecte de novo.";
const std::string kConnectNoAppPassword = "A senha de app da conta de e-mail não foi encontrada.";

// Gives the decoded value of the first parameter named `key`. A missing parameter yields
// "(nenhum)", which keeps it apart from one that is present but empty. Without a '?', `npos + 1`
// wraps to 0 and the whole string is parsed as a form.
std::string url_param(const std::string& url, std::string_view key) {
    for (const auto& [k, v] : text::parse_form(url.substr(url.find('?') + 1)))
        if (k == key) return v;
    return "(nenhum)";
}

// Only kelo2 qualifies for "Kelo · Acme" here: it is owned, and its override supplies the name.
// kelo1 has another name, kelo3 has the right summary hidden by an override, and kelo4 is named
// right but is only writable, not owned. Removing kelo2 therefore forces a calendar to be created.
void add_connect_calendars(test::GoogleCalendarFake& google) {
    google.add_calendar({{"id", "kelo1"}, {"summary", "Antigo"}, {"accessRole", "reader"}});
    google.add_calendar(
        {{"id", "kelo2"}, {"summary", "Outro"}, {"summaryOverride", "Kelo · Acme"}, {"accessRole", "owner"}});
    google.add_calendar(
        {{"id", "kelo3"}, {"summary", "Kelo · Acme"}, {"summaryOverride", "Pessoal"}, {"accessRole", "owner"}});
    google.add_calendar({{"id", "kelo4"}, {"summary", "Kelo · Acme"}, {"accessRole", "writer"}});
}

// Fills the sync state, the shown list and the old error with non-default values, so that
// comparing whole profiles reveals any field wrongly kept or wrongly reset.
CalProfile history(std::string email, std::string calendar_id, std::string mode = "") {
    CalProfile p;
    p.email = std::move(email);
    p.calendar_id = std::move(calendar_id);
    p.calendar_name = "Antigo";
    p.shown = {"kelo2", "kelo4"};
    p.sync_token = "t1";
    p.kelo_mark = "m1";
    p.map = {{"e1", {"g1", "k1", "r1"}}};
    p.last_sync = "2024-05-01T10:00:00Z";
    p.last_error = "erro antigo";
    p.mode = std::move(mode);
    // Only a CalDAV profile refers to a mail account, so the Google variants leave this field at
    // its default.
    if (p.mode == "caldav") p.mail_account_id = "m1";
    return p;
}

// The profile expected when a connection starts over: account, calendar and name, with sync token,
// map, shown list and error at their defaults.
CalProfile fresh(std::string calendar_id, std::string name = "Kelo · Acme") {
    CalProfile p;
    p.email = "ana@example.com";
    p.calendar_id = std::move(calendar_id);
    p.calendar_name = std::move(name);
    return p;
}

// Each case starts from its own rig, runs the whole sign-in, then compares the stored profile as a
// whole. What was stored before decides whether the old history survives, is partly carried over
// or is dropped.
TEST(GoogleCalendarConnect, FindsOrCreatesTheDedicatedCalendar) {
    CalProfile kept = history("ana@example.com", "kelo1");
    // Reconnecting the same account to a calendar that still exists keeps the sync token, map and
    // shown list; only the old error goes.
    kept.last_error.clear();
    // When the old calendar is gone, the sync state restarts but the shown list is carried over.
    // It held kelo2 and kelo4; kelo2 has become the dedicated calendar and so leaves the list,
    // which leaves kelo4.
    CalProfile moved = fresh("kelo2");
    moved.shown = {"kelo4"};
    struct Case {
        const char* name;
        std::optional<CalProfile> stored;
        std::optional<std::string> hint;
        bool remove_named;
        std::string login_hint;
        CalProfile want;
    };
    const Case cases[] = {
        {"first connection finds the owned calendar by name", std::nullopt, " ana@example.com ", false,
         "ana@example.com", fresh("kelo2")},
        {"same account keeps its calendar whatever the role", history("ana@example.com", "kelo1"), "sem-arroba", false,
         "ana@example.com", kept},
        {"same account whose calendar is gone starts a new history", history("ana@example.com", "sumiu"), std::nullopt,
         false, "ana@example.com", moved},
        {"another account starts afresh", history("leo@example.com", "kelo1"), std::nullopt, false, "leo@example.com",
         fresh("kelo2")},
        {"after a mail connection starts afresh", history("ana@example.com", "kelo1", "caldav"), std::nullopt, false,
         "ana@example.com", fresh("kelo2")},
        {"creates the calendar", std::nullopt, std::nullopt, true, "(nenhum)", fresh("c1@group.calendar.google.com")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionRig rig;
        add_connect_calendars(rig.google);
        if (c.remove_named) rig.google.remove_calendar("kelo2");
        // The grant has to cover the calendar scope, or the connection is refused as in the test
        // of refusals below.
        rig.authority.set_granted_scope(calendar_sign_in_profile().scope);
        if (c.stored) rig.store(*c.stored);
        FakeBrowser browser;
        auto s = google_calendar_connect(rig.stores, *rig.secrets, rig.state, browser, c.hint, {5s, 2s});
        // Stops here on failure, because the checks below dereference `s`.
        ASSERT_TRUE(s) << s.error();
        EXPECT_EQ(url_param(browser.urls().at(0), "login_hint"), c.login_hint);
        EXPECT_EQ(url_param(browser.urls().at(0), "scope"), calendar_sign_in_profile().scope);
        EXPECT_EQ(rig.stored(), c.want);
        // A missing token becomes an empty string and shows up as a mismatch with the authority's
        // last refresh token.
        EXPECT_EQ(read_calendar_token(*rig.secrets, kRigKey).value_or(""), rig.authority.last_refresh_token());
        EXPECT_EQ(rig.authority.token_requests(), 1u);  // the status used the cached access token
        EXPECT_TRUE(s->connected);
        EXPECT_EQ(s->last_error, "");
        // Guards the access to the first element; the dedicated calendar is expected at the head
        // of the list.
        ASSERT_FALSE(s->calendars.empty());
        EXPECT_EQ(s->calendars[0].id, c.want.calendar_id);
        EXPECT_TRUE(s->calendars[0].dedicated);
        // A finished sign-in must leave the cancel slot empty, so that a late cancel finds nothing
        // to act on.
        EXPECT_FALSE(rig.state.google_sign_in->cancel_slot().current());
    }
}

// The refusals come at successive stages: before the browser opens, after the grant, while listing
// calendars and while creating one. In all of them the old profile must survive unchanged and no
// refresh token may remain.
TEST(GoogleCalendarConnect, RefusalsChangeNothing) {
    struct Case {
        const char* name;
        std::function<void(ConnectionRig&)> setup;
        std::string error;
        bool browser_opened;
    };
    const Case cases[] = {
        {"no Google client", [](ConnectionRig& r) { r.state.google_sign_in->set_client(nullptr); },
         "Configure o acesso ao Google (ID e chave do cliente OAuth) para entrar com Google.", false},
        {"a calendar permission left out",
         [](ConnectionRig& r) { r.authority.set_granted_scope("openid email profile"); },
         "Você não marcou todas as permissões da agenda. Conecte de novo e marque as três opções do Google Agenda.",
         true},
        {"calendar list refused",
         [](ConnectionRig& r) {
             // Returning true marks the request as answered, so the fake's own handling is skipped
             // and the calendar list itself gets the 403.
             r.google.set_override([](const test::FakeRequest&, test::FakeResponder& res) {
                 res.send(403, test::google_error_body(403, "forbidden", "no"), {{"Content-Type", "application/json"}});
                 return true;
             });
         },
         "O Google recusou o acesso à agenda. Confira se a Calendar API está ativa e se você marcou as permissões ao "
         "conectar.",
         true},
        {"created calendar without an id",
         [](ConnectionRig& r) {
             // With kelo2 gone and the stored calendar unknown, nothing can be reused and the code
             // has to create a calendar.
             r.google.remove_calendar("kelo2");
             r.google.set_override([](const test::FakeRequest& req, test::FakeResponder& res) {
                 // Returning false hands other requests back to the fake, so the listing still
                 // works and only the creation gets the empty id.
                 if (req.method != "POST") return false;
                 res.send(200, R"({"id":""})", {{"Content-Type", "application/json"}});
                 return true;
             });
         },
         "O Google não devolveu a agenda criada.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionRig rig;
        add_connect_calendars(rig.google);
        // The stored calendar does not exist in the fake, so a connection that went through would
        // have to change this profile.
        rig.store(history("ana@example.com", "sumiu"));
        // The full scope is set before `c.setup`, because one case replaces it with a narrower
        // one.
        rig.authority.set_granted_scope(calendar_sign_in_profile().scope);
        c.setup(rig);
        FakeBrowser browser;
        auto s = google_calendar_connect(rig.stores, *rig.secrets, rig.state, browser, std::nullopt, {5s, 2s});
        EXPECT_EQ(test::error_of(s), c.error);
        EXPECT_EQ(browser.urls().empty(), !c.browser_opened);
        // The comparison includes the old `last_error`: a refused attempt is reported to the
        // caller and not written into the profile.
        EXPECT_EQ(rig.stored(), history("ana@example.com", "sumiu"));
        // No token was stored beforehand, so finding one here would mean that the refused sign-in
        // had left its own behind.
        EXPECT_EQ(test::error_of(read_calendar_token(*rig.secrets, kRigKey)), kConnectNoToken);
        EXPECT_FALSE(rig.state.google_sign_in->cancel_slot().current());
    }
}

TEST(GoogleCalendarConnect, TheWaitEndsByItsLimitOrACancel) {
    ConnectionRig rig;
    // This browser does not follow the URL, so no answer reaches the loopback and the sign-in can
    // end only by its limit or by a cancel. The limit is cut to 300 ms, yet the message still
    // speaks of 5 minutes: its text does not depend on the limit passed in.
    FakeBrowser silent({.follow = false});
    EXPECT_EQ(
        test::error_of(google_calendar_connect(rig.stores, *rig.secrets, rig.state, silent, std::nullopt, {300ms, 2s})),
        "O login com Google expirou (5 minutos sem resposta). Tente de novo.");

    cancel_google_calendar_sign_in(rig.state);  // nothing waits: no effect
    // The connect call blocks, so it runs on its own thread while this one cancels. The lambda
    // borrows `rig` and `silent`; the future's destructor waits for the thread, so both outlive it
    // even when an assertion returns early, and the 20 s limit bounds that wait.
    auto waiting = std::async(std::launch::async, [&] {
        return google_calendar_connect(rig.stores, *rig.secrets, rig.state, silent, std::nullopt, {20s, 2s});
    });
    // A cancel sent before the sign-in fills its slot would have no effect, so the test waits
    // until the slot is occupied.
    ASSERT_TRUE(test::wait_until("the sign-in to wait", 10s,
                                 [&] { return bool(rig.state.google_sign_in->cancel_slot().current()); }));
    cancel_google_calendar_sign_in(rig.state);
    // Waiting 10 s, well under the sign-in's own limit of 20 s, and checking the text below show
    // that the cancel ended it and not the timeout.
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(test::error_of(waiting.get()), "Login com Google cancelado.");
    EXPECT_FALSE(rig.stored());
}

// A requested hint with an '@' wins and is returned untrimmed. Otherwise the stored email is used,
// even when empty, and only the lack of both a hint and a profile gives `nullopt`.
TEST(GoogleCalendarConnect, LoginHintAndCalendarName) {
    CalProfile no_mail;
    const struct {
        std::optional<std::string> requested;
        std::optional<CalProfile> stored;
        std::optional<std::string> want;
    } cases[] = {
        {" a@b.com ", fresh("x"), " a@b.com "},
        {"sem-arroba", fresh("x"), "ana@example.com"},
        {std::nullopt, no_mail, ""},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(calendar_login_hint(c.requested, c.stored), c.want);
    // The name is appended as given: its leading space follows the one after the dot, hence two
    // spaces, and the trailing space stays.
    EXPECT_EQ(dedicated_calendar_name(" Acme "), "Kelo \u00b7  Acme ");
}

TEST(MailCalendarConnect, GoogleHostsAndUsableCalendars) {
    // Letter case and a single trailing dot are tolerated. Two dots, a leading space or a longer
    // domain that merely begins with the Gmail host are not.
    for (const char* host : {"imap.gmail.com", "IMAP.Gmail.COM.", "imap.googlemail.com", "imap.googlemail.com."})
        EXPECT_TRUE(is_google_imap_host(host)) << host;
    for (const char* host : {"imap.gmail.com..", "gmail.com", "imap.gmail.com.evil.example", "outlook.office365.com",
                             " imap.gmail.com", ""})
        EXPECT_FALSE(is_google_imap_host(host)) << host;

    // Most entries carry the wanted name but fail for another reason: the primary's id equals the
    // account email apart from case, classroom7 fails by its id, leitura has its last flag false,
    // and kelo2 differs in the case of its name. By name, only kelo3 is left.
    const std::vector<model::CalendarChoice> listed = {
        {"ANA@example.com", "Kelo · Acme", "", false, false, true},  // the primary calendar
        {"classroom7", "Kelo · Acme", "", false, false, true},
        {"leitura", "Kelo · Acme", "", false, false, false},
        {"kelo1", "Antigo", "", false, false, true},
        {"kelo2", "kelo · acme", "", false, false, true},
        {"kelo3", "Kelo · Acme", "", false, false, true},
        {"Classroom8", "Outra", "", false, false, true},
    };
    // A usable linked id wins whatever its name, as kelo1 and Classroom8 show; the classroom
    // exclusion thus depends on letter case. A linked id that is unusable or empty falls back to
    // the search by name, which gives kelo3.
    const struct {
        std::string linked;
        std::optional<std::string> want;
    } cases[] = {
        {"kelo1", "kelo1"},      {"ANA@example.com", "kelo3"}, {"leitura", "kelo3"},
        {"classroom7", "kelo3"}, {"Classroom8", "Classroom8"}, {"", "kelo3"},
    };
    for (const auto& c : cases) {
        auto got = find_mail_calendar(listed, c.linked, "Kelo · Acme", "ana@example.com");
        EXPECT_EQ(got ? std::optional(got->id) : std::nullopt, c.want) << c.linked;
    }
    // With only the primary and the name in different case to pick from, the result is empty and
    // not a near match.
    EXPECT_FALSE(find_mail_calendar({listed[0], listed[4]}, "", "Kelo · Acme", "ana@example.com"));
}

// Starting the server once serves the whole suite, so calendars on it are shared between the
// tests, while accounts, secrets and profiles live in each test's own rig.
class MailCalendarRadicale : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new RadicaleServer();
        // The collection's id is the user's own address, which makes it the primary calendar of
        // that account. It bears the dedicated name to tempt the search by name, and its colour
        // has an alpha part that the status is expected to drop.
        server_->make_calendar(RadicaleServer::kUser, "Kelo · Acme", "#3366CCFF");
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // Adds or updates an account by id. A null `secret` leaves the account without an app
    // password. The ASSERTs return only from this helper, so after a failure the calling test goes
    // on.
    static void add_account(ConnectionRig& rig, const std::string& id, model::MailAuth auth, const std::string& host,
                            const char* secret) {
        model::MailAccount a;
        a.id = id;
        // The padding checks that the connection stores the address trimmed.
        a.email = std::string(" ") + RadicaleServer::kUser + " ";
        a.username = RadicaleServer::kUser;
        a.imap = {host, 993, model::MailSecurity::tls};
        a.smtp = {"smtp.gmail.com", 465, model::MailSecurity::tls};
        a.auth = auth;
        ASSERT_TRUE(mail::update_mail_accounts(rig.stores, [&](auto& list) { mail::upsert_account(list, a); }));
        if (secret) {
            ASSERT_TRUE(mail::store_account_secret(*rig.secrets, id, secret));
        }
    }
    static RadicaleServer* server_;
};
RadicaleServer* MailCalendarRadicale::server_ = nullptr;

TEST_F(MailCalendarRadicale, ConnectsAGoogleAccountOnly) {
    ConnectionRig rig(server_->base_url());
    // An existing Google connection with its token gives the refusals something to damage; both
    // are checked after each attempt.
    rig.store(history("ana@example.com", "kelo1"));
    rig.store_token();
    add_account(rig, "google", model::MailAuth::oauth_google, "imap.gmail.com", nullptr);
    add_account(rig, "microsoft", model::MailAuth::oauth_microsoft, "outlook.office365.com", nullptr);
    add_account(rig, "empresa", model::MailAuth::password, "imap.empresa.com.br", RadicaleServer::kPassword);
    add_account(rig, "sem-senha", model::MailAuth::password, "imap.gmail.com", nullptr);
    add_account(rig, "errada", model::MailAuth::password, "imap.gmail.com", "senha-errada");
    // The google account is refused for its sign-in type although its host is right, and empresa
    // for its host although its password is the server's own. sem-senha has no secret to send,
    // while errada has one that the server rejects.
    const struct {
        const char* id;
        std::string error;
    } refusals[] = {
        {"nada", "Conta de e-mail não encontrada."},
        {"google", "Esta conta entra com Google: use “Conectar com” a conta."},
        {"microsoft",
         "Esta conta de e-mail é da Microsoft; o Google Agenda só se conecta por uma conta de e-mail do Google."},
        {"empresa",
         "Esta conta de e-mail não é do Google (Gmail); o Google Agenda só se conecta por uma conta de "
         "e-mail do Google."},
        {"sem-senha", kConnectNoAppPassword},
        {"errada", "O Google recusou a senha de app do e-mail. Atualize a senha na conta de e-mail e tente de novo."},
    };
    for (const auto& c : refusals) {
        EXPECT_EQ(test::error_of(google_calendar_connect_mail(rig.stores, *rig.secrets, rig.state, c.id)), c.error)
            << c.id;
        EXPECT_EQ(rig.stored(), history("ana@example.com", "kelo1"));
        EXPECT_TRUE(read_calendar_token(*rig.secrets, kRigKey));
    }

    // The primary calendar carries the dedicated name but is never chosen.
    add_account(rig, "m2", model::MailAuth::password, "IMAP.GoogleMail.com.", RadicaleServer::kPassword);
    // A cached access token, valid for an hour, makes it visible whether an attempt drops the
    // Google authorization: a failed one must keep it, a successful one must clear it.
    rig.state.google_sign_in->put_token_state(kRigKey, {"at", std::chrono::steady_clock::now() + 1h});
    {
        // A profile that cannot be written leaves the Google authorization in place.
        const auto file = rig.dir.path() / "calendar.json";
        std::filesystem::rename(file, rig.dir.path() / "calendar.bak");
        // A non-empty directory now stands where the profile file belongs, and a file cannot
        // replace it. The real profile waits under the .bak name.
        std::filesystem::create_directories(file / "x");
        // Only the presence of an error matters here, so its text is not pinned down.
        EXPECT_NE(test::error_of(google_calendar_connect_mail(rig.stores, *rig.secrets, rig.state, "m2")),
                  "(sem erro)");
        EXPECT_TRUE(read_calendar_token(*rig.secrets, kRigKey));
        EXPECT_TRUE(rig.state.google_sign_in->token_state_for(kRigKey)->cached);
        // The directory has to go first, since the profile cannot be renamed onto it.
        std::filesystem::remove_all(file);
        std::filesystem::rename(rig.dir.path() / "calendar.bak", file);
    }
    auto s = google_calendar_connect_mail(rig.stores, *rig.secrets, rig.state, "m2");
    ASSERT_TRUE(s) << s.error();
    // `calendar_id` and `calendar_name` stay empty because the account's only calendar is the
    // primary, which does not qualify. The sync history of the former Google connection is gone as
    // well.
    CalProfile want;
    want.email = RadicaleServer::kUser;
    want.mode = "caldav";
    want.mail_account_id = "m2";
    EXPECT_EQ(rig.stored(), want);
    // Once the mail connection is stored, both the refresh token and the cached access token of
    // the Google sign-in are removed.
    EXPECT_EQ(test::error_of(read_calendar_token(*rig.secrets, kRigKey)), kConnectNoToken);
    EXPECT_FALSE(rig.state.google_sign_in->token_state_for(kRigKey)->cached);
    model::CalGoogleStatus connected{
        true, true, RadicaleServer::kUser, {{RadicaleServer::kUser, "Kelo · Acme", "#3366CC", false, false, true}}, "",
        "",   true};
    EXPECT_EQ(*s, connected);
}

// The status call succeeds even when the connection has a problem, and reports the problem in
// `last_error`. Choosing the primary calendar, by contrast, fails outright with the same text.
TEST_F(MailCalendarRadicale, StatusAndChoiceOverCalDav) {
    ConnectionRig rig(server_->base_url());
    add_account(rig, "m1", model::MailAuth::password, "imap.gmail.com", RadicaleServer::kPassword);
    CalProfile base;
    base.email = RadicaleServer::kUser;
    base.calendar_name = "Projetos";
    base.mode = "caldav";
    base.mail_account_id = "m1";
    // The message about a missing calendar quotes the stored `calendar_name`, here Projetos. In
    // the last case the calendar is just as unknown, but the account "outra" has no app password,
    // and that error is the one reported.
    const struct {
        const char* name;
        std::string calendar_id, account;
        std::string last_error;
    } cases[] = {
        {"primary calendar", RadicaleServer::kUser, "m1", kConnectPrimary},
        {"dedicated calendar gone", "sumiu", "m1", "A agenda “Projetos” não está mais no seu Google. Escolha outra."},
        {"no app password", "sumiu", "outra", kConnectNoAppPassword},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CalProfile p = base;
        p.calendar_id = c.calendar_id;
        p.mail_account_id = c.account;
        rig.store(p);
        auto s = google_calendar_status(rig.stores, *rig.secrets, rig.state);
        ASSERT_TRUE(s) << s.error();
        EXPECT_TRUE(s->via_mail);
        EXPECT_EQ(s->last_error, c.last_error);
    }
    // Back to a profile with no calendar chosen, so the refusal comes from the requested id, the
    // account's own address, and not from a stored choice.
    rig.store(base);
    EXPECT_EQ(test::error_of(set_dedicated_calendar(rig.stores, *rig.secrets, rig.state, RadicaleServer::kUser)),
              kConnectPrimary);
}

}  // namespace
}  // namespace kelo::calendar
