// The sign-in commands as the front end calls them: a Microsoft sign-in
// answered with its session, cancelled from the cancel command, and the
// Google client commands with what they answer and whom they change.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "commands/mail_signin.h"
#include "fakes/fake_browser.h"
#include "fakes/oauth_authority.h"
#include "fakes/page_answer.h"
#include "fakes/test_app.h"
#include "fakes/wait.h"
#include "platform/credential_store.h"
#include "platform/settings_store.h"

using namespace std::chrono_literals;
using kelo::test::FakeBrowser;
using kelo::test::FakeOauthAuthority;
using OrderedJson = nlohmann::ordered_json;

namespace {

// An application handle whose opener is the stand-in browser.
struct BrowserApp {
    // Declared first and so destroyed last: the application below keeps its settings in this data
    // folder.
    kelo::test::TestApp base;  // the data folder and XDG_DATA_HOME
    std::shared_ptr<FakeBrowser> browser;
    std::unique_ptr<kelo::fw::App> app;
    explicit BrowserApp(kelo::test::FakeBrowserScript script = {}) : browser(std::make_shared<FakeBrowser>(script)) {
        kelo::fw::AppServices s;
        s.data_dir = base.data_dir();
        // Kept in memory, so the tests neither read nor change the keychain of the machine they
        // run on.
        s.credentials = kelo::platform::make_memory_credential_store();
        s.stores = std::make_shared<kelo::platform::SettingsStores>(
            base.data_dir(), kelo::platform::SettingsStores::Options{.autosave = std::nullopt});
        s.opener = browser;
        app = std::make_unique<kelo::fw::App>(std::move(s));
    }
};

}  // namespace

TEST(MailSignInCommands, MicrosoftSignInAnswersItsSessionAndCancelEndsIt) {
    FakeOauthAuthority authority(FakeOauthAuthority::Shape::Microsoft);
    // Both Microsoft addresses point at the local authority. The Google endpoints can stay empty
    // because no Google sign-in is started here.
    kelo::mail::MailSignInState state({"client-1", authority.authorize_url(), authority.token_url()},
                                      kelo::signin::GoogleEndpoints{});
    BrowserApp ok;
    auto r = kelo::test::page_answer(kelo::commands::mail_microsoft_sign_in(state, *ok.app, std::nullopt, {5s, 2s}));
    ASSERT_TRUE(r) << r.error();
    // The exact list of fields also shows that no token is handed to the page.
    std::vector<std::string> keys;
    for (auto& [k, v] : r->items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"session_id", "email", "display_name"}));
    EXPECT_EQ((*r)["email"], "ana@example.com");

    // This browser does not follow the address it is given, so the sign-in never gets its answer
    // and waits until it is cancelled.
    BrowserApp silent({.follow = false});
    EXPECT_EQ(kelo::test::page_answer(kelo::commands::mail_microsoft_cancel(state)),
              OrderedJson(nullptr));  // nothing running: nothing happens
    // Runs on its own thread because page_answer blocks until the sign-in ends. The lambda refers
    // to state and silent; the future is declared after them and waits for the thread when
    // destroyed, so both outlive it.
    auto waiting = std::async(std::launch::async, [&] {
        return kelo::test::page_answer(
            kelo::commands::mail_microsoft_sign_in(state, *silent.app, std::nullopt, {20s, 2s}));
    });
    // Cancelling before the sign-in has entered its slot would do nothing, as the call above
    // shows, and the sign-in would then go on waiting. So the test waits until the slot is taken.
    ASSERT_TRUE(kelo::test::wait_until("the sign-in to wait", 10s,
                                       [&] { return bool(state.microsoft.cancel_slot().current()); }));
    EXPECT_EQ(kelo::test::page_answer(kelo::commands::mail_google_cancel(state)),
              OrderedJson(nullptr));  // the other slot: no effect
    // Still running after the Google cancel: each provider has its own slot.
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    EXPECT_EQ(kelo::test::page_answer(kelo::commands::mail_microsoft_cancel(state)), OrderedJson(nullptr));
    EXPECT_EQ(waiting.get().error(), "Login com Microsoft cancelado.");
}

TEST(MailSignInCommands, GoogleClientSavedShownAndCleared) {
    BrowserApp b;
    // No sign-in is started in this test, so these endpoints are never contacted; they only have
    // to be there.
    kelo::mail::MailSignInState state({"", "", ""}, {"https://g/auth", "https://g/token", "", ""});
    kelo::signin::GoogleSignInState calendar;
    // The other Google sign-in states that must follow the mail client. Saving and clearing pass
    // the change on to each of them, so that they do not keep an old client.
    kelo::signin::GoogleSignInState* others[] = {&calendar};
    auto& app = *b.app;
    EXPECT_EQ(kelo::test::page_answer(kelo::commands::google_oauth_info(state, app)).value(),
              OrderedJson({{"source", "none"}, {"client_id", ""}}));
    EXPECT_EQ(kelo::test::page_answer(kelo::commands::mail_google_available(state)), OrderedJson(false));
    // Refused for its ending alone, before anything is stored.
    EXPECT_EQ(kelo::commands::google_oauth_save(state, app, "x", "y", others).error(),
              "O ID do cliente termina com “.apps.googleusercontent.com”. Copie o ID inteiro da credencial.");
    auto saved = kelo::test::page_answer(
        kelo::commands::google_oauth_save(state, app, " 42.apps.googleusercontent.com ", "shh", others));
    ASSERT_TRUE(saved) << saved.error();
    // The ID was given with a space on either side and comes back trimmed. The source changes from
    // none to app.
    EXPECT_EQ(*saved, OrderedJson({{"source", "app"}, {"client_id", "42.apps.googleusercontent.com"}}));
    EXPECT_EQ(kelo::test::page_answer(kelo::commands::google_oauth_info(state, app)).value(), *saved);
    EXPECT_EQ(kelo::test::page_answer(kelo::commands::mail_google_available(state)), OrderedJson(true));
    EXPECT_EQ(calendar.client(), state.google.client());
    // The page learns the client ID but never gets the secret back.
    EXPECT_EQ(saved->dump().find("shh"), std::string::npos);

    EXPECT_EQ(kelo::test::page_answer(kelo::commands::google_oauth_clear(state, app, others)).value(),
              OrderedJson({{"source", "none"}, {"client_id", ""}}));
    EXPECT_EQ(kelo::test::page_answer(kelo::commands::mail_google_available(state)), OrderedJson(false));
    // Clearing reaches the other state as well, just as saving did.
    EXPECT_FALSE(calendar.client());
}
