#pragma once
// The event by which an account's IDLE watcher tells the window of new mail
// in its INBOX: "mail:news" with {"account_id": id}.
#include <string>
#include <string_view>

#include "framework/app.h"
#include "mail/connections/idle_watcher.h"

namespace kelo::mail {

inline constexpr std::string_view kMailNewsEvent = "mail:news";

// The notifier of one account's watcher: emits kMailNewsEvent; a failed
// emission is ignored. `app` must outlive the watcher.
NewMailNotifier news_notifier(fw::App& app, std::string account_id);

}  // namespace kelo::mail
