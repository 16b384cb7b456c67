#pragma once
// The commands of each area, declared beside their handlers
// (commands/command.h).
#include <span>

#include "commands/command.h"

namespace kelo::commands {

// Every command, in the order of the areas below.
std::span<const Command> all_commands();

std::span<const Command> shell_commands();  // commands/shell.cpp

std::span<const Command> api_commands();               // commands/api.cpp
std::span<const Command> notification_commands();      // commands/notifications.cpp
std::span<const Command> api_file_commands();          // commands/api_explorer.cpp
std::span<const Command> job_commands();               // commands/jobs.cpp
std::span<const Command> auth_commands();              // commands/auth.cpp
std::span<const Command> identity_commands();          // commands/identity.cpp
std::span<const Command> provider_commands();          // commands/provider.cpp
std::span<const Command> chat_commands();              // commands/chat.cpp
std::span<const Command> mail_signin_commands();       // commands/mail_signin.cpp
std::span<const Command> mail_account_commands();      // commands/mail_accounts.cpp
std::span<const Command> mail_listing_commands();      // commands/mail_listing.cpp
std::span<const Command> mail_message_commands();      // commands/mail_messages.cpp
std::span<const Command> mail_attachment_commands();   // commands/mail_attachments.cpp
std::span<const Command> mail_send_commands();         // commands/mail_send.cpp
std::span<const Command> mail_news_commands();         // commands/mail_news.cpp
std::span<const Command> mail_ai_commands();           // commands/mail_ai.cpp
std::span<const Command> calendar_connect_commands();  // commands/calendar_connect.cpp
std::span<const Command> calendar_view_commands();     // commands/calendar_view.cpp
std::span<const Command> calendar_sync_commands();     // commands/calendar_sync.cpp
std::span<const Command> updater_commands();           // commands/updater.cpp

}  // namespace kelo::commands
