#pragma once
// The setting of the calendar connection tests: a data folder with a signed-in
// session (company "Acme", key "acme:u1"), an in-memory credential store, a
// loopback Google OAuth authority and Google Calendar API fake, and the
// calendar state pointing at both (and at `caldav_base` for CalDAV).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "calendar/cal_state.h"
#include "calendar/profile.h"
#include "fakes/google_calendar_fake.h"
#include "fakes/oauth_authority.h"
#include "fakes/temp_dir.h"
#include "platform/credential_store.h"
#include "platform/settings_store.h"
#include "signin/google_client.h"

namespace kelo::test {

// The error text of a call that should have failed.
template <class T>
std::string error_of(const Result<T>& r) {
    return r ? std::string("(sem erro)") : r.error();
}

inline constexpr const char* kRigKey = "acme:u1";
inline constexpr const char* kRigRefreshToken = "rt-stored";

struct ConnectionRig {
    explicit ConnectionRig(const std::string& caldav_base = "https://127.0.0.1:1")
        : stores(dir.path(), {.autosave = std::nullopt}),
          state(calendar::CalStateConfig{google.base_url(), caldav_base},
                signin::build_google_oauth_client("cid.apps.googleusercontent.com", std::string("shh"),
                                                  {authority.authorize_url(), authority.token_url(), "", ""})) {
        std::ofstream(dir.path() / "session.json")
            << R"({"database":"acme","user_id":"u1","accessible_tenants":[{"database_name":"acme","name":"Acme"}]})";
        authority.accept_refresh_token(kRigRefreshToken);
    }

    // The stored profile of the key, or none.
    std::optional<calendar::CalProfile> stored() {
        auto p = calendar::read_cal_profile(stores, kRigKey);
        EXPECT_TRUE(p) << p.error();
        return p ? *p : std::nullopt;
    }
    void store(const calendar::CalProfile& p) { ASSERT_TRUE(calendar::write_cal_profile(stores, kRigKey, p)); }
    void store_token() { ASSERT_TRUE(calendar::store_calendar_token(*secrets, kRigKey, kRigRefreshToken)); }

    TempDir dir;
    platform::SettingsStores stores;
    std::shared_ptr<platform::CredentialStore> secrets = platform::make_memory_credential_store();
    FakeOauthAuthority authority{FakeOauthAuthority::Shape::Google};
    GoogleCalendarFake google{"at-1"};
    calendar::CalState state;
};

}  // namespace kelo::test
