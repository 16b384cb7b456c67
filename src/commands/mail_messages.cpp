/*
 * Offers the message commands: the unified inbox, search, paging through a folder, opening,
 * flagging and deleting. The plain functions share one pattern: call the mail layer, turn a
 * failure into the user's text, and otherwise move the value out or answer with an empty success.
 * The overloads taking a Context draw the states from it, build a MessageKey where one message is
 * meant, and call the plain function of the same name. No state is kept here; what lasts between
 * calls lives in the mail and sign-in states.
 */
#include "commands/mail_messages.h"

#include "commands/catalogue.h"
#include "mail/mailbox/mailbox_changes.h"
#include "mail/mailbox/mailbox_reads.h"
#include "mail/mailbox/unified_inbox.h"

namespace kelo::commands {

Result<model::UnifiedMailList> mail_list_unified(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                                 std::uint32_t limit) {
    // `limit` is passed on unchecked, zero included; its meaning is settled by list_unified_inbox.
    auto list = mail::list_unified_inbox(app, state, signin, limit);
    if (!list) return fail(mail::user_text(list.error()));
    // `list` is a local result, so moving from it hands the whole list over without a copy.
    return std::move(*list);
}

// Takes no sign-in state, unlike the other functions here, so a search cannot depend on an
// account's credential being readable.
Result<std::vector<model::MailSummary>> mail_search(fw::App& app, mail::MailState& state, std::string_view query) {
    auto found = mail::search_messages(app, state, query);
    if (!found) return fail(mail::user_text(found.error()));
    return std::move(*found);
}

// `offset` and `limit` are neighbours of the same type, so a swapped call compiles and asks for
// the wrong page; keep the order the same through all three layers.
Result<model::MailPage> mail_list_messages(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                           std::string_view account_id, std::string_view folder, std::uint32_t offset,
                                           std::uint32_t limit) {
    auto page = mail::list_messages(app, state, signin, account_id, folder, offset, limit);
    if (!page) return fail(mail::user_text(page.error()));
    return std::move(*page);
}

// The choice about remote images is made per call and handed on with the key; it is not remembered
// here.
Result<model::MailMessage> mail_get_message(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                            const mail::MessageKey& key, bool allow_remote_images) {
    auto message = mail::open_message(app, state, signin, key, allow_remote_images);
    if (!message) return fail(mail::user_text(message.error()));
    return std::move(*message);
}

// Each flag is optional on its own, so one can be given without the other. Both are passed on as
// they came, even when neither is set.
Result<void> mail_set_flags(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                            const mail::MessageKey& key, std::optional<bool> seen, std::optional<bool> flagged) {
    auto done = mail::set_message_flags(app, state, signin, key, seen, flagged);
    // The error has to be converted by hand: the mail layer's error is not the text that this
    // Result carries.
    if (!done) return fail(mail::user_text(done.error()));
    return {};
}

// The key must be the one the message was listed with; a uid read under another uidvalidity may
// stand for a different message.
Result<void> mail_delete_message(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                 const mail::MessageKey& key) {
    auto done = mail::delete_message(app, state, signin, key);
    if (!done) return fail(mail::user_text(done.error()));
    return {};
}

// ------------------------------------------------------------ the commands

struct MailListUnifiedArgs {
    std::uint32_t limit = 0;
};
constexpr auto json_record(kelo::json::Tag<MailListUnifiedArgs>) {
    return kelo::json::record<MailListUnifiedArgs>("MailListUnifiedArgs",
                                                   kelo::json::field("limit", &MailListUnifiedArgs::limit));
}
struct MailSearchArgs {
    std::string query;
};
constexpr auto json_record(kelo::json::Tag<MailSearchArgs>) {
    return kelo::json::record<MailSearchArgs>("MailSearchArgs", kelo::json::field("query", &MailSearchArgs::query));
}
// Addresses a folder and not a message, so it has no uid or uidvalidity, only the page wanted.
struct MailListMessagesArgs {
    std::string account_id;
    std::string folder;
    std::uint32_t offset = 0;
    std::uint32_t limit = 0;
};
constexpr auto json_record(kelo::json::Tag<MailListMessagesArgs>) {
    using A = MailListMessagesArgs;
    return kelo::json::record<A>("MailListMessagesArgs", kelo::json::field("accountId", &A::account_id),
                                 kelo::json::field("folder", &A::folder), kelo::json::field("offset", &A::offset),
                                 kelo::json::field("limit", &A::limit));
}
struct MailGetMessageArgs {
    std::string account_id;
    std::string folder;
    std::uint32_t uidvalidity = 0;
    std::uint32_t uid = 0;
    // Starts as false, so remote images are allowed only where the arguments say so.
    bool allow_remote_images = false;
};
constexpr auto json_record(kelo::json::Tag<MailGetMessageArgs>) {
    using A = MailGetMessageArgs;
    return kelo::json::record<A>("MailGetMessageArgs", kelo::json::field("accountId", &A::account_id),
                                 kelo::json::field("folder", &A::folder),
                                 kelo::json::field("uidvalidity", &A::uidvalidity), kelo::json::field("uid", &A::uid),
                                 kelo::json::field("allowRemoteImages", &A::allow_remote_images));
}
struct MailSetFlagsArgs {
    std::string account_id;
    std::string folder;
    std::uint32_t uidvalidity = 0;
    std::uint32_t uid = 0;
    // An optional keeps "not given" apart from false, which a plain bool could not: {"seen": true}
    // leaves `flagged` empty rather than false.
    std::optional<bool> seen;
    std::optional<bool> flagged;
};
constexpr auto json_record(kelo::json::Tag<MailSetFlagsArgs>) {
    using A = MailSetFlagsArgs;
    return kelo::json::record<A>("MailSetFlagsArgs", kelo::json::field("accountId", &A::account_id),
                                 kelo::json::field("folder", &A::folder),
                                 kelo::json::field("uidvalidity", &A::uidvalidity), kelo::json::field("uid", &A::uid),
                                 kelo::json::field("seen", &A::seen), kelo::json::field("flagged", &A::flagged));
}
// The same four values that open the arguments for reading and flagging, with nothing added, since
// the key is all a deletion needs.
struct MailDeleteMessageArgs {
    std::string account_id;
    std::string folder;
    std::uint32_t uidvalidity = 0;
    std::uint32_t uid = 0;
};
constexpr auto json_record(kelo::json::Tag<MailDeleteMessageArgs>) {
    using A = MailDeleteMessageArgs;
    return kelo::json::record<A>("MailDeleteMessageArgs", kelo::json::field("accountId", &A::account_id),
                                 kelo::json::field("folder", &A::folder),
                                 kelo::json::field("uidvalidity", &A::uidvalidity), kelo::json::field("uid", &A::uid));
}

using MailSignIn = mail::MailSignInState;

Result<model::UnifiedMailList> mail_list_unified(Context& c, const MailListUnifiedArgs& a) {
    return c.with<mail::MailState, MailSignIn>(
        [&](mail::MailState& m, MailSignIn& s) { return mail_list_unified(c.app, m, s, a.limit); });
}
// Asks the context for the mail state alone, in line with what the plain search takes.
Result<std::vector<model::MailSummary>> mail_search(Context& c, const MailSearchArgs& a) {
    return c.with<mail::MailState>([&](mail::MailState& m) { return mail_search(c.app, m, a.query); });
}
Result<model::MailPage> mail_list_messages(Context& c, const MailListMessagesArgs& a) {
    return c.with<mail::MailState, MailSignIn>([&](mail::MailState& m, MailSignIn& s) {
        return mail_list_messages(c.app, m, s, a.account_id, a.folder, a.offset, a.limit);
    });
}
Result<model::MailMessage> mail_get_message(Context& c, const MailGetMessageArgs& a) {
    return c.with<mail::MailState, MailSignIn>([&](mail::MailState& m, MailSignIn& s) {
        // The key is built in the order account, folder, uidvalidity, uid. The last two share a
        // type, so the compiler would not notice an exchange.
        return mail_get_message(c.app, m, s, {a.account_id, a.folder, a.uidvalidity, a.uid}, a.allow_remote_images);
    });
}
Result<void> mail_set_flags(Context& c, const MailSetFlagsArgs& a) {
    return c.with<mail::MailState, MailSignIn>([&](mail::MailState& m, MailSignIn& s) {
        // `seen` comes before `flagged` in every layer; both are optional bools, and exchanging
        // them would change the wrong flag without an error.
        return mail_set_flags(c.app, m, s, {a.account_id, a.folder, a.uidvalidity, a.uid}, a.seen, a.flagged);
    });
}
Result<void> mail_delete_message(Context& c, const MailDeleteMessageArgs& a) {
    return c.with<mail::MailState, MailSignIn>([&](mail::MailState& m, MailSignIn& s) {
        return mail_delete_message(c.app, m, s, {a.account_id, a.folder, a.uidvalidity, a.uid});
    });
}

// A new command needs an entry here as well as its overload taking a Context. The array is static
// because the span merely refers to it, and the entries are kept in alphabetical order.
std::span<const Command> mail_message_commands() {
    static const Command list[] = {
        command("mail_delete_message", Runs::Task, &mail_delete_message),
        command("mail_get_message", Runs::Task, &mail_get_message),
        command("mail_list_messages", Runs::Task, &mail_list_messages),
        command("mail_list_unified", Runs::Task, &mail_list_unified),
        command("mail_search", Runs::Task, &mail_search),
        command("mail_set_flags", Runs::Task, &mail_set_flags),
    };
    return list;
}

}  // namespace kelo::commands
