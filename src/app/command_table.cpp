// The table of every command the front end may call. A command whose handler
// is null answers not_built_text() after its arguments were read.
#include "app/command_support.h"
#include "app/dispatcher.h"
#include "app/provider_detection.h"
#include "app/shell_commands.h"
#include "chat/conversations.h"
#include "commands/api.h"
#include "commands/api_explorer.h"
#include "commands/auth.h"
#include "commands/calendar_connect.h"
#include "commands/calendar_sync.h"
#include "commands/calendar_view.h"
#include "commands/chat.h"
#include "commands/identity.h"
#include "commands/jobs.h"
#include "commands/mail_accounts.h"
#include "commands/mail_ai.h"
#include "commands/mail_attachments.h"
#include "commands/mail_listing.h"
#include "commands/mail_messages.h"
#include "commands/mail_news.h"
#include "commands/mail_send.h"
#include "commands/mail_signin.h"
#include "commands/notifications.h"
#include "commands/provider.h"
#include "commands/updater.h"
#include "core/log.h"
#include "framework/updater.h"
#include "mail_ai/attach.h"
#include "model/mail_ai_records.h"
#include "model/sync_scope.h"
#include "providers/config.h"

namespace kelo::app {
namespace {

using json = nlohmann::ordered_json;
using api::JobStreamRegistry;
using api::RestClient;
using session::DualState;
using MailSignIn = mail::MailSignInState;
// One-letter forms for the second column of the table. Every row that needs the RestClient is
// marked T, because that client's request operations block; keep this when adding a row.
constexpr Runs S = Runs::Sync;
constexpr Runs T = Runs::Task;

// Turns a record reader's message into this command's argument error.
auto arg_error(const Ctx& c) {
    // Captures the command name and no reference to the Ctx itself, so the reader that receives
    // this function only has to supply the argument's key and the reason.
    return [cmd = c.command](std::string_view key, std::string_view reason) {
        return argument_error_text(cmd, key, reason);
    };
}

// The message named by the first four arguments (accountId folder uidvalidity uid).
mail::MessageKey message_key(const Args& a) { return {a.text(0), a.text(1), a.u32(2), a.u32(3)}; }

// Builds the rows once, on the first call, and returns the same vector from then on. A row is the
// command name, how it runs, its argument spec and its handler. The spec lists "name:type" pairs
// parted by blanks, with a question mark after the type of an optional one. Handlers read
// arguments by their position in that spec, counted from 0, so reordering a spec means renumbering
// the reads in its handler.
const std::vector<CommandSpec>& table() {
    static const std::vector<CommandSpec> t = {
        // Application shell
        {"install_app_update", T, "",
         [](Ctx& c, const Args&) -> Result<json> {
             // The executable is looked up first, so when that fails the update command is not
             // called and the user gets the reason behind the "Updater indisponível" prefix.
             auto target = fw::running_executable();
             if (!target) return fail(fmt::format("Updater indisponível: {}", target.error()));
             // Unlike the rows built on with_state, this one does not stop when the state is not
             // registered: the command then receives a null pointer. The temporary shared_ptr
             // lives until the end of the full expression, so the raw pointer stays valid
             // throughout the call.
             auto r = commands::install_app_update(c.app.try_state<fw::AppContext>().get(), *target);
             if (!r) return fail(r.error());
             // A command with nothing to report answers JSON null on success; spike_emit and
             // toggle_devtools follow the same pattern.
             return json(nullptr);
         }},
        {"ping", S, "", [](Ctx&, const Args&) -> Result<json> { return json(ping()); }},
        {"spike_emit", S, "",
         [](Ctx& c, const Args&) -> Result<json> {
             auto r = spike_emit(c.app);
             if (!r) return fail(r.error());
             return json(nullptr);
         }},
        {"toggle_devtools", S, "",
         [](Ctx& c, const Args&) -> Result<json> {
             auto r = toggle_devtools(c.window);
             if (!r) return fail(r.error());
             return json(nullptr);
         }},
        // Back-end API client and job streams
        {"api_request", T, "options:RequestOptions",
         [](Ctx& c, const Args& a) {
             // with_state looks the object up and holds a shared_ptr to it until the lambda
             // returns, so the reference stays good even if the state is dropped meanwhile. The
             // lambda spells out its return type because fail() and the command give different
             // types, which deduction would reject.
             return with_state<RestClient>(c, [&](RestClient& r) -> Result<json> {
                 // Read inside with_state, so a RestClient that is not registered is reported
                 // before a record that does not read. The codec's message goes out as it is,
                 // without the command name that arg_error would add.
                 auto o = kelo::json::from_value<api::RequestOptions>(a.json(0));
                 if (!o) return fail(o.error());
                 return commands::api_request(*o, r);
             });
         }},
        {"cancel_job_stream", T, "sessionId:text",
         [](Ctx& c, const Args& a) {
             // Gets the same registry object as the two stream rows below, and the sessionId text
             // is the only link between a cancel and the stream it is meant for.
             return with_state<JobStreamRegistry>(
                 c, [&](JobStreamRegistry& j) { return commands::cancel_job_stream(a.text(0), j); });
         }},
        {"check_connection", T, "",
         [](Ctx& c, const Args&) {
             return with_state<RestClient>(c, [](RestClient& r) { return commands::check_connection(r); });
         }},
        {"delete_file_from_entity", T, "collection:text docId:text fileKey:text",
         [](Ctx& c, const Args& a) {
             // All three arguments are texts, so the compiler cannot notice a swap: 0 is the
             // collection, 1 the document and 2 the file key, as in the spec.
             return with_state<RestClient>(c, [&](RestClient& r) {
                 return commands::delete_file_from_entity(a.text(0), a.text(1), a.text(2), r);
             });
         }},
        {"download_file_to_path", T, "url:text path:text",
         [](Ctx& c, const Args& a) {
             return with_state<RestClient>(
                 c, [&](RestClient& r) { return commands::download_file_to_path(a.text(0), a.text(1), r, c.app); });
         }},
        {"fetch_file_bytes", T, "url:text",
         [](Ctx& c, const Args& a) {
             return with_state<RestClient>(c, [&](RestClient& r) { return commands::fetch_file_bytes(a.text(0), r); });
         }},
        {"get_api_url", T, "",
         [](Ctx& c, const Args&) {
             return with_state<RestClient>(c, [](RestClient& r) { return commands::get_api_url(r); });
         }},
        {"get_domains", T, "",
         [](Ctx& c, const Args&) {
             return with_state<RestClient>(c, [](RestClient& r) { return commands::get_domains(r); });
         }},
        {"get_notifications", T, "",
         [](Ctx& c, const Args&) {
             return with_state<RestClient>(c, [](RestClient& r) { return commands::get_notifications(r); });
         }},
        {"search_data_units", T, "q:text?",
         [](Ctx& c, const Args& a) {
             // The question mark in the spec and opt_text in the handler belong together: an
             // argument that may be absent has to be read with the opt_ form.
             return with_state<RestClient>(
                 c, [&](RestClient& r) { return commands::search_data_units(a.opt_text(0), r); });
         }},
        {"set_api_url", T, "url:text",
         [](Ctx& c, const Args& a) {
             // This is the one managed RestClient that the other rows also receive, so whatever is
             // stored in it here, or by set_locale below, applies to their later requests too.
             return with_state<RestClient>(c, [&](RestClient& r) { return commands::set_api_url(a.text(0), r); });
         }},
        {"set_locale", T, "locale:text",
         [](Ctx& c, const Args& a) {
             return with_state<RestClient>(c, [&](RestClient& r) { return commands::set_locale(a.text(0), r); });
         }},
        {"stream_collection_jobs", T, "collection:text sessionId:text",
         [](Ctx& c, const Args& a) {
             // The order of the types decides the order of the lambda's parameters and which
             // missing state is named. With neither object registered, the error names RestClient,
             // since with_state keeps the first gap it finds.
             return with_state<RestClient, JobStreamRegistry>(c, [&](RestClient& r, JobStreamRegistry& j) {
                 return commands::stream_collection_jobs(a.text(0), a.text(1), r, j, c.app);
             });
         }},
        {"stream_job", T, "collection:text jobId:text sessionId:text",
         [](Ctx& c, const Args& a) {
             return with_state<RestClient, JobStreamRegistry>(c, [&](RestClient& r, JobStreamRegistry& j) {
                 return commands::stream_job(a.text(0), a.text(1), a.text(2), r, j, c.app);
             });
         }},
        {"tenant_locations", T, "databaseName:text query:object",
         [](Ctx& c, const Args& a) {
             // The query goes on as JSON because its spec type, object, says nothing about the
             // keys or the kind of values inside.
             return with_state<RestClient>(
                 c, [&](RestClient& r) { return commands::tenant_locations(a.text(0), a.json(1), r); });
         }},
        {"upload_file_to_collection", T, "collection:text filename:text contentType:text? bytes:bytes",
         [](Ctx& c, const Args& a) {
             return with_state<RestClient>(c, [&](RestClient& r) {
                 // Positions are fixed by the spec, not by what the caller sent: without a
                 // contentType, the bytes are still argument 3.
                 return commands::upload_file_to_collection(a.text(0), a.text(1), a.opt_text(2), a.take_bytes(3), r);
             });
         }},
        {"upload_file_to_entity", T,
         "collection:text docId:text fileKey:text filename:text contentType:text? bytes:bytes",
         [](Ctx& c, const Args& a) {
             return with_state<RestClient>(c, [&](RestClient& r) {
                 // The same upload with two more texts in front of the filename, so each later
                 // index moves by two compared with upload_file_to_collection: the filename is 3,
                 // the optional content type 4 and the bytes 5.
                 return commands::upload_file_to_entity(a.text(0), a.text(1), a.text(2), a.text(3), a.opt_text(4),
                                                        a.take_bytes(5), r);
             });
         }},
        // Session and identity
        {"check_auth", T, "",
         [](Ctx& c, const Args&) {
             return with_state<RestClient>(c, [&](RestClient& r) { return commands::check_auth(r, c.app); });
         }},
        {"dual_login", T, "username:text password:text databaseName:text",
         [](Ctx& c, const Args& a) {
             // Rows of this group that may touch both the token and the stored identities ask for
             // RestClient and DualState together, so they fail before doing anything when either
             // is not registered.
             return with_state<RestClient, DualState>(c, [&](RestClient& r, DualState& d) {
                 return commands::dual_login(a.text(0), a.text(1), a.text(2), r, d, c.app);
             });
         }},
        {"end_impersonation", T, "",
         [](Ctx& c, const Args&) {
             return with_state<RestClient, DualState>(
                 c, [&](RestClient& r, DualState& d) { return commands::end_impersonation(r, d, c.app); });
         }},
        {"identity_status", S, "",
         [](Ctx& c, const Args&) {
             // Asks for DualState alone, so it can be called while no RestClient is registered,
             // and it is the one row of this group marked S.
             return with_state<DualState>(c, [&](DualState& d) { return commands::identity_status(d); });
         }},
        {"impersonate_user", T, "userId:text username:text databaseName:text",
         [](Ctx& c, const Args& a) {
             return with_state<RestClient, DualState>(c, [&](RestClient& r, DualState& d) {
                 // Three texts, as in login, but with another meaning: 0 is the user id and 1 the
                 // username, where login has the username at 0 and the password at 1.
                 return commands::impersonate_user(a.text(0), a.text(1), a.text(2), r, d, c.app);
             });
         }},
        {"login", T, "username:text password:text databaseName:text",
         [](Ctx& c, const Args& a) {
             return with_state<RestClient, DualState>(c, [&](RestClient& r, DualState& d) {
                 // Same spec and same argument order as dual_login; the two rows differ only in
                 // the command they call.
                 return commands::login(a.text(0), a.text(1), a.text(2), r, d, c.app);
             });
         }},
        {"logout", T, "",
         [](Ctx& c, const Args&) {
             return with_state<RestClient, DualState>(
                 c, [&](RestClient& r, DualState& d) { return commands::logout(r, d, c.app); });
         }},
        {"persist_ui_theme", T, "theme:text",
         [](Ctx& c, const Args& a) {
             return with_state<DualState>(
                 c, [&](DualState& d) { return commands::persist_ui_theme(a.text(0), d, c.app); });
         }},
        {"refresh_current_user", T, "",
         [](Ctx& c, const Args&) {
             return with_state<RestClient, DualState>(
                 c, [&](RestClient& r, DualState& d) { return commands::refresh_current_user(r, d, c.app); });
         }},
        {"silent_reauth", T, "",
         [](Ctx& c, const Args&) {
             return with_state<RestClient, DualState>(
                 c, [&](RestClient& r, DualState& d) { return commands::silent_reauth(r, d, c.app); });
         }},
        {"switch_identity", T, "",
         [](Ctx& c, const Args&) {
             return with_state<RestClient, DualState>(
                 c, [&](RestClient& r, DualState& d) { return commands::switch_identity(r, d, c.app); });
         }},
        {"switch_tenant", T, "databaseName:text",
         [](Ctx& c, const Args& a) {
             return with_state<RestClient, DualState>(
                 c, [&](RestClient& r, DualState& d) { return commands::switch_tenant(a.text(0), r, d, c.app); });
         }},
        // HTTP model providers and provider settings
        {"check_provider", T, "providerConfig:ProviderConfig forceRefresh:bool?",
         [](Ctx&, const Args& a) -> Result<json> {
             // Provider configurations are read by this function and not by from_value. The
             // "ProviderConfig" branch of record_check uses it too, so the check and the handler
             // accept the same records. No managed state is needed, hence no with_state.
             auto cfg = providers::read_provider_config(a.json(0));
             if (!cfg) return fail(cfg.error());
             return commands::check_provider(*cfg, a.opt_flag(1));
         }},
        {"list_provider_models", T, "providerConfig:ProviderConfig",
         [](Ctx&, const Args& a) -> Result<json> {
             auto cfg = providers::read_provider_config(a.json(0));
             if (!cfg) return fail(cfg.error());
             return commands::list_provider_models(*cfg);
         }},
        {"provider_key_get", T, "providerType:text",
         [](Ctx& c, const Args& a) { return commands::provider_key_get(a.text(0), c.app.credentials()); }},
        {"provider_key_set", T, "providerType:text apiKey:text",
         [](Ctx& c, const Args& a) { return commands::provider_key_set(a.text(0), a.text(1), c.app.credentials()); }},
        {"open_external", T, "url:text",
         [](Ctx& c, const Args& a) { return commands::open_external(a.text(0), c.app); }},
        // Chat, conversations and MCP bridge
        {"archive_conversation", T, "id:text",
         [](Ctx& c, const Args& a) { return chat::set_conversation_archived(c.app, a.text(0), true); }},
        {"delete_conversation", T, "id:text",
         [](Ctx& c, const Args& a) { return chat::delete_conversation(c.app, a.text(0)); }},
        {"get_conversation", T, "id:text",
         [](Ctx& c, const Args& a) { return chat::get_conversation(c.app, a.text(0)); }},
        {"list_conversations", T, "archived:bool",
         [](Ctx& c, const Args& a) { return chat::list_conversations(c.app, a.flag(0)); }},
        {"save_conversation", T, "conversation:Conversation",
         [](Ctx& c, const Args& a) { return commands::save_conversation(a.json(0), c.app, arg_error(c)); }},
        {"send_to_llm", T,
         "userMessage:text domain:text providerConfig:ProviderConfig requestId:text? attachments:list? history:list? "
         "conversationId:text?",
         [](Ctx& c, const Args& a) {
             // The only row that needs three managed objects besides the application. They are
             // looked up in this order, and the command does not start unless all three are there.
             return with_state<RestClient, ClaudeSessionRegistry, chat::ChatTurns>(
                 c, [&](RestClient& r, ClaudeSessionRegistry& s, chat::ChatTurns& turns) {
                     // The braces fill the fields by position, in the order of the spec. Arguments
                     // 4 and 5, attachments and history, are read the same way, so swapping them
                     // would still compile. The provider configuration is passed on as JSON.
                     commands::SendToLlmArgs in{a.text(0),     a.text(1),     a.json(2),    a.opt_text(3),
                                                a.opt_json(4), a.opt_json(5), a.opt_text(6)};
                     // arg_error(c) goes along because the command gets some arguments as JSON and
                     // may find them unreadable; this lets it word the failure for this command
                     // without knowing the Ctx.
                     return commands::send_to_llm(in, r, s, c.app, turns, arg_error(c));
                 });
         }},
        {"set_conversation_name", T, "id:text name:text?",
         [](Ctx& c, const Args& a) { return chat::set_conversation_name(c.app, a.text(0), a.opt_text(1)); }},
        {"set_conversation_session_id", T, "id:text chatSessionId:text",
         [](Ctx& c, const Args& a) { return chat::set_conversation_session_id(c.app, a.text(0), a.text(1)); }},
        {"unarchive_conversation", T, "id:text",
         [](Ctx& c, const Args& a) { return chat::set_conversation_archived(c.app, a.text(0), false); }},
        // Mail sign-in
        {"google_oauth_clear", T, "",
         [](Ctx& c, const Args&) {
             // Needs the calendar state as well as the mail sign-in, so the row fails when either
             // one is not registered.
             return with_state<MailSignIn, CalState>(c, [&](MailSignIn& m, CalState& cal) {
                 // Lends the calendar's Google sign-in to the command, next to the mail one in m.
                 // cal.google_sign_in keeps the ownership, and the array lives only for this call.
                 // Another holder of a Google sign-in would have to be added here and in
                 // google_oauth_save.
                 signin::GoogleSignInState* others[] = {cal.google_sign_in.get()};
                 return commands::google_oauth_clear(m, c.app, others);
             });
         }},
        {"google_oauth_info", T, "",
         [](Ctx& c, const Args&) {
             return with_state<MailSignIn>(c, [&](MailSignIn& m) { return commands::google_oauth_info(m, c.app); });
         }},
        {"google_oauth_save", T, "clientId:text clientSecret:text",
         [](Ctx& c, const Args& a) {
             return with_state<MailSignIn, CalState>(c, [&](MailSignIn& m, CalState& cal) {
                 signin::GoogleSignInState* others[] = {cal.google_sign_in.get()};
                 return commands::google_oauth_save(m, c.app, a.text(0), a.text(1), others);
             });
         }},
        {"mail_google_available", S, "",
         [](Ctx& c, const Args&) {
             return with_state<MailSignIn>(
                 c, [](MailSignIn& m) -> Result<json> { return commands::mail_google_available(m); });
         }},
        {"mail_google_cancel", S, "",
         [](Ctx& c, const Args&) {
             // The cancel is marked S and the sign-in below T. Both receive the same MailSignIn
             // object, and that object is all the cancel has to reach a sign-in in progress.
             return with_state<MailSignIn>(
                 c, [](MailSignIn& m) -> Result<json> { return commands::mail_google_cancel(m); });
         }},
        {"mail_google_sign_in", T, "loginHint:text?",
         [](Ctx& c, const Args& a) {
             return with_state<MailSignIn>(
                 c, [&](MailSignIn& m) { return commands::mail_google_sign_in(m, c.app, a.opt_text(0)); });
         }},
        {"mail_microsoft_cancel", S, "",
         [](Ctx& c, const Args&) {
             return with_state<MailSignIn>(
                 c, [](MailSignIn& m) -> Result<json> { return commands::mail_microsoft_cancel(m); });
         }},
        {"mail_microsoft_sign_in", T, "loginHint:text?",
         [](Ctx& c, const Args& a) {
             return with_state<MailSignIn>(
                 c, [&](MailSignIn& m) { return commands::mail_microsoft_sign_in(m, c.app, a.opt_text(0)); });
         }},
        // Mail commands
        {"mail_check_new", T, "",
         [](Ctx& c, const Args&) {
             // Most mail rows need both states. state_name gives "MailState" for the sign-in state
             // too, so the error text does not tell which of the two was missing.
             return with_state<MailState, MailSignIn>(
                 c, [&](MailState& m, MailSignIn& s) { return commands::mail_check_new(c.app, m, s); });
         }},
        {"mail_delete_account", T, "accountId:text",
         [](Ctx& c, const Args& a) {
             return with_state<MailState, MailSignIn>(c, [&](MailState& m, MailSignIn& s) {
                 return commands::mail_delete_account(c.app, m, s, a.text(0));
             });
         }},
        {"mail_delete_message", T, "accountId:text folder:text uidvalidity:u32 uid:u32",
         [](Ctx& c, const Args& a) {
             return with_state<MailState, MailSignIn>(c, [&](MailState& m, MailSignIn& s) {
                 // message_key reads arguments 0 to 3, so each row that uses it must begin its
                 // spec with accountId, folder, uidvalidity and uid, in that order. Arguments of
                 // the row's own start at 4.
                 return commands::mail_delete_message(c.app, m, s, message_key(a));
             });
         }},
        {"mail_detect_provider", T, "email:text",
         [](Ctx&, const Args& a) -> Result<json> {
             // The DNS lookup is passed in as a function, so the resolver is set up only if the
             // command calls it for the domain.
             return commands::mail_detect_provider(a.text(0), [](std::string_view domain) {
                 auto resolver = platform::DnsResolver::from_system();
                 if (!resolver) {
                     // A resolver that cannot be set up is only logged. The command sees the same
                     // empty answer as for a domain with no known provider, and the front end gets
                     // no error from here.
                     kelo::logf("[mail] DNS indisponível: {}", resolver.error());
                     // The full type is written out because the lambda's return type is deduced:
                     // it has to match what mx_provider returns, and std::nullopt would not.
                     return std::optional<model::MailOAuthProvider>();
                 }
                 return mx_provider(domain, *resolver);
             });
         }},
        {"mail_forward_attachments", T, "accountId:text folder:text uidvalidity:u32 uid:u32 attachments:list",
         [](Ctx& c, const Args& a) {
             return with_state<MailState>(c, [&](MailState& m) -> Result<json> {
                 // The spec only asks for a list; the elements are read here, and one that does
                 // not read as a MailAttachment fails the whole call.
                 auto parts = kelo::json::from_value<std::vector<model::MailAttachment>>(a.json(4));
                 // The key given to arg_error must be the argument's name in the spec, since it is
                 // put into the message the caller reads.
                 if (!parts) return fail(arg_error(c)("attachments", parts.error()));
                 return commands::mail_forward_attachments(m, message_key(a), *parts);
             });
         }},
        {"mail_get_message", T, "accountId:text folder:text uidvalidity:u32 uid:u32 allowRemoteImages:bool",
         [](Ctx& c, const Args& a) {
             return with_state<MailState, MailSignIn>(c, [&](MailState& m, MailSignIn& s) {
                 return commands::mail_get_message(c.app, m, s, message_key(a), a.flag(4));
             });
         }},
        {"mail_list_accounts", T, "", [](Ctx& c, const Args&) { return commands::mail_list_accounts(c.app); }},
        {"mail_list_folders", T, "accountId:text",
         [](Ctx& c, const Args& a) {
             return with_state<MailState, MailSignIn>(
                 c, [&](MailState& m, MailSignIn& s) { return commands::mail_list_folders(c.app, m, s, a.text(0)); });
         }},
        {"mail_list_messages", T, "accountId:text folder:text offset:u32 limit:u32",
         [](Ctx& c, const Args& a) {
             return with_state<MailState, MailSignIn>(c, [&](MailState& m, MailSignIn& s) {
                 // Offset and limit are both u32, so exchanging 2 and 3 would compile and page
                 // wrongly.
                 return commands::mail_list_messages(c.app, m, s, a.text(0), a.text(1), a.u32(2), a.u32(3));
             });
         }},
        {"mail_list_unified", T, "limit:u32",
         [](Ctx& c, const Args& a) {
             return with_state<MailState, MailSignIn>(
                 c, [&](MailState& m, MailSignIn& s) { return commands::mail_list_unified(c.app, m, s, a.u32(0)); });
         }},
        {"mail_pick_attachments", T, "",
         [](Ctx& c, const Args&) {
             return with_state<MailState>(c, [&](MailState& m) { return commands::mail_pick_attachments(c.app, m); });
         }},
        {"mail_save_account", T, "input:MailAccountInput",
         [](Ctx& c, const Args& a) {
             return with_state<MailState, MailSignIn>(c, [&](MailState& m, MailSignIn& s) -> Result<json> {
                 // Read before the command is called, so an input that is not a valid account
                 // record leaves the saved accounts untouched.
                 auto input = kelo::json::from_value<model::MailAccountInput>(a.json(0));
                 if (!input) return fail(arg_error(c)("input", input.error()));
                 return commands::mail_save_account(c.app, m, s, *input);
             });
         }},
        {"mail_save_attachment", T, "accountId:text folder:text uidvalidity:u32 uid:u32 index:u32",
         [](Ctx& c, const Args& a) {
             return with_state<MailState, MailSignIn>(c, [&](MailState& m, MailSignIn& s) {
                 // Argument 4 is the attachment's index in the message, the first one after the
                 // four that message_key takes.
                 return commands::mail_save_attachment(c.app, m, s, message_key(a),
                                                       a.u32(4));
             });
         }},
        {"mail_search", T, "query:text",
         [](Ctx& c, const Args& a) {
             return with_state<MailState>(c, [&](MailState& m) { return commands::mail_search(c.app, m, a.text(0)); });
         }},
        {"mail_send", T, "mail:OutgoingMail",
         [](Ctx& c, const Args& a) {
             return with_state<MailState, MailSignIn>(c, [&](MailState& m, MailSignIn& s) -> Result<json> {
                 auto mail = kelo::json::from_value<model::OutgoingMail>(a.json(0));
                 if (!mail) return fail(arg_error(c)("mail", mail.error()));
                 return commands::mail_send(c.app, m, s, *mail);
             });
         }},
        {"mail_set_flags", T, "accountId:text folder:text uidvalidity:u32 uid:u32 seen:bool? flagged:bool?",
         [](Ctx& c, const Args& a) {
             return with_state<MailState, MailSignIn>(c, [&](MailState& m, MailSignIn& s) {
                 // Both flags are optional, so a call may carry one, both or neither. They are
                 // read the same way, with seen at 4 and flagged at 5, so only the order keeps
                 // them apart.
                 return commands::mail_set_flags(c.app, m, s, message_key(a), a.opt_flag(4), a.opt_flag(5));
             });
         }},
        {"mail_test_account", T, "input:MailAccountInput",
         [](Ctx& c, const Args& a) {
             // Takes the same record as mail_save_account but asks for the sign-in state only, so
             // a test has no access to MailState.
             return with_state<MailSignIn>(c, [&](MailSignIn& s) -> Result<json> {
                 auto input = kelo::json::from_value<model::MailAccountInput>(a.json(0));
                 if (!input) return fail(arg_error(c)("input", input.error()));
                 return commands::mail_test_account(c.app, s, *input);
             });
         }},
        // Mail AI and card links
        {"mail_ai_draft", T, "providerConfig:ProviderConfig request:MailDraftRequest",
         [](Ctx&, const Args& a) -> Result<json> {
             // The configuration is read before the request. When both are unreadable the caller
             // hears about the configuration only, and the command is not called unless both were
             // read.
             auto cfg = providers::read_provider_config(a.json(0));
             if (!cfg) return fail(cfg.error());
             auto request = kelo::json::from_value<model::MailDraftRequest>(a.json(1));
             if (!request) return fail(request.error());
             return commands::mail_ai_draft(*cfg, *request);
         }},
        {"mail_ai_suggest_card", T, "providerConfig:ProviderConfig request:CardSuggestRequest",
         [](Ctx&, const Args& a) -> Result<json> {
             // Same steps as mail_ai_draft with another request record; neither row uses any
             // managed state.
             auto cfg = providers::read_provider_config(a.json(0));
             if (!cfg) return fail(cfg.error());
             auto request = kelo::json::from_value<model::CardSuggestRequest>(a.json(1));
             if (!request) return fail(request.error());
             return commands::mail_ai_suggest_card(*cfg, *request);
         }},
        {"mail_attach_to_card", T, "accountId:text folder:text uidvalidity:u32 uid:u32 cardId:text",
         [](Ctx& c, const Args& a) {
             return with_state<MailState, MailSignIn, RestClient>(c, [&](MailState& m, MailSignIn& s, RestClient& r) {
                 // Cards and messages share one command, and the collection constant is the only
                 // thing that tells the two rows apart. Argument 4 is the target document's id in
                 // both, named cardId here and messageDocId below.
                 return commands::mail_attach_to_document(c.app, m, s, r, mail_ai::kCardCollection, message_key(a),
                                                          a.text(4));
             });
         }},
        {"mail_attach_to_message", T, "accountId:text folder:text uidvalidity:u32 uid:u32 messageDocId:text",
         [](Ctx& c, const Args& a) {
             return with_state<MailState, MailSignIn, RestClient>(c, [&](MailState& m, MailSignIn& s, RestClient& r) {
                 return commands::mail_attach_to_document(c.app, m, s, r, mail_ai::kMessageCollection,
                                                          message_key(a), a.text(4));
             });
         }},
        {"mail_card_links", T, "", [](Ctx& c, const Args&) { return commands::mail_card_links(c.app); }},
        {"mail_link_card", T, "link:MailCardLink",
         [](Ctx& c, const Args& a) -> Result<json> {
             auto link = kelo::json::from_value<model::MailCardLink>(a.json(0));
             if (!link) return fail(link.error());
             // The record was made for this call and is not used again here, so it is moved into
             // the command instead of copied.
             return commands::mail_link_card(c.app, std::move(*link));
         }},
        {"mail_link_request", T, "link:MailRequestLink",
         [](Ctx& c, const Args& a) -> Result<json> {
             auto link = kelo::json::from_value<model::MailRequestLink>(a.json(0));
             if (!link) return fail(link.error());
             return commands::mail_link_request(c.app, std::move(*link));
         }},
        {"mail_request_links", T, "", [](Ctx& c, const Args&) { return commands::mail_request_links(c.app); }},
        // Calendar core and commands
        {"cal_google_cancel", S, "",
         [](Ctx& c, const Args&) {
             // Works like mail_google_cancel: marked S and given the same CalState object as
             // cal_google_connect, which is marked T.
             return with_state<CalState>(c, [](CalState& s) -> Result<json> { return commands::cal_google_cancel(s); });
         }},
        {"cal_google_connect", T, "loginHint:text?",
         [](Ctx& c, const Args& a) {
             return with_state<CalState>(
                 c, [&](CalState& s) { return commands::cal_google_connect(c.app, s, a.opt_text(0)); });
         }},
        {"cal_google_connect_mail", T, "accountId:text",
         [](Ctx& c, const Args& a) {
             return with_state<CalState>(
                 c, [&](CalState& s) { return commands::cal_google_connect_mail(c.app, s, a.text(0)); });
         }},
        {"cal_google_disconnect", S, "",
         [](Ctx& c, const Args&) {
             // Marked S although the connect rows are T, so the work done by this command should
             // stay short.
             return with_state<CalState>(c, [&](CalState& s) { return commands::cal_google_disconnect(c.app, s); });
         }},
        {"cal_google_events", T, "timeMin:text timeMax:text",
         [](Ctx& c, const Args& a) {
             // Both bounds are texts, with the lower one first.
             return with_state<CalState>(
                 c, [&](CalState& cal) { return commands::cal_google_events(c.app, cal, a.text(0), a.text(1)); });
         }},
        {"cal_google_set_dedicated", T, "calendarId:text",
         [](Ctx& c, const Args& a) {
             return with_state<CalState>(
                 c, [&](CalState& s) { return commands::cal_google_set_dedicated(c.app, s, a.text(0)); });
         }},
        {"cal_google_set_shown", S, "calendarId:text shown:bool",
         [](Ctx& c, const Args& a) { return commands::cal_google_set_shown(c.app, a.text(0), a.flag(1)); }},
        {"cal_google_status", T, "",
         [](Ctx& c, const Args&) {
             return with_state<CalState>(c, [&](CalState& s) { return commands::cal_google_status(c.app, s); });
         }},
        {"cal_sync_now", T, "scope:SyncScope",
         [](Ctx& c, const Args& a) {
             // The only calendar row that also needs the RestClient. The scope is read after both
             // states were found, so a missing state is reported before a bad scope.
             return with_state<CalState, RestClient>(c, [&](CalState& cal, RestClient& r) -> Result<json> {
                 // Uses read_sync_scope, as the "SyncScope" branch of record_check does. Change
                 // the reader in both places, or a scope could pass the check and then be refused
                 // here.
                 auto scope = commands::read_sync_scope(a.json(0));
                 if (!scope) return fail(scope.error());
                 return commands::cal_sync_now(c.app, cal, r, *scope);
             });
         }},
    };
    return t;
}

}  // namespace

// The span points into the static vector of table(), which is not changed after it is built, so
// callers may keep the span while the program runs.
std::span<const CommandSpec> command_table() { return table(); }

// The check of a record read by its codec.
template <class R>
RecordCheck codec_check() {
    // Only tells whether the value reads as an R: the record is thrown away, and a handler that
    // needs it reads the JSON again. The codec's message is passed on unchanged as the failure.
    return [](const nlohmann::json& v) -> Result<void> {
        auto r = kelo::json::from_value<R>(v);
        if (!r) return fail(r.error());
        return {};
    };
}

// Finds the check for a record type by the name used in the argument specs above, compared
// exactly, including case. Each record name that occurs in the table has a branch here; a new one
// in a spec needs its own, or this returns a null check for it.
RecordCheck record_check(std::string_view record) {
    if (record == "RequestOptions") return codec_check<api::RequestOptions>();
    if (record == "MailDraftRequest") return codec_check<model::MailDraftRequest>();
    if (record == "CardSuggestRequest") return codec_check<model::CardSuggestRequest>();
    if (record == "MailCardLink") return codec_check<model::MailCardLink>();
    if (record == "MailRequestLink") return codec_check<model::MailRequestLink>();
    if (record == "SyncScope")
        return [](const nlohmann::json& v) -> Result<void> {
            // Sync scopes have a reader of their own, so codec_check does not fit; the wrapper
            // drops the value in the same way.
            auto r = commands::read_sync_scope(v);
            if (!r) return fail(r.error());
            return {};
        };
    if (record == "Conversation")
        return [](const nlohmann::json& v) -> Result<void> {
            // Checks with chat::read_conversation, although the save_conversation row passes its
            // argument to the command as JSON without reading it in the handler.
            auto r = chat::read_conversation(v);
            if (!r) return fail(r.error());
            return {};
        };
    if (record == "OutgoingMail") return codec_check<model::OutgoingMail>();
    if (record == "MailAccountInput") return codec_check<model::MailAccountInput>();
    if (record == "ProviderConfig")
        return [](const nlohmann::json& v) -> Result<void> {
            // The same reader as in the provider and mail AI rows, so a configuration that passes
            // here also reads in their handlers.
            auto r = providers::read_provider_config(v);
            if (!r) return fail(r.error());
            return {};
        };
    // Any other name, such as "text" or "list", gets a null check, so callers must test the result
    // before calling it.
    return nullptr;
}

}  // namespace kelo::app
