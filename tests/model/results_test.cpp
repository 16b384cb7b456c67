// The exact JSON of the command results: key names, key order, and where an
// absent value is null and where it is left out.
#include "model/api_results.h"
#include "model/calendar_results.h"
#include "model/chat_results.h"
#include "model/mail_ai_results.h"
#include "model/mail_results.h"
#include "model/provider_results.h"
#include "model/session_results.h"
#include "model/signin_results.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using namespace kelo::model;

// Results are built from literal values, written to ordered JSON and compared as text, so a
// renamed key, a changed order or a null in place of a missing key shows up as a failure. One
// summary serves every result that embeds a message, and its expected text stands beside it; the
// two have to change together. Separate tests cover values passed through from the back end, whose
// keys are sorted instead, and a record declared outside the model's own headers.
const MailSummary kSummary{"a1",  "INBOX", 7,     42,    {"", "b@x"}, "Oi", "2024-05-01T10:00:00Z",
                           false, true,    false, false, ""};
// The pieces join into one string without line breaks. The keys follow the order of the record,
// not the alphabet, and the empty name and message_id are written as "" and not dropped.
const std::string kSummaryJson =
    R"({"account_id":"a1","folder":"INBOX","uidvalidity":7,"uid":42,"from":{"name":"","email":"b@x"},)"
    R"("subject":"Oi","date":"2024-05-01T10:00:00Z","seen":false,"flagged":true,"answered":false,)"
    R"("has_attachments":false,"message_id":""})";

// A result as the dispatcher writes it.
template <class T>
nlohmann::ordered_json out(const T& v) {
    // The ordered type keeps keys in the order they were written; plain nlohmann::json would sort
    // them and hide a wrong order.
    return kelo::json::to_ordered(v);
}

// The value is already JSON when it gets here, which lets results of unrelated types share one
// table and one comparison.
struct Golden {
    const char* what;
    nlohmann::ordered_json value;
    std::string json;
};

TEST(ResultWriters, Golden) {
    // An absent value has two forms, and the rows fix which one applies. A conversation's name and
    // chat_session_id and a reply's usage disappear from the object; hint, command, offline,
    // storage_warning, html and the card fields stay as null. A reply without usage is thus
    // {"text":"oi","tool_calls_count":0}, while a check without a hint ends in "hint":null. Empty
    // lists are written as [], and the hint's keys docsUrl and docsLabel are spelt in camel case,
    // unlike the other records here.
    const Golden cases[] = {
        {"conversation without name and session",
         out<std::vector<ConversationSummary>>({{"c1", std::nullopt, "", -5, false, true, 0, std::nullopt}}),
         R"([{"id":"c1","domain_context":"","updated_at":-5,"is_archived":false,"is_trash":true,"message_count":0}])"},
        {"conversation with both", out<std::vector<ConversationSummary>>({{"c1", "N", "d", 9, true, false, 3, "s"}}),
         R"([{"id":"c1","name":"N","domain_context":"d","updated_at":9,"is_archived":true,"is_trash":false,)"
         R"("message_count":3,"chat_session_id":"s"}])"},
        {"no conversations", out<std::vector<ConversationSummary>>({}), "[]"},
        {"check without hint", out<ProviderCheckResult>({true, ProviderCheckKind::ok, "Tudo certo", std::nullopt}),
         R"({"ok":true,"kind":"ok","message":"Tudo certo","hint":null})"},
        {"hint without command",
         out<ProviderCheckResult>(
             {false, ProviderCheckKind::not_running, "m", ProviderHint{"bash", std::nullopt, "https://d", "l", "n"}}),
         R"({"ok":false,"kind":"not_running","message":"m","hint":{"shell":"bash","command":null,"docsUrl":"https://d",)"
         R"("docsLabel":"l","note":"n"}})"},
        {"every check kind",
         nlohmann::ordered_json::array(
             {out<ProviderCheckResult>({false, ProviderCheckKind::misconfigured, "", std::nullopt})["kind"],
              out<ProviderCheckResult>({false, ProviderCheckKind::bad_credentials, "", std::nullopt})["kind"],
              out<ProviderCheckResult>({false, ProviderCheckKind::not_installed, "", std::nullopt})["kind"],
              out<ProviderCheckResult>({false, ProviderCheckKind::exec_failed, "", std::nullopt})["kind"]}),
         R"(["misconfigured","bad_credentials","not_installed","exec_failed"])"},
        {"page offline null", out<MailPage>({{kSummary}, 120, 50, std::nullopt}),
         R"({"messages":[)" + kSummaryJson + R"(],"total":120,"offset":50,"offline":null})"},
        {"page offline text", out<MailPage>({{}, 0, 0, "sem conexão"}),
         R"({"messages":[],"total":0,"offset":0,"offline":"sem conexão"})"},
        {"api response without header",
         out<ApiExplorerResponse>({200, true, "{}", "application/json", 15, std::nullopt}),
         R"({"status":200,"ok":true,"body":"{}","content_type":"application/json","duration_ms":15,"storage_warning":null})"},
        {"api response with header", out<ApiExplorerResponse>({507, false, "", "", 0, 95}),
         R"({"status":507,"ok":false,"body":"","content_type":"","duration_ms":0,"storage_warning":95})"},
        {"chat reply without usage", out<ChatReply>({"oi", 0, std::nullopt}), R"({"text":"oi","tool_calls_count":0})"},
        {"chat reply with usage", out<ChatReply>({"oi", 2, ChatUsage{10, 20}}),
         R"({"text":"oi","tool_calls_count":2,"usage":{"input_tokens":10,"output_tokens":20}})"},
        {"empty card suggestion", out<CardSuggestion>({std::nullopt, "T", std::nullopt, std::nullopt, "AC"}),
         R"({"kanban_id":null,"title":"T","class":null,"task_type":null,"acceptance_criteria":"AC"})"},
        {"provider none", out<std::optional<MailOAuthProvider>>(std::nullopt), "null"},
        {"provider microsoft", out<std::optional<MailOAuthProvider>>(MailOAuthProvider::microsoft), R"("microsoft")"},
        {"provider google", out<std::optional<MailOAuthProvider>>(MailOAuthProvider::google), R"("google")"},
        {"no models", write_model_pairs({}), "[]"},
        {"models", write_model_pairs({{"m1", "Modelo 1"}, {"m2", "m2"}}), R"([["m1","Modelo 1"],["m2","m2"]])"},
        {"no text", out<std::optional<std::string>>(std::nullopt), "null"},
        {"text", out<std::optional<std::string>>("/tmp/a.pdf"), R"("/tmp/a.pdf")"},
        {"status without calendars", out<CalGoogleStatus>({true, false, "", {}, "", "", false}),
         R"({"available":true,"connected":false,"email":"","calendars":[],"last_sync":"","last_error":"","via_mail":false})"},
        {"status with a calendar",
         out<CalGoogleStatus>({true, true, "a@x", {{"c", "N", "#1", true, false, true}}, "s", "e", true}),
         R"({"available":true,"connected":true,"email":"a@x","calendars":[{"id":"c","name":"N","color":"#1",)"
         R"("dedicated":true,"shown":false,"writable":true}],"last_sync":"s","last_error":"e","via_mail":true})"},
        {"identity", out<IdentityStatus>({true, false, true}),
         R"({"has_secondary":true,"secondary_active":false,"impersonated":true})"},
        {"sign-in", out<OAuthSignInResult>({"s", "a@x", "Ana"}),
         R"({"session_id":"s","email":"a@x","display_name":"Ana"})"},
        {"unified", out<UnifiedMailList>({{kSummary}, {{"a2", "falhou"}}, {"a3"}}),
         R"({"messages":[)" + kSummaryJson +
             R"(],"errors":[{"account_id":"a2","message":"falhou"}],"offline":["a3"]})"},
        {"new mail", out<NewMailReport>({{}, {}}), R"({"messages":[],"errors":[]})"},
        {"google client", out<GoogleClientInfo>({GoogleClientSource::none, ""}), R"({"source":"none","client_id":""})"},
        {"google client app", out<GoogleClientInfo>({GoogleClientSource::app, "id"}),
         R"({"source":"app","client_id":"id"})"},
        {"draft", out<MailDraft>({"Olá"}), R"({"body":"Olá"})"},
        {"sync report", out<CalSyncReport>({1, 2, 3, 4, {}, {"e"}}),
         R"({"pushed":1,"pulled":2,"deleted":3,"conflicts":4,"errors":[],"synced_event_ids":["e"]})"},
        {"picked", out<std::vector<PickedAttachment>>({{"p", "f.txt", 5}}),
         R"([{"id":"p","filename":"f.txt","size":5}])"},
        {"events", out<std::vector<CalendarEventItem>>({{"c", "e", "T", "s", "f", true, "L", "h"}}),
         R"([{"calendar_id":"c","id":"e","title":"T","start":"s","end":"f","all_day":true,"location":"L","html_link":"h"}])"},
        {"message without html",
         out<MailMessage>(
             {kSummary, {}, {}, {}, "<m>", {"<r>"}, "t", std::nullopt, false, {{0, "a", "b", 1}}, std::nullopt}),
         R"({"summary":)" + kSummaryJson +
             R"(,"to":[],"cc":[],"reply_to":[],"message_id":"<m>","references":["<r>"],"text":"t","html":null,)"
             R"("remote_images_blocked":false,"attachments":[{"index":0,"filename":"a","mime":"b","size":1}],"offline":null})"},
    };
    // dump() without arguments writes compact text and leaves letters such as "ã" as UTF-8, so the
    // expected strings hold no spaces between tokens and no escapes for them. The row's label is
    // printed, as the JSON alone may not tell which case failed.
    for (const auto& c : cases) EXPECT_EQ(c.value.dump(), c.json) << c.what;
}

// Values the back end sent come back with every object's keys sorted, the
// last of a repeated key kept, nothing added or removed.
TEST(ResultWriters, PassThroughSortsKeys) {
    // The input holds "b" twice and unsorted keys at two depths. Parsing already keeps a single
    // "b" with the value 2, the later one.
    auto sent = nlohmann::json::parse(R"({"b":1,"a":{"z":[{"y":1,"x":2}],"c":null},"b":2,"é":"ü"})");
    // Sorting goes by bytes and reaches objects inside arrays: "x" moves before "y" within the
    // element, and "é" follows "b" because its first UTF-8 byte is higher than any ASCII letter.
    EXPECT_EQ(value_to_json_text(sent).dump(), R"({"a":{"c":null,"z":[{"x":2,"y":1}]},"b":2,"é":"ü"})");
    // Sorting applies to keys alone. The elements of an array keep their places, and a value that
    // is not an object at the top is accepted too.
    EXPECT_EQ(value_to_json_text(nlohmann::json::parse("[3,\"x\",true,null,1.5]")).dump(), R"([3,"x",true,null,1.5])");
}

// A record of another area, written by its own declaration: null for
// none, an empty optional left out where the record says so.
struct FakeSession {
    std::string username;
    // Absent in one case and holding a single entry in another, so both outcomes of the rule set
    // for this field below are seen.
    std::optional<std::vector<std::string>> allowed_apps;
};
// It has to stay in the namespace of FakeSession: the record type inside Tag makes
// argument-dependent lookup search there, so the JSON code can find this overload without naming
// it. The tag carries just the type, so no FakeSession object is needed to describe the record.
constexpr auto json_record(kelo::json::Tag<FakeSession>) {
    using R = FakeSession;
    // The order of the fields is the order of the keys in the output, and the quoted names are the
    // keys themselves, independent of the member names. The rule for empty values belongs to the
    // one field it is called on.
    return kelo::json::record<R>("FakeSession", kelo::json::field("username", &R::username),
                                 kelo::json::field("allowed_apps", &R::allowed_apps).omitted_when_empty());
}

TEST(ResultWriters, OtherAreasRecords) {
    // The optional here wraps the whole record, so an absent session is a bare null and not an
    // empty object.
    EXPECT_EQ(out<std::optional<FakeSession>>({}).dump(), "null");
    // With the record present but its list absent, the key goes away altogether: the text has
    // username and no "allowed_apps":null.
    EXPECT_EQ(out<FakeSession>({"ana", std::nullopt}).dump(), R"({"username":"ana"})");
    // Wrapping a present record in an optional adds no layer to the JSON; the object is written as
    // it would be alone.
    EXPECT_EQ(out<std::optional<FakeSession>>(FakeSession{"ana", std::vector<std::string>{"crm"}}).dump(),
              R"({"username":"ana","allowed_apps":["crm"]})");
}

}  // namespace
