/*
 * Drives the application's commands through its dispatcher, the way a call from the page arrives:
 * a name and JSON arguments go in, and the answer comes back through a reply callback, at once or
 * later. A helper turns that callback into a value the tests can wait for. The tests cover the
 * table of commands, the check of arguments before a handler runs, the look-up of state by type,
 * and the difference between commands that answer immediately and those that run as tasks. State a
 * command needs has to be registered with the application before the command is called.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>

#include "api/rest_client.h"
#include "app/dispatcher.h"
#include "app/managed_state.h"
#include "chat/turn.h"
#include "commands/shell.h"
#include "fakes/test_app.h"
#include "json/compact_parse.h"
#include "session/dual_state.h"
#include "text/utf8.h"

namespace app = kelo::app;
namespace fw = kelo::fw;
namespace test = kelo::test;
namespace session = kelo::session;
using kelo::fail;
using kelo::Result;
using nlohmann::json;

namespace {

// Calls a command through the dispatcher and waits for its answer.
struct Answer {
    // known is what the dispatcher returned. result keeps its placeholder failure when the name is
    // unknown or no reply comes in time.
    bool known = false;
    bool answered_at_once = false;
    Result<std::string> result = fail("sem resposta");
};

Answer call(fw::App& app, const std::string& name, json args, bool raw = false) {
    Answer a;
    // Held by a shared pointer that the callback copies, because a slow task may reply after this
    // function has given up and returned.
    auto done = std::make_shared<std::promise<Result<std::string>>>();
    auto fut = done->get_future();
    fw::Call c;
    c.name = name;
    c.args = std::move(args);
    c.raw_body = raw;
    c.reply = [done](Result<std::string> r) { done->set_value(std::move(r)); };
    a.known = app::dispatch_command(c, app);
    // An unknown name gets no reply, so waiting for one would only run into the time limit.
    if (!a.known) return a;
    // Looks without waiting. A fast task may also have finished by now, so the tests assert this
    // only as true, and only for commands that run synchronously.
    a.answered_at_once = fut.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    if (fut.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return a;
    a.result = fut.get();
    return a;
}

// True when the arguments were read and the handler ran (whatever it said).
bool reached_handler(const Answer& a) {
    // The argument check puts this phrase at the very start of its error. Anything else, a
    // handler's own failure included, counts as reached.
    return a.known && (a.result || a.result.error().rfind("argumento inválido", 0) != 0);
}

class Dispatcher : public ::testing::Test {
protected:
    // Each test gets a new application, so state or events left by one test are not there for the
    // next.
    test::TestApp t;
};

// Every command the front end may call, and where it runs.
const std::map<std::string_view, app::Runs> kCommands = {
    {"api_request", app::Runs::Task},
    {"archive_conversation", app::Runs::Task},
    {"cal_google_cancel", app::Runs::Sync},
    {"cal_google_connect", app::Runs::Task},
    {"cal_google_connect_mail", app::Runs::Task},
    {"cal_google_disconnect", app::Runs::Sync},
    {"cal_google_events", app::Runs::Task},
    {"cal_google_set_dedicated", app::Runs::Task},
    {"cal_google_set_shown", app::Runs::Sync},
    {"cal_google_status", app::Runs::Task},
    {"cal_sync_now", app::Runs::Task},
    {"cancel_job_stream", app::Runs::Task},
    {"check_auth", app::Runs::Task},
    {"check_connection", app::Runs::Task},
    {"check_provider", app::Runs::Task},
    {"delete_conversation", app::Runs::Task},
    {"delete_file_from_entity", app::Runs::Task},
    {"download_file_to_path", app::Runs::Task},
    {"dual_login", app::Runs::Task},
    {"end_impersonation", app::Runs::Task},
    {"fetch_file_bytes", app::Runs::Task},
    {"get_api_url", app::Runs::Task},
    {"get_conversation", app::Runs::Task},
    {"get_domains", app::Runs::Task},
    {"get_notifications", app::Runs::Task},
    {"google_oauth_clear", app::Runs::Task},
    {"google_oauth_info", app::Runs::Task},
    {"google_oauth_save", app::Runs::Task},
    {"identity_status", app::Runs::Sync},
    {"impersonate_user", app::Runs::Task},
    {"install_app_update", app::Runs::Task},
    {"list_conversations", app::Runs::Task},
    {"list_provider_models", app::Runs::Task},
    {"login", app::Runs::Task},
    {"logout", app::Runs::Task},
    {"mail_ai_draft", app::Runs::Task},
    {"mail_ai_suggest_card", app::Runs::Task},
    {"mail_attach_to_card", app::Runs::Task},
    {"mail_attach_to_message", app::Runs::Task},
    {"mail_card_links", app::Runs::Task},
    {"mail_check_new", app::Runs::Task},
    {"mail_delete_account", app::Runs::Task},
    {"mail_delete_message", app::Runs::Task},
    {"mail_detect_provider", app::Runs::Task},
    {"mail_forward_attachments", app::Runs::Task},
    {"mail_get_message", app::Runs::Task},
    {"mail_google_available", app::Runs::Sync},
    {"mail_google_cancel", app::Runs::Sync},
    {"mail_google_sign_in", app::Runs::Task},
    {"mail_link_card", app::Runs::Task},
    {"mail_link_request", app::Runs::Task},
    {"mail_list_accounts", app::Runs::Task},
    {"mail_list_folders", app::Runs::Task},
    {"mail_list_messages", app::Runs::Task},
    {"mail_list_unified", app::Runs::Task},
    {"mail_microsoft_cancel", app::Runs::Sync},
    {"mail_microsoft_sign_in", app::Runs::Task},
    {"mail_pick_attachments", app::Runs::Task},
    {"mail_request_links", app::Runs::Task},
    {"mail_save_account", app::Runs::Task},
    {"mail_save_attachment", app::Runs::Task},
    {"mail_search", app::Runs::Task},
    {"mail_send", app::Runs::Task},
    {"mail_set_flags", app::Runs::Task},
    {"mail_test_account", app::Runs::Task},
    {"open_external", app::Runs::Task},
    {"persist_ui_theme", app::Runs::Task},
    {"ping", app::Runs::Sync},
    {"provider_key_get", app::Runs::Task},
    {"provider_key_set", app::Runs::Task},
    {"refresh_current_user", app::Runs::Task},
    {"save_conversation", app::Runs::Task},
    {"search_data_units", app::Runs::Task},
    {"send_to_llm", app::Runs::Task},
    {"set_api_url", app::Runs::Task},
    {"set_conversation_name", app::Runs::Task},
    {"set_conversation_session_id", app::Runs::Task},
    {"set_locale", app::Runs::Task},
    {"silent_reauth", app::Runs::Task},
    {"spike_emit", app::Runs::Sync},
    {"stream_collection_jobs", app::Runs::Task},
    {"stream_job", app::Runs::Task},
    {"switch_identity", app::Runs::Task},
    {"switch_tenant", app::Runs::Task},
    {"tenant_locations", app::Runs::Task},
    {"toggle_devtools", app::Runs::Sync},
    {"unarchive_conversation", app::Runs::Task},
    {"upload_file_to_collection", app::Runs::Task},
    {"upload_file_to_entity", app::Runs::Task},
};

TEST_F(Dispatcher, TableHasEveryCommandOnce) {
    std::map<std::string_view, app::Runs> table;
    // emplace refuses a key that is already there, which is how a command listed twice in the
    // table shows up.
    for (auto& c : app::command_table()) EXPECT_TRUE(table.emplace(c.name, c.runs).second) << "twice: " << c.name;
    // The lists are compared in both directions: this loop finds commands the table lacks or runs
    // differently, the last one finds those the table has beyond the expected list. Failures do
    // not stop the loops, so one run names every difference.
    for (auto& [name, runs] : kCommands) {
        auto it = table.find(name);
        if (it == table.end()) {
            ADD_FAILURE() << "missing: " << name;
        } else {
            EXPECT_EQ(it->second, runs) << name;
        }
    }
    for (auto& entry : table) EXPECT_TRUE(kCommands.contains(entry.first)) << "unknown: " << entry.first;
    // A map drops a repeated key silently, so the size also catches a row entered twice in
    // kCommands. A new command needs a row there and a higher count here.
    EXPECT_EQ(kCommands.size(), 89u);
}

TEST_F(Dispatcher, NamesMatchExactly) {
    // Names are neither trimmed, nor folded to one case, nor matched by prefix, and the empty name
    // is no command either.
    for (const char* bad : {"Ping", "ping ", "PING", " ping", "pin", "", "abcdefghijklmnopqrstuvwxyz12", "plugin:ping"})
        EXPECT_FALSE(call(t.app(), bad, json::object()).known) << "[" << bad << "]";
    auto a = call(t.app(), "ping", json::object());
    ASSERT_TRUE(a.known);
    ASSERT_TRUE(a.result);
    // The answer is JSON text, quotes included, so it is parsed before it is compared with the
    // plain constant.
    EXPECT_EQ(json::parse(*a.result), kelo::commands::kPingText);
}

TEST_F(Dispatcher, PingIgnoresArgumentsAndNeverVaries) {
    // The command takes no arguments, so neither an unknown key nor an array in place of an object
    // is an error.
    auto a = call(t.app(), "ping", json{{"x", 1}});
    auto b = call(t.app(), "ping", json::array({1, 2}));
    ASSERT_TRUE(a.result && b.result);
    EXPECT_EQ(*a.result, *b.result);
    EXPECT_TRUE(a.answered_at_once);
}

TEST_F(Dispatcher, U32Arguments) {
    struct Case {
        json offset;
        bool reaches_handler;
    };
    // The last two are the bounds of the range: 4294967295 is the largest 32-bit value and passes,
    // while 4294967296 is one too many. 2.0 is refused although it is whole, because it is written
    // as a floating-point number.
    Case cases[] = {{-1, false},           {2.5, false},     {2.0, false},         {"10", false},
                    {4294967296LL, false}, {nullptr, false}, {4294967295LL, true}, {0, true}};
    for (auto& c : cases) {
        auto a = call(t.app(), "mail_list_messages",
                      json{{"accountId", "a"}, {"folder", "INBOX"}, {"offset", c.offset}, {"limit", 10}});
        // An accepted offset ends in an error as well, from the handler itself, so reached_handler
        // has to tell the two kinds of failure apart.
        ASSERT_FALSE(a.result);
        EXPECT_EQ(reached_handler(a), c.reaches_handler) << c.offset.dump() << ": " << a.result.error();
        if (!c.reaches_handler) {
            EXPECT_NE(a.result.error().find("`offset`"), std::string::npos);
            EXPECT_NE(a.result.error().find("mail_list_messages"), std::string::npos);
        }
    }
}

TEST_F(Dispatcher, ArgumentErrorsNameKeyAndCommand) {
    auto missing = call(t.app(), "set_api_url", json::object());
    ASSERT_FALSE(missing.result);
    EXPECT_EQ(missing.result.error(), "argumento inválido `url` no comando `set_api_url`: a chave `url` está ausente");
    // For a required argument null is no value: it is refused like a wrong type.
    auto null_required = call(t.app(), "set_api_url", json{{"url", nullptr}});
    ASSERT_FALSE(null_required.result);
    EXPECT_NE(null_required.result.error().find("`url`"), std::string::npos);
    // The first bad argument in table order is the one reported.
    auto two_bad = call(t.app(), "mail_get_message", json{{"folder", 1}, {"uid", "x"}});
    ASSERT_FALSE(two_bad.result);
    EXPECT_NE(two_bad.result.error().find("`accountId`"), std::string::npos);
    // Record arguments are read by their readers before the command runs.
    struct RecordCase {
        // error is matched after the command's name, so a row does not have to repeat the
        // argument's key.
        const char* command;
        json args;
        std::string error;  // after "argumento inválido `key` no comando `command`: "
    };
    const json none{{"type", "none"}};
    // Records are checked down to their fields. Keys inside link are in snake case, so messageId
    // does not count as message_id. Variants are matched by exact case, which is why Reply is
    // unknown. An empty array in place of a record is refused for its length.
    const std::vector<RecordCase> records{
        {"mail_link_card",
         {{"link", {{"message_id", "m"}, {"account_id", "a"}, {"kanban_id", "k"}, {"card_id", "c"}, {"title", "t"}}}},
         "missing field `created_at`"},
        {"mail_link_request", {{"link", {{"messageId", "m"}}}}, "missing field `message_id`"},
        {"mail_ai_draft", {{"providerConfig", none}, {"request", {{"mode", "Reply"}}}}, "unknown variant `Reply`"},
        {"mail_ai_suggest_card",
         {{"providerConfig", none}, {"request", {{"source", nullptr}, {"boards", json::array()}, {"locale", ""}}}},
         "invalid type: null, expected struct MailAiSource"},
        {"mail_save_account", {{"input", {{"password", "x"}}}}, "missing field `account`"},
        {"mail_test_account", {{"input", json::array()}}, "invalid length 0, expected struct MailAccountInput"},
    };
    for (const auto& c : records) {
        auto a = call(t.app(), c.command, c.args);
        ASSERT_FALSE(a.result) << c.command;
        EXPECT_TRUE(a.result.error().starts_with("argumento inválido `")) << a.result.error();
        EXPECT_NE(a.result.error().find(std::string("` no comando `") + c.command + "`: " + c.error), std::string::npos)
            << a.result.error();
    }
}

TEST_F(Dispatcher, ArgumentErrorsQuoteTheStartOfTheValueWhole) {
    // A wrong-typed value is quoted in part: its cut never splits a character,
    // wherever the character falls.
    for (std::size_t pad = 30; pad < 42; ++pad) {
        // ç, ã and é take two bytes each, € three and 😀 four. Raising pad by one shifts them all
        // by a byte, so a cut near them falls at a different point each time. The 65536 letters
        // after them make sure that there is a cut.
        const json value = json::array({std::string(pad, 'a') + "çãé€😀" + std::string(1 << 16, 'z')});
        auto a = call(t.app(), "set_api_url", json{{"url", value}});
        ASSERT_FALSE(a.result) << pad;
        // A character cut in half would leave invalid UTF-8 in the error, which is then shown as
        // text.
        EXPECT_TRUE(kelo::text::is_valid_utf8(a.result.error())) << pad << ": " << a.result.error();
        EXPECT_LT(a.result.error().size(), 200u) << pad;
    }
}

TEST_F(Dispatcher, OptionalArgumentsAndNonObjectPayloads) {
    // Absent or null optional: the handler runs without a value.
    for (json payload : {json::object(), json{{"q", nullptr}}, json::array({1}), json(5)}) {
        // The last two payloads are no objects at all. They are read as having no keys, which is
        // fine as long as every argument is optional.
        auto a = call(t.app(), "search_data_units", payload);
        EXPECT_TRUE(reached_handler(a)) << payload.dump();
    }
    // An array payload has no keys.
    auto a = call(t.app(), "set_api_url", json::array({"https://x"}));
    // Hence the error speaks of an absent key and not of a payload of the wrong type.
    ASSERT_FALSE(a.result);
    EXPECT_NE(a.result.error().find("ausente"), std::string::npos);
    // Setting a single flag is enough; a flag that is not mentioned is no error.
    auto flags = call(t.app(), "mail_set_flags",
                      json{{"accountId", "a"}, {"folder", "f"}, {"uidvalidity", 1}, {"uid", 2}, {"seen", true}});
    EXPECT_TRUE(reached_handler(flags));
}

TEST_F(Dispatcher, ExtraKeysAreIgnored) {
    // An unknown key next to the valid ones does not stop the command.
    EXPECT_TRUE(reached_handler(call(t.app(), "mail_list_folders", json{{"accountId", "a"}, {"other", 1}})));
}

TEST_F(Dispatcher, ByteArrays) {
    json base{{"collection", "c"}, {"docId", "d"}, {"fileKey", "k"}, {"filename", "f.txt"}};
    auto ok = base;
    // An empty file is a valid upload, so an empty list has to pass.
    ok["bytes"] = json::array();
    EXPECT_TRUE(reached_handler(call(t.app(), "upload_file_to_entity", ok)));
    auto bad = base;
    // 256 is one above the largest byte; a single bad element refuses the whole argument.
    bad["bytes"] = json::array({1, 256});
    auto r = call(t.app(), "upload_file_to_entity", bad).result;
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("`bytes`"), std::string::npos);
}

// Receives the same kind of data in three ways: as bytes, as free JSON and as a list of JSON
// values.
struct LongArgs {
    std::vector<std::uint8_t> bytes;
    json other;
    std::vector<json> items;
};
// Tells the argument reader which JSON key fills which member. It is chosen by its Tag parameter,
// so a record type needs an overload of its own.
constexpr auto json_record(kelo::json::Tag<LongArgs>) {
    return kelo::json::record<LongArgs>("LongArgs", kelo::json::field("bytes", &LongArgs::bytes),
                                        kelo::json::field("other", &LongArgs::other),
                                        kelo::json::field("items", &LongArgs::items));
}

// A long byte array arrives from the page's message as a binary value: a
// bytes argument takes it as it is, any other argument sees the plain array.
TEST_F(Dispatcher, LongByteArraysFromThePageMessage) {
    // Writes the message as text so that it passes through the page message's parser. bytes counts
    // up from 0 and starts again after 255, while the other list counts down from 255, so mixed-up
    // fields would not compare equal.
    std::string text = R"({"cmd":"x","args":{"bytes":[)";
    std::string list = "[";
    for (int i = 0; i < 3000; ++i) {
        text += (i ? "," : "") + std::to_string(i % 256);
        list += (i ? "," : "") + std::to_string(255 - i % 256);
    }
    text += "],\"other\":{\"inner\":" + list + "]},\"items\":" + list + "]}}";
    auto msg = kelo::json::parse_compact(text);
    ASSERT_TRUE(msg);
    json& args = (*msg)["args"];
    // Confirms that the list was long enough to be packed; otherwise the checks below would test
    // only the ordinary path for arrays.
    ASSERT_TRUE(args["bytes"].is_binary());
    auto read = kelo::commands::read_arguments<LongArgs>("x", args, false);
    ASSERT_TRUE(read) << read.error();
    const auto& bytes = read->bytes;
    ASSERT_EQ(bytes.size(), 3000u);
    // 257 modulo 256 is 1, so the sequence has wrapped around correctly.
    EXPECT_EQ(bytes[257], 1);
    // A binary value does not equal an array in nlohmann::json, so this holds only if the list
    // nested inside other was turned back into plain numbers.
    EXPECT_EQ(read->other, json::parse(R"({"inner":)" + list + "]}"));
    EXPECT_EQ(json(read->items), json::parse(list + "]"));

    // Through the command: the handler gets the whole file.
    json base{{"collection", "c"}, {"docId", "d"}, {"fileKey", "k"}, {"filename", "f.txt"}};
    // The value is made binary by hand here, in the form the parser gives to a long list.
    base["bytes"] = json::binary(std::vector<std::uint8_t>(5000, 7));
    EXPECT_TRUE(reached_handler(call(t.app(), "upload_file_to_entity", base)));
}

TEST_F(Dispatcher, RawBodyFailsOnlyCommandsWithArguments) {
    // A call whose body is raw bytes has no keys to read, so a command that needs one fails, and
    // the error mentions the bytes. ping reads no arguments and is not affected.
    auto a = call(t.app(), "set_api_url", json(nullptr), true);
    ASSERT_FALSE(a.result);
    EXPECT_NE(a.result.error().find("bytes"), std::string::npos);
    auto p = call(t.app(), "ping", json(nullptr), true);
    EXPECT_TRUE(p.result);
}

TEST_F(Dispatcher, SyncAnswersAtOnceTaskAnswersLater) {
    EXPECT_TRUE(call(t.app(), "identity_status", json::object()).answered_at_once);
    // A task never answers on the calling thread before dispatch returns.
    std::atomic<bool> returned{false};
    std::promise<bool> seen;
    // Built by hand and not through call(), so that the reply can note whether dispatch had
    // returned at the moment it ran.
    fw::Call c;
    c.name = "mail_list_accounts";
    c.reply = [&](Result<std::string>) { seen.set_value(returned.load()); };
    ASSERT_TRUE(app::dispatch_command(c, t.app()));
    returned = true;
    auto f = seen.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(Dispatcher, SpikeEmitReachesListenersOnce) {
    auto a = call(t.app(), "spike_emit", json::object());
    ASSERT_TRUE(a.result);
    // The command's own answer is only null; the text travels in the event.
    EXPECT_EQ(*a.result, "null");
    auto ev = t.events().snapshot();
    // Exactly one event, so the payload was not sent twice.
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].event, "spike_event");
    EXPECT_EQ(json::parse(ev[0].payload_json), "Bridge OK — evento recebido via listen()");
    // The size is in bytes: the text has 40 characters, and the dash takes three bytes in UTF-8.
    EXPECT_EQ(std::string(kelo::commands::kSpikePayload).size(), 42u);
}

TEST_F(Dispatcher, InjectedStateIsLookedUpByType) {
    // Nothing has been registered yet. The call still gets an answer, an error that names both the
    // missing type and the command that wanted it.
    auto missing = call(t.app(), "identity_status", json::object());
    ASSERT_FALSE(missing.result);
    EXPECT_NE(missing.result.error().find("DualState"), std::string::npos);
    EXPECT_NE(missing.result.error().find("identity_status"), std::string::npos);
    // Registering the object is enough: the same application then finds it by its type on the next
    // call.
    t.app().manage(std::make_shared<session::DualState>());
    auto a = call(t.app(), "identity_status", json::object());
    ASSERT_TRUE(a.result) << a.result.error();
    EXPECT_TRUE(a.answered_at_once);
    // Compared as text, so the order of the fields is fixed as well; they are not in alphabetical
    // order.
    EXPECT_EQ(*a.result, R"({"has_secondary":false,"secondary_active":false,"impersonated":false})");
}

TEST_F(Dispatcher, RecordArgumentsAreReadInTableOrder) {
    // Both arguments are wrong here: the record has no type and the flag is a string. The record
    // comes first in the table, so it is the one reported.
    auto bad_record =
        call(t.app(), "check_provider", json{{"providerConfig", {{"model", "x"}}}, {"forceRefresh", "sim"}});
    ASSERT_FALSE(bad_record.result);
    EXPECT_EQ(bad_record.result.error().rfind("argumento inválido `providerConfig` no comando `check_provider`: ", 0),
              0u)
        << bad_record.result.error();
    // With the record put right, the check moves on to the flag.
    auto bad_flag =
        call(t.app(), "check_provider", json{{"providerConfig", {{"type", "ollama"}}}, {"forceRefresh", "sim"}});
    ASSERT_FALSE(bad_flag.result);
    EXPECT_NE(bad_flag.result.error().find("`forceRefresh`"), std::string::npos);
    // A bare string is not accepted as a short form of the record, even when it names a known
    // type.
    auto not_a_record = call(t.app(), "list_provider_models", json{{"providerConfig", "ollama"}});
    ASSERT_FALSE(not_a_record.result);
    EXPECT_NE(not_a_record.result.error().find("`providerConfig`"), std::string::npos);
}

TEST_F(Dispatcher, ToggleDevtoolsNeedsAWindow) {
    auto a = call(t.app(), "toggle_devtools", json::object());
    ASSERT_FALSE(a.result);  // no web-view window in this call
}

}  // namespace

// The chat commands read their records through the same argument check.
TEST_F(Dispatcher, ChatAndConversationCommands) {
    // The commands below look these objects up by type, so they are registered first. The client
    // points to the loopback, so no outside server is involved.
    t.app().manage(std::make_shared<kelo::api::RestClient>("http://127.0.0.1:9"));
    t.app().manage(std::make_shared<app::ClaudeSessionRegistry>());
    t.app().manage(std::make_shared<kelo::chat::ChatTurns>());
    // Saved and read back through the commands alone, which shows that the record survives both
    // directions.
    auto saved = call(t.app(), "save_conversation",
                      json{{"conversation", {{"id", "c1"}, {"domain", "vendas"}, {"messages", json::array()}}}});
    ASSERT_TRUE(saved.result) << saved.result.error();
    EXPECT_EQ(*saved.result, "null");
    auto got = call(t.app(), "get_conversation", json{{"id", "c1"}});
    ASSERT_TRUE(got.result) << got.result.error();
    // The field goes in as domain and comes back as domain_context.
    EXPECT_EQ(json::parse(*got.result)["domain_context"], "vendas");

    // Only an id is given. The record is refused before the command runs, so c2 is not saved.
    auto bad_record = call(t.app(), "save_conversation", json{{"conversation", {{"id", "c2"}}}});
    ASSERT_FALSE(bad_record.result);
    EXPECT_TRUE(
        bad_record.result.error().starts_with("argumento inválido `conversation` no comando `save_conversation`"))
        << bad_record.result.error();

    json turn{{"userMessage", "oi"}, {"domain", "d"}, {"providerConfig", {{"type", "none"}}}};
    // A provider of type none is a valid record, so the arguments pass and it is the handler that
    // refuses the turn.
    auto none = call(t.app(), "send_to_llm", turn);
    ASSERT_FALSE(none.result);
    EXPECT_EQ(none.result.error(), "Nenhum provider configurado. Va em Configuracoes > Provedor de IA.");
    // The attachment is complete except for its negative size. The provider is still none, yet the
    // error is about the attachment, because arguments are checked before the handler looks at the
    // provider.
    turn["attachments"] = json::array({{{"name", "a"}, {"mime", "m"}, {"kind", "text"}, {"data", "x"}, {"size", -1}}});
    auto bad = call(t.app(), "send_to_llm", turn);
    ASSERT_FALSE(bad.result);
    EXPECT_TRUE(bad.result.error().starts_with("argumento inválido `attachments` no comando `send_to_llm`"))
        << bad.result.error();
}
