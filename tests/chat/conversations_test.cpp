// Conversation records and the conversations store with its commands.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "chat/conversations.h"
#include "fakes/test_app.h"
#include "platform/settings_store.h"

namespace kelo::chat {
namespace {

using Json = nlohmann::json;

// A command's result as the page receives it.
template <class T>
Result<nlohmann::ordered_json> answered(Result<T> r) {
    // The error is moved through unchanged, so tests can search its text. A success becomes
    // ordered JSON, which keeps the fields in the order they were written; the comparisons of
    // dump() below depend on that order.
    if (!r) return fail(std::move(r.error()));
    return kelo::json::to_ordered(*r);
}

// A record may be an object or an array of positions. Unknown keys and a `title` of any type are
// ignored, while a field known under two names may come only once. Times must be whole numbers
// that fit in 64 signed bits: -5 passes, but 1e3 fails because JSON reads it as a floating value,
// and 9223372036854775808 is one above the largest.
TEST(ConversationRecord, ReadingRules) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {R"({"id":"a","messages":[]})", true},
        {R"({"id":"a","messages":[],"domain":"d","archived":true,"title":5})", true},
        {R"({"id":"a","messages":[],"archived":true,"is_archived":false})", false},
        {R"({"id":"a","messages":[],"domain":"d","domain_context":"e"})", false},
        {R"({"id":"a","messages":[],"name":null,"chat_session_id":null})", true},
        {R"({"id":"a","messages":[],"domain_context":null})", false},
        {R"({"id":"a","messages":[],"created_at":1.5})", false},
        {R"({"id":"a","messages":[],"created_at":1e3})", false},
        {R"({"id":"a","messages":[],"created_at":-5})", true},
        {R"({"id":"a","messages":[],"updated_at":9223372036854775808})", false},
        {R"({"id":"a","messages":[{"role":"user","content":"x","extra":1}]})", true},
        {R"({"id":"a","messages":[{"role":"user"}]})", false},
        {R"({"id":"a","messages":[["user","x"]]})", true},
        {R"({"messages":[]})", false},
        {R"({"id":"a"})", false},
        {R"(["a",null,"d",[]])", true},
        {R"(["a",null,"d"])", false},
        {R"(["a",null,"d",[],1,2,false,false,null,"x"])", false},
        {R"("a")", false},
    };
    // Only success or failure is compared here; the values read are checked below.
    for (const auto& c : cases) EXPECT_EQ(read_conversation(Json::parse(c.text)).has_value(), c.ok) << c.text;

    // The keys `domain` and `archived` are accepted on input, but the record is written back under
    // `domain_context` and `is_archived`. The stored text has its keys in alphabetical order, and
    // the unset name and session id are left out instead of being written as null.
    auto d = read_conversation(Json::parse(R"({"id":"a","messages":[],"domain":"d","archived":true})"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->domain_context, "d");
    EXPECT_TRUE(d->is_archived);
    EXPECT_EQ(
        conversation_to_stored(*d).dump(),
        R"({"created_at":0,"domain_context":"d","id":"a","is_archived":true,"is_trash":false,"messages":[],"updated_at":0})");
    // Both keys say true, yet the record is refused: giving the field twice is the error, not a
    // conflict between values. The message uses the current key name.
    auto dup = read_conversation(Json::parse(R"({"id":"a","messages":[],"archived":true,"is_archived":true})"));
    ASSERT_FALSE(dup);
    EXPECT_NE(dup.error().find("is_archived"), std::string::npos) << dup.error();
    // Positions after the last one given take their defaults. Here the fifth element, 3, is the
    // creation time, and the update time and both flags fall back to 0 and false. Messages inside
    // may be arrays as well: `["user","oi"]` is role, then content.
    auto arr = read_conversation(Json::parse(R"(["a",null,"d",[["user","oi"]],3])"));
    ASSERT_TRUE(arr);
    EXPECT_EQ(kelo::json::to_ordered(*arr).dump(),
              R"({"id":"a","domain_context":"d","messages":[{"role":"user","content":"oi"}],"created_at":3,)"
              R"("updated_at":0,"is_archived":false,"is_trash":false})");
    EXPECT_EQ(conversation_summary(*arr).message_count, 1u);
}

// The title is used only when the name is absent or blank, and only if it is a string that is not
// blank itself. It is taken over untrimmed, so " Velho " keeps its spaces.
TEST(ConversationRecord, OldTitleBecomesTheName) {
    struct Case {
        const char* text;
        std::optional<std::string> name;
    } cases[] = {
        {R"({"id":"a","messages":[],"name":"   ","title":" Velho "})", " Velho "},
        {R"({"id":"a","messages":[],"title":"  "})", std::nullopt},
        {R"({"id":"a","messages":[],"name":"Novo","title":"Velho"})", "Novo"},
        {R"({"id":"a","messages":[],"title":7})", std::nullopt},
        {R"({"id":"a","messages":[],"title":null})", std::nullopt},
    };
    // A record with a useless title is still read; it just ends up without a name. That is why
    // success is asserted for each case before the name is compared.
    for (const auto& c : cases) {
        auto r = read_stored_conversation(Json::parse(c.text));
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(r->name, c.name) << c.text;
    }
}

// Each test gets its own fixture object and with it its own TestApp. The helpers work on two
// sides: some call the commands, others read and write the file on disk directly, so a test can
// tell what was really stored from what a command answers.
class Conversations : public ::testing::Test {
protected:
    fw::App& a() { return app.app(); }
    std::filesystem::path file(const std::string& name = "conversations.json") { return app.data_dir() / name; }
    // Parses what is on disk, without going through the store. Json::parse throws on empty text,
    // so a missing file ends the test with an exception and not with an empty document.
    Json read_file(const std::string& name = "conversations.json") {
        std::ifstream in(file(name));
        std::stringstream s;
        s << in.rdbuf();
        return Json::parse(s.str());
    }
    // An output stream does not create folders, so the folder is made first. The stream is a
    // temporary that closes at the end of the statement, which puts the text on disk before the
    // next command runs.
    void write_file(const Json& doc, const std::string& name = "conversations.json") {
        std::filesystem::create_directories(app.data_dir());
        std::ofstream(file(name)) << doc.dump();
    }
    // Later commands pick the conversations file by this id. A failed ASSERT returns from this
    // helper only, not from the test that called it.
    void set_user(const std::string& id) {
        auto s = *a().stores().load("session.json");
        s->set("user_id", id);
        ASSERT_TRUE(s->save());
    }
    // Gives one message and no name, session id or creation time, so whatever else shows up in the
    // file was added by the command under test.
    Conversation conv(std::string id, std::int64_t updated = 0) {
        Conversation c;
        c.id = std::move(id);
        c.updated_at = updated;
        c.messages = {{"user", "oi"}};
        return c;
    }
    // Returns the ids in listed order, since the order is part of what is tested. A failed command
    // is reported and gives an empty list; the check before the loop keeps a failed result from
    // being dereferenced.
    std::vector<std::string> listed(bool archived) {
        std::vector<std::string> ids;
        auto list = answered(list_conversations(a(), archived));
        EXPECT_TRUE(list) << list.error();
        if (list)
            for (auto& s : *list) ids.push_back(s["id"]);
        return ids;
    }
    test::TestApp app;
};

TEST_F(Conversations, SaveKeepsCreatedTimeAndPlace) {
    // Before anything is saved the lists are empty and an unknown id answers null; neither is an
    // error.
    EXPECT_EQ(answered(list_conversations(a(), false))->dump(), "[]");
    EXPECT_EQ(answered(list_conversations(a(), true))->dump(), "[]");
    EXPECT_TRUE(answered(get_conversation(a(), "x"))->is_null());

    auto first = conv("a");
    first.created_at = 1;  // replaced by the store
    first.chat_session_id = "s";
    ASSERT_TRUE(save_conversation(a(), first));
    ASSERT_TRUE(save_conversation(a(), conv("b")));
    auto stored = read_file()["all"];
    ASSERT_EQ(stored.size(), 2u);
    std::int64_t created = stored[0]["created_at"];
    // Both times come from the same save, so they are equal for a new record, although the caller
    // passed 1 and 0.
    EXPECT_EQ(created, stored[0]["updated_at"].get<std::int64_t>());
    // The bound shows that the unit is milliseconds since the epoch: a current time in seconds has
    // only ten digits and would stay far below it.
    EXPECT_GT(created, 1'600'000'000'000);

    // The second save of "a" passes creation time 0 and no session id. The first must not reach
    // the file, while the lack of the second must.
    auto again = conv("a");
    again.name = "  Nome  ";
    ASSERT_TRUE(save_conversation(a(), again));
    stored = read_file()["all"];
    EXPECT_EQ(stored[0]["id"], "a");  // same place
    EXPECT_EQ(stored[0]["created_at"], created);
    EXPECT_EQ(stored[0]["name"], "  Nome  ");             // stored untrimmed
    EXPECT_FALSE(stored[0].contains("chat_session_id"));  // replaced whole
    // "a" was saved last, so it comes first. Should both times fall in the same millisecond, the
    // stable sort leaves "a" first anyway, because it is first in the file.
    EXPECT_EQ(listed(false), (std::vector<std::string>{"a", "b"}));
}

// "q" leads with 9; "p" and "r" tie at 5 and keep their order in the file. "t" is both archived
// and in the trash and appears in neither list, so the trash flag outweighs the archived one.
TEST_F(Conversations, ListFiltersAndSortsStably) {
    write_file({{"all", Json::array({
                            {{"id", "p"}, {"messages", Json::array()}, {"updated_at", 5}},
                            {{"id", "q"}, {"messages", Json::array()}, {"updated_at", 9}},
                            {{"id", "r"}, {"messages", Json::array()}, {"updated_at", 5}},
                            {{"id", "t"}, {"messages", Json::array()}, {"is_trash", true}, {"archived", true}},
                            {{"id", "s"}, {"messages", Json::array()}, {"is_archived", true}, {"title", "Antigo"}},
                        })}});
    EXPECT_EQ(listed(false), (std::vector<std::string>{"q", "p", "r"}));
    EXPECT_EQ(listed(true), (std::vector<std::string>{"s"}));
    // A summary carries the number of messages in place of the messages, and fields the record
    // lacks show their defaults. The old title already appears as the name.
    EXPECT_EQ(
        answered(list_conversations(a(), true))->dump(),
        R"([{"id":"s","name":"Antigo","domain_context":"","updated_at":0,"is_archived":true,"is_trash":false,"message_count":0}])");
    EXPECT_EQ((*answered(get_conversation(a(), "t")))["is_trash"], true);  // the trash is still read by id
}

TEST_F(Conversations, ChangingCommands) {
    write_file({{"all", Json::array({
                            {{"id", "a"}, {"messages", Json::array()}, {"title", "T"}, {"updated_at", 3}},
                            {{"id", "d"}, {"messages", Json::array()}, {"name", "primeiro"}},
                            {{"id", "d"}, {"messages", Json::array()}, {"name", "segundo"}},
                        })}});
    // Two records share the id "d". Reading stops at the first of them; deleting, at the end of
    // this test, takes both.
    EXPECT_EQ((*answered(get_conversation(a(), "d")))["name"], "primeiro");
    ASSERT_TRUE(set_conversation_archived(a(), "nenhum", true));  // writes anyway: the upgrade is stored
    auto all = read_file()["all"];
    EXPECT_EQ(all[0]["name"], "T");
    EXPECT_FALSE(all[0].contains("title"));

    // Archiving and restoring leave the update time at 3, so a conversation does not jump to the
    // top of the list.
    ASSERT_TRUE(set_conversation_archived(a(), "a", true));
    EXPECT_EQ(read_file()["all"][0]["is_archived"], true);
    EXPECT_EQ(read_file()["all"][0]["updated_at"], 3);
    ASSERT_TRUE(set_conversation_archived(a(), "a", false));
    EXPECT_EQ(read_file()["all"][0]["is_archived"], false);

    // An empty session id is stored as an empty string, not taken as a request to remove the
    // field.
    ASSERT_TRUE(set_conversation_session_id(a(), "a", ""));
    EXPECT_EQ(read_file()["all"][0]["chat_session_id"], "");
    EXPECT_EQ(read_file()["all"][0]["updated_at"], 3);

    // Unlike a whole save, which keeps the spaces around a name, renaming trims them, and it also
    // moves the update time forward.
    ASSERT_TRUE(set_conversation_name(a(), "a", std::string("  Nome novo ")));
    EXPECT_EQ(read_file()["all"][0]["name"], "Nome novo");
    EXPECT_GT(read_file()["all"][0]["updated_at"].get<std::int64_t>(), 3);
    // U+3000, the ideographic space, counts as white space here. After trimming nothing is left,
    // and an empty name removes the field.
    ASSERT_TRUE(set_conversation_name(a(), "a", std::string(" \u3000 ")));
    EXPECT_FALSE(read_file()["all"][0].contains("name"));

    // Unknown ids: nothing written.
    auto before = std::filesystem::last_write_time(file());
    // The text alone would not reveal a rewrite with equal content, so the file's time is compared
    // as well.
    auto text_before = read_file().dump();
    ASSERT_TRUE(set_conversation_name(a(), "x", std::nullopt));
    ASSERT_TRUE(set_conversation_session_id(a(), "x", "s"));
    EXPECT_EQ(read_file().dump(), text_before);
    EXPECT_EQ(std::filesystem::last_write_time(file()), before);

    // Three records were written at the start and two carry this id, so one remains.
    ASSERT_TRUE(delete_conversation(a(), "d"));  // both records with that id
    EXPECT_EQ(read_file()["all"].size(), 1u);
}

TEST_F(Conversations, UnreadableOrForeignFilesAreKept) {
    // Here `all` is an object, not an array. Reading takes that as no conversations, but writing
    // is refused, because a save would have to replace data that this store does not understand.
    Json foreign = {{"all", {{"not", "an array"}}}, {"other", 1}};
    write_file(foreign);
    EXPECT_EQ(answered(list_conversations(a(), false))->dump(), "[]");
    EXPECT_TRUE(answered(get_conversation(a(), "a"))->is_null());
    auto refused = save_conversation(a(), conv("a"));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("conversations.json"), std::string::npos) << refused.error();
    EXPECT_FALSE(delete_conversation(a(), "a"));
    // Compared whole, so the unrelated key `other` must survive too.
    EXPECT_EQ(read_file(), foreign);

    // An array with an unreadable record is handled differently from a foreign document: listing
    // fails as well and names the lacking field, since an empty answer would hide conversations
    // that are there.
    Json broken = {{"all", Json::array({{{"id", "a"}}})}};  // no "messages"
    write_file(broken);
    // The commands above have already loaded this file through the store, so the text just written
    // to disk has to be read again before it is tested.
    ASSERT_TRUE(a().stores().load("conversations.json").value()->reload());
    auto failed = answered(list_conversations(a(), false));
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("messages"), std::string::npos);
    EXPECT_FALSE(save_conversation(a(), conv("b")));
    EXPECT_EQ(read_file(), broken);
}

// A missing or blank id gives the shared name, but an id with other text is not trimmed: " a "
// becomes `%20a%20`. Single dots stay plain, while two in a row are encoded as `%2E%2E`, so "a.b"
// style ids remain readable and no parent folder can be spelled. A slash becomes `%2F`, which
// keeps the result a single file name.
TEST_F(Conversations, FileNamePerUserIdEncodedWhenNotPlain) {
    struct Case {
        std::optional<std::string> id;
        std::string name;
    } cases[] = {
        {std::nullopt, "conversations.json"},
        {"   ", "conversations.json"},
        {"user_1.a@b-c", "conversations-user_1.a@b-c.json"},
        {"../x", "conversations-%2E%2E%2Fx.json"},
        {"a/b", "conversations-a%2Fb.json"},
        {" a ", "conversations-%20a%20.json"},
        {"a..b", "conversations-a%2E%2Eb.json"},
    };
    for (const auto& c : cases) EXPECT_EQ(conversations_file_name(c.id), c.name);

    set_user("../../evil");
    ASSERT_TRUE(save_conversation(a(), conv("a")));
    EXPECT_TRUE(std::filesystem::exists(file("conversations-%2E%2E%2F%2E%2E%2Fevil.json")));
    EXPECT_FALSE(std::filesystem::exists(app.data_dir().parent_path().parent_path() / "evil.json"));
    // The first user's conversation exists on disk at this point, so the empty list shows that
    // changing the session changes the file.
    set_user("outro");
    EXPECT_EQ(answered(list_conversations(a(), false))->dump(), "[]");  // each user has a file
}

// All the threads change one shared file. If two of them read the same old content and then wrote,
// the later write would drop the earlier one's record, and fewer than eight would remain.
TEST_F(Conversations, RacingCommandsLoseNothing) {
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it while the threads run.
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { EXPECT_TRUE(save_conversation(a(), conv("c" + std::to_string(i)))); });
    // The threads must be joined before the file is counted, and before the vector is cleared:
    // destroying a thread that can still be joined ends the program.
    for (auto& t : threads) t.join();
    EXPECT_EQ(read_file()["all"].size(), static_cast<std::size_t>(kThreads));
    threads.clear();
    // The second round changes records that exist instead of adding them, so a lost write would
    // show as a record without its name, not as a lower count.
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { EXPECT_TRUE(set_conversation_name(a(), "c" + std::to_string(i), "n")); });
    for (auto& t : threads) t.join();
    // The array is copied into a variable first; looping directly over a part of the temporary
    // document could outlive the document itself.
    auto all = read_file()["all"];
    for (auto& c : all) EXPECT_EQ(c["name"], "n");
}

}  // namespace
}  // namespace kelo::chat
