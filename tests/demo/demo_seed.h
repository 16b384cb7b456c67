#pragma once
// The application's state at the start of a demo, written where the
// application reads it (the data folder of XDG_DATA_HOME, the Secret
// Service of the session): one mail account on the loopback Dovecot and SMTP
// sink, the model provider "anthropic_api" with its key, and the calendar
// link of the demo user in the demo company (CalDAV in Radicale, the
// account's own calendar shown, the dedicated calendar chosen, so that
// "Sincronizar agora" works at once). Only the sign-in is left to the user. Throws std::runtime_error naming what could
// not be written.
#include <string>

namespace kelo::demo {

struct DemoServers {
    int imaps_port = 0;
    int smtp_port = 0;  // implicit TLS
    std::string model_key;
};

inline constexpr const char* kDemoMailAccountId = "6d656d6f-0000-4000-8000-000000000001";
// The CalDAV password's entry: an account id of the mail store's form that
// no listed account has, so that the calendar signs in to Radicale without a
// second mail account in the mail screen.
inline constexpr const char* kDemoCalendarSecretId = "6d656d6f-0000-4000-8000-0000000000ca";
inline constexpr const char* kDemoModel = "claude-demo";

void seed_app_data(const DemoServers& servers);

}  // namespace kelo::demo
