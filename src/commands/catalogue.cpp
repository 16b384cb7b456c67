/*
 * Joins the command lists of the separate areas into one table, which callers get as a span.
 */
#include "commands/catalogue.h"

#include <vector>

namespace kelo::commands {

std::span<const Command> all_commands() {
    // Built by the lambda on the first call and const from then on, so the spans handed out stay
    // valid; the language makes this initialisation happen once even when threads race for it.
    static const std::vector<Command> table = [] {
        std::vector<Command> all;
        // A new area has to be added to this list, or its commands are missing from the table.
        for (auto area : {shell_commands(),
                          updater_commands(),
                          api_commands(),
                          notification_commands(),
                          api_file_commands(),
                          job_commands(),
                          auth_commands(),
                          identity_commands(),
                          provider_commands(),
                          chat_commands(),
                          mail_signin_commands(),
                          mail_account_commands(),
                          mail_listing_commands(),
                          mail_message_commands(),
                          mail_attachment_commands(),
                          mail_send_commands(),
                          mail_news_commands(),
                          mail_ai_commands(),
                          calendar_connect_commands(),
                          calendar_view_commands(),
                          calendar_sync_commands()})
            all.insert(all.end(), area.begin(), area.end());
        return all;
    }();
    return table;
}

}  // namespace kelo::commands
