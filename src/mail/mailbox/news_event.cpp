/*
 * Builds a callback that captures the app by reference and owns its account id.
 */
#include "mail/mailbox/news_event.h"

#include <nlohmann/json.hpp>

namespace kelo::mail {

NewMailNotifier news_notifier(fw::App& app, std::string account_id) {
    return [&app, id = std::move(account_id)] { (void)app.emit(kMailNewsEvent, nlohmann::json{{"account_id", id}}); };
}

}  // namespace kelo::mail
