// The reading rules of the shared records, each rule as a table run over the
// records, through both the parsed-value and the text entry points.
#include "json/read_both.h"
#include "model/mail_account.h"
#include "model/mail_ai_records.h"
#include "model/mail_message.h"
#include "model/sync_scope.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kelo::test::expect_read;
using kelo::test::expect_refused;
using kelo::test::kind;
using kelo::test::RecordKind;
namespace m = kelo::model;

// Each constant ties a record type to its two readers, one through a parsed value and one straight
// from text. The name given here appears only in the trace of a failing row; the "struct
// MailServer" of the expected errors comes from the reader itself. Rows of the tables hold the
// addresses of these constants, so a record needs a constant here before a row can test it.
const RecordKind kServer = kind<m::MailServer>("MailServer");
const RecordKind kAccount = kind<m::MailAccount>("MailAccount");
const RecordKind kInput = kind<m::MailAccountInput>("MailAccountInput");
const RecordKind kFolder = kind<m::MailFolder>("MailFolder");
const RecordKind kAddress = kind<m::MailAddress>("MailAddress");
const RecordKind kSummary = kind<m::MailSummary>("MailSummary");
const RecordKind kAttachment = kind<m::MailAttachment>("MailAttachment");
const RecordKind kMessage = kind<m::MailMessage>("MailMessage");
const RecordKind kOutgoing = kind<m::OutgoingMail>("OutgoingMail");
const RecordKind kCardLink = kind<m::MailCardLink>("MailCardLink");
const RecordKind kRequestLink = kind<m::MailRequestLink>("MailRequestLink");
const RecordKind kSource = kind<m::MailAiSource>("MailAiSource");
const RecordKind kDraft = kind<m::MailDraftRequest>("MailDraftRequest");
const RecordKind kBoardClass = kind<m::BoardClass>("BoardClass");
const RecordKind kBoardPerson = kind<m::BoardPerson>("BoardPerson");
const RecordKind kBoard = kind<m::BoardOption>("BoardOption");
const RecordKind kSuggest = kind<m::CardSuggestRequest>("CardSuggestRequest");
const RecordKind kScope = kind<m::SyncScope>("SyncScope");

// These server texts have no spaces and keep their keys in field order, because the same string is
// pasted into inputs and into expected outputs. A space or a swapped key would still be read, but
// would no longer equal the record as it is written back.
const std::string kImap = R"({"host":"imap.x.com","port":993,"security":"tls"})";
const std::string kSmtp = R"({"host":"smtp.x.com","port":465,"security":"start_tls"})";
// The seven required fields without the outer braces, so that a row can put other keys before or
// after them. It is built from kImap and kSmtp and must stay below them, since namespace-scope
// strings are initialised in the order they are defined.
const std::string kAccountCore = R"("id":"a1","label":"Work","display_name":"Ana","email":"ana@x.com",)"
                                 R"("username":"ana","imap":)" +
                                 kImap + R"(,"smtp":)" + kSmtp;
const std::string kAccountIn = "{" + kAccountCore + "}";
// What kAccountIn becomes when written back: the three fields it leaves out appear with their
// defaults, after smtp, where the field order places them. A changed default for signature, auth
// or notify has to be changed here as well.
const std::string kAccountOut = "{" + kAccountCore + R"(,"signature":"","auth":"password","notify":true})";
// The array form of the same seven values, left open on purpose: a row closes it with "]" or first
// appends values for the defaulted fields.
const std::string kAccountArray7 =
    R"(["a1","Work","Ana","ana@x.com","ana",["imap.x.com",993,"tls"],["smtp.x.com",465,"start_tls"])";

const std::string kFrom = R"({"name":"Bia","email":"bia@y.com"})";
// Eleven of the twelve summary fields, again without braces. Only message_id is absent, which
// kSummaryOut then shows filled with the empty string.
const std::string kSummaryCore = R"("account_id":"a1","folder":"INBOX","uidvalidity":7,"uid":42,"from":)" + kFrom +
                                 R"(,"subject":"Oi","date":"2024-05-01T10:00:00Z","seen":true,"flagged":false,)"
                                 R"("answered":false,"has_attachments":true)";
const std::string kSummaryOut = "{" + kSummaryCore + R"(,"message_id":""})";
// The values of kSummaryCore in field order, with the closing bracket left to the row, which may
// add message_id as the twelfth value.
const std::string kSummaryArray11 =
    R"(["a1","INBOX",7,42,["Bia","bia@y.com"],"Oi","2024-05-01T10:00:00Z",true,false,false,true)";

const std::string kSourceText = R"({"from":)" + kFrom + R"(,"subject":"S","date":"D","text":"T"})";

// Input and output differ wherever reading normalises something: key order, unknown keys, filled
// defaults, or an array turned into an object.
struct Accepted {
    const RecordKind* kind;
    std::string input;
    std::string output;
};

// The error is given without a position. The parsed-value reader must return exactly this text,
// while the text reader must return it followed by " at line " and the place.
struct Refused {
    const RecordKind* kind;
    std::string input;
    std::string error;
};

// Rows are checked with EXPECT, so a failing one does not stop those after it. Accepted and
// Refused have the same shape, one pointer and two strings, so a bare braced list would fit both
// overloads; that is why the callers spell out the vector type.
void run(const std::vector<Accepted>& rows) {
    for (const auto& r : rows) expect_read(*r.kind, r.input, r.output);
}

void run(const std::vector<Refused>& rows) {
    for (const auto& r : rows) expect_refused(*r.kind, r.input, r.error);
}

// Object form: any key order, unknown keys skipped, missing defaulted and
// nullable fields filled, explicit null only where the field is nullable.
TEST(RecordRules, ObjectFormAccepted) {
    // The second row surrounds the account with unknown keys, one of them holding nested values,
    // and the whole subtree is skipped. Nullable fields come back as null whether they were absent
    // or written as null, as password and oauth_session show. An empty string is kept apart from
    // that: a kanban_id of "" stays "" and does not become null.
    run(std::vector<Accepted>{
        {&kAccount, kAccountIn, kAccountOut},
        {&kAccount, R"({"provider":"gmail",)" + kAccountCore + R"(,"extra":{"deep":[1,{"x":null}]}})", kAccountOut},
        {&kAccount, "{" + kAccountCore + R"(,"notify":false,"auth":"oauth_google","signature":"--"})",
         "{" + kAccountCore + R"(,"signature":"--","auth":"oauth_google","notify":false})"},
        {&kServer, R"({"security":"plain","port":143,"host":"h"})", R"({"host":"h","port":143,"security":"plain"})"},
        {&kInput, R"({"account":)" + kAccountIn + "}",
         R"({"account":)" + kAccountOut + R"(,"password":null,"oauth_session":null})"},
        {&kInput, R"({"account":)" + kAccountIn + R"(,"password":null,"oauth_session":"s1"})",
         R"({"account":)" + kAccountOut + R"(,"password":null,"oauth_session":"s1"})"},
        {&kSummary, "{" + kSummaryCore + "}", kSummaryOut},
        {&kAddress, R"({"name":"","email":"e@x"})", R"({"name":"","email":"e@x"})"},
        {&kMessage,
         R"({"summary":)" + kSummaryOut +
             R"(,"to":[],"cc":[],"reply_to":[],"message_id":"<m>","references":[],"text":"t",)"
             R"("remote_images_blocked":false,"attachments":[]})",
         R"({"summary":)" + kSummaryOut +
             R"(,"to":[],"cc":[],"reply_to":[],"message_id":"<m>","references":[],"text":"t","html":null,)"
             R"("remote_images_blocked":false,"attachments":[],"offline":null})"},
        {&kOutgoing, R"({"account_id":"a1","to":[],"cc":[],"bcc":[],"subject":"s","body":"b","references":[]})",
         R"({"account_id":"a1","to":[],"cc":[],"bcc":[],"subject":"s","body":"b","in_reply_to":null,)"
         R"("references":[],"attachments":[]})"},
        {&kCardLink,
         R"({"message_id":"<m>","account_id":"a1","kanban_id":"k","card_id":"c","title":"t","created_at":""})",
         R"({"message_id":"<m>","account_id":"a1","kanban_id":"k","card_id":"c","title":"t","created_at":""})"},
        {&kRequestLink,
         R"({"message_id":"m","account_id":"a","kanban_id":"k","kanban_name":"n","thread_id":"t",)"
         R"("supervisors":[],"title":"x","created_at":"c"})",
         R"({"message_id":"m","account_id":"a","kanban_id":"k","kanban_name":"n","thread_id":"t",)"
         R"("supervisors":[],"title":"x","created_at":"c"})"},
        {&kBoard, R"({"id":"b","name":"B","classes":[],"task_types":[]})",
         R"({"id":"b","name":"B","classes":[],"task_types":[],"can_launch":false,"supervisors":[]})"},
        {&kDraft, R"({"mode":"reply","instruction":"i","sender_name":"s","current_body":"","locale":"pt-BR"})",
         R"({"mode":"reply","instruction":"i","source":null,"sender_name":"s","current_body":"","locale":"pt-BR"})"},
        {&kDraft, R"({"mode":"new","instruction":"i","source":null,"sender_name":"s","current_body":"","locale":"pt"})",
         R"({"mode":"new","instruction":"i","source":null,"sender_name":"s","current_body":"","locale":"pt"})"},
        {&kSuggest, R"({"source":)" + kSourceText + R"(,"boards":[],"locale":"pt"})",
         R"({"source":)" + kSourceText + R"(,"boards":[],"locale":"pt","kanban_id":null})"},
        {&kSuggest, R"({"source":)" + kSourceText + R"(,"boards":[],"locale":"pt","kanban_id":""})",
         R"({"source":)" + kSourceText + R"(,"boards":[],"locale":"pt","kanban_id":""})"},
        {&kScope, R"({"user_id":"u","card_ids":[]})", R"({"user_id":"u","card_ids":[]})"},
    });
}

// A refused text of any size is quoted in part, cut on a character boundary.
TEST(RecordRules, RefusedTextsAreQuotedInPart) {
    // The accented letter takes two bytes in UTF-8, so this text is 302 bytes long.
    const std::string long_text = "é" + std::string(300, 'x');
    // The quoted part is 256 bytes, 2 for the first letter and 254 for the rest, followed by the
    // mark. A limit counted in characters would have kept 255 of the x's, so the row also tells
    // the two ways of counting apart.
    const std::string shown = "é" + std::string(254, 'x') + " [truncado]";
    // The same cut applies to a text of the wrong type and to an unknown variant name.
    run(std::vector<Refused>{
        {&kServer, R"({"port":")" + long_text + R"("})", "invalid type: string \"" + shown + "\", expected u16"},
        {&kServer, R"({"host":"h","port":1,"security":")" + long_text + R"("})",
         "unknown variant `" + shown + "`, expected one of `tls`, `start_tls`, `plain`"},
    });
}

// A required key that is missing is named; with several, the first in
// field order. A wrong value present is reported before a missing key.
TEST(RecordRules, MissingRequiredKey) {
    // The row with only security lacks both host and port, and host is named because it comes
    // first in the record. The row with only a port of "x" lacks two required fields as well, yet
    // the wrong type is what gets reported. For a nested record the error names the inner field
    // alone: a source whose from has no name gives "missing field `name`", with no path to it.
    run(std::vector<Refused>{
        {&kServer, R"({"host":"h","port":993})", "missing field `security`"},
        {&kServer, R"({"security":"tls"})", "missing field `host`"},
        {&kServer, R"({"port":"x"})", R"(invalid type: string "x", expected u16)"},
        {&kAccount, R"({"id":"a","label":"l","display_name":"d","email":"e","username":"u","imap":)" + kImap + "}",
         "missing field `smtp`"},
        {&kInput, R"({"password":"p"})", "missing field `account`"},
        {&kAddress, R"({"email":"e@x"})", "missing field `name`"},
        {&kSummary, R"({"account_id":"a"})", "missing field `folder`"},
        {&kMessage, R"({"summary":)" + kSummaryOut + "}", "missing field `to`"},
        {&kCardLink, R"({"message_id":"m","account_id":"a","kanban_id":"k","card_id":"c","title":"t"})",
         "missing field `created_at`"},
        {&kScope, R"({"user_id":"u"})", "missing field `card_ids`"},
        {&kSource, R"({"from":{"email":"e"},"subject":"s","date":"d","text":"t"})", "missing field `name`"},
        {&kBoardClass, "{}", "missing field `value`"},
        {&kDraft, R"({"mode":"new"})", "missing field `instruction`"},
    });
}

// Null is empty only in nullable fields; elsewhere, defaulted or not, it is
// a type error.
TEST(RecordRules, NullOnlyWhereNullable) {
    // The end of each message follows the kind of the field: an enumeration expects a string or
    // map, a list a sequence, a number its width, a nested record its struct name. Leaving out
    // auth gives "password", but writing it as null is refused, so a default replaces only an
    // absent key. Whether null is allowed belongs to the field and not to the type it holds:
    // source may be null in a MailDraftRequest but not in a CardSuggestRequest.
    run(std::vector<Refused>{
        {&kAccount, "{" + kAccountCore + R"(,"auth":null})", "invalid type: null, expected string or map"},
        {&kAccount, "{" + kAccountCore + R"(,"signature":null})", "invalid type: null, expected a string"},
        {&kAccount, "{" + kAccountCore + R"(,"notify":null})", "invalid type: null, expected a boolean"},
        {&kAddress, R"({"name":null,"email":"e"})", "invalid type: null, expected a string"},
        {&kOutgoing,
         R"({"account_id":"a","to":[],"cc":[],"bcc":[],"subject":"s","body":"b","references":[],"attachments":null})",
         "invalid type: null, expected a sequence"},
        {&kBoard, R"({"id":"b","name":"B","classes":[],"task_types":[],"can_launch":null})",
         "invalid type: null, expected a boolean"},
        {&kSuggest, R"({"source":null,"boards":[],"locale":"pt"})", "invalid type: null, expected struct MailAiSource"},
        {&kServer, R"({"host":"h","port":null,"security":"tls"})", "invalid type: null, expected u16"},
    });
}

// Array form: values in field order; defaulted fields may be left off the
// end, nullable ones need their slot.
TEST(RecordRules, ArrayForm) {
    // All twelve values, so message_id is taken from the array instead of being defaulted.
    const std::string summary12 = kSummaryArray11 + R"(,"<id@x>"])";
    // An account input may stop after its second value, since oauth_session can be left off, but
    // password needs its slot even when it is null. In the same way the outgoing mail row writes
    // null for in_reply_to in order to reach references, and leaves off attachments at the end.
    // The message row gives ten of eleven values and gets a null offline.
    run(std::vector<Accepted>{
        {&kServer, R"(["h",993,"tls"])", R"({"host":"h","port":993,"security":"tls"})"},
        {&kAccount, kAccountArray7 + "]", kAccountOut},
        {&kAccount, kAccountArray7 + R"(,"sig","oauth_microsoft",false])",
         "{" + kAccountCore + R"(,"signature":"sig","auth":"oauth_microsoft","notify":false})"},
        {&kInput, "[" + kAccountIn + ",null]",
         R"({"account":)" + kAccountOut + R"(,"password":null,"oauth_session":null})"},
        {&kInput, "[" + kAccountIn + R"(,"pw","s"])",
         R"({"account":)" + kAccountOut + R"(,"password":"pw","oauth_session":"s"})"},
        {&kSummary, kSummaryArray11 + "]", kSummaryOut},
        {&kSummary, summary12, "{" + kSummaryCore + R"(,"message_id":"<id@x>"})"},
        {&kMessage, "[" + kSummaryOut + R"(,[],[],[],"<m>",[],"t",null,true,[]])",
         R"({"summary":)" + kSummaryOut +
             R"(,"to":[],"cc":[],"reply_to":[],"message_id":"<m>","references":[],"text":"t","html":null,)"
             R"("remote_images_blocked":true,"attachments":[],"offline":null})"},
        {&kOutgoing, R"(["a",[],[],[],"s","b",null,[]])",
         R"({"account_id":"a","to":[],"cc":[],"bcc":[],"subject":"s","body":"b","in_reply_to":null,)"
         R"("references":[],"attachments":[]})"},
        {&kBoard, R"(["b","B",[["v","l"]],["t"]])",
         R"({"id":"b","name":"B","classes":[{"value":"v","label":"l"}],"task_types":["t"],"can_launch":false,)"
         R"("supervisors":[]})"},
        {&kBoard, R"(["b","B",[],[],true])",
         R"({"id":"b","name":"B","classes":[],"task_types":[],"can_launch":true,"supervisors":[]})"},
        {&kBoardPerson, R"(["u1","Ana"])", R"({"user_id":"u1","name":"Ana"})"},
        {&kAddress, R"(["Ana","a@x"])", R"({"name":"Ana","email":"a@x"})"},
        {&kDraft, R"(["forward","i",null,"s","","pt"])",
         R"({"mode":"forward","instruction":"i","source":null,"sender_name":"s","current_body":"","locale":"pt"})"},
        {&kScope, R"(["u",["c1","c2"]])", R"({"user_id":"u","card_ids":["c1","c2"]})"},
    });
    // The length in the message is what the array holds, and the number of elements is the full
    // field count, not the fewest accepted: an account of six values is told 10, although seven
    // would do. Too many values give a different message with the total, so ten fields and one
    // extra report 11. CardSuggestRequest shows the difference from the object form, where
    // kanban_id may be absent; here three values are too few.
    run(std::vector<Refused>{
        {&kServer, R"(["h",993])", "invalid length 2, expected struct MailServer with 3 elements"},
        {&kServer, R"(["h",993,"tls",1])", "invalid length 4, expected fewer elements in array"},
        {&kAccount, R"(["a1","Work","Ana","ana@x.com","ana",["imap.x.com",993,"tls"]])",
         "invalid length 6, expected struct MailAccount with 10 elements"},
        {&kAccount, kAccountArray7 + R"(,"",  "password", true, 1])",
         "invalid length 11, expected fewer elements in array"},
        {&kInput, "[" + kAccountIn + "]", "invalid length 1, expected struct MailAccountInput with 3 elements"},
        {&kSummary, R"(["a1","INBOX",7,42,["Bia","bia@y.com"],"Oi","d",true,false,false])",
         "invalid length 10, expected struct MailSummary with 12 elements"},
        {&kMessage, "[" + kSummaryOut + R"(,[],[],[],"<m>",[],"t"])",
         "invalid length 7, expected struct MailMessage with 11 elements"},
        {&kMessage, "[" + kSummaryOut + R"(,[],[],[],"<m>",[],"t",null])",
         "invalid length 8, expected struct MailMessage with 11 elements"},
        {&kOutgoing, R"(["a",[],[],[],"s","b",null])",
         "invalid length 7, expected struct OutgoingMail with 9 elements"},
        {&kBoard, R"(["b","B",[]])", "invalid length 3, expected struct BoardOption with 6 elements"},
        {&kBoard, R"(["b","B",[],[],true,[],1])", "invalid length 7, expected fewer elements in array"},
        {&kDraft, R"(["new","i",null,"s",""])", "invalid length 5, expected struct MailDraftRequest with 6 elements"},
        // Leaving out the source shifts the values: the sender lands in its slot.
        {&kDraft, R"(["new","i","s","","pt"])", R"(invalid type: string "s", expected struct MailAiSource)"},
        {&kSuggest, "[" + kSourceText + R"(,[],"pt"])",
         "invalid length 3, expected struct CardSuggestRequest with 4 elements"},
        {&kAddress, R"(["Ana"])", "invalid length 1, expected struct MailAddress with 2 elements"},
        {&kScope, "[]", "invalid length 0, expected struct SyncScope with 2 elements"},
    });
}

// Anything but an object or an array where a record is expected.
TEST(RecordRules, NotARecord) {
    // The fifth row cuts kAccountCore just before its imap key and supplies a bad imap and a bad
    // smtp; only the first is reported, because reading stops at the first error. In the last row
    // the empty array is not a wrong type: an array is a valid form for a record, so it fails for
    // having no values.
    run(std::vector<Refused>{
        {&kServer, R"("imap.x.com")", R"(invalid type: string "imap.x.com", expected struct MailServer)"},
        {&kAccount, "null", "invalid type: null, expected struct MailAccount"},
        {&kAccount, "true", "invalid type: boolean `true`, expected struct MailAccount"},
        {&kSummary, "12", "invalid type: integer `12`, expected struct MailSummary"},
        {&kAccount, "{" + kAccountCore.substr(0, kAccountCore.find(R"(,"imap")")) + R"(,"imap":"x","smtp":1})",
         R"(invalid type: string "x", expected struct MailServer)"},
        {&kSuggest, R"({"source":[],"boards":[],"locale":"pt"})",
         "invalid length 0, expected struct MailAiSource with 4 elements"},
    });
}

// Enumerations: the variant name, or a one-key object holding null.
TEST(RecordRules, Enumerations) {
    // Whichever form was read, the variant is written back as its plain name, so the one-key
    // object never appears in an output.
    run(std::vector<Accepted>{
        {&kServer, R"({"host":"h","port":1,"security":"start_tls"})",
         R"({"host":"h","port":1,"security":"start_tls"})"},
        {&kServer, R"({"host":"h","port":1,"security":{"start_tls":null}})",
         R"({"host":"h","port":1,"security":"start_tls"})"},
        {&kFolder, R"({"path":"A","name":"A","role":{"archive":null},"selectable":true,"unread":0})",
         R"({"path":"A","name":"A","role":"archive","selectable":true,"unread":0})"},
        {&kDraft, R"({"mode":{"forward":null},"instruction":"","sender_name":"","current_body":"","locale":""})",
         R"({"mode":"forward","instruction":"","source":null,"sender_name":"","current_body":"","locale":""})"},
    });
    // These helpers put one value into a record that is otherwise valid, so an error can only come
    // from that field. The argument is raw JSON and must bring its own quotes when it is a text.
    auto server = [](std::string sec) { return R"({"host":"h","port":1,"security":)" + sec + "}"; };
    auto folder = [](std::string role) {
        return R"({"path":"A","name":"A","role":)" + role + R"(,"selectable":true,"unread":0})";
    };
    auto draft = [](std::string mode) {
        return R"({"mode":)" + mode + R"(,"instruction":"","sender_name":"","current_body":"","locale":""})";
    };
    // The tails of the expected messages list every variant in a fixed order, so adding or
    // reordering a variant of the folder role or the draft mode means changing these strings.
    const std::string roles = "expected one of `inbox`, `sent`, `drafts`, `trash`, `junk`, `archive`, `other`";
    const std::string modes = "expected one of `new`, `reply`, `reply_all`, `forward`";
    // Names match exactly, with no folding of case and no synonyms: "TLS" and "Reply" are unknown,
    // and "spam" is not taken for junk. An object with no key and one with two keys give the same
    // error, as neither picks a single variant. With one known key the value still has to be null,
    // so {"tls":1} fails on the 1.
    run(std::vector<Refused>{
        {&kServer, server(R"("STARTTLS")"), "unknown variant `STARTTLS`, expected one of `tls`, `start_tls`, `plain`"},
        {&kServer, server(R"("TLS")"), "unknown variant `TLS`, expected one of `tls`, `start_tls`, `plain`"},
        {&kServer, server(R"({"TLS":null})"), "unknown variant `TLS`, expected one of `tls`, `start_tls`, `plain`"},
        {&kServer, server(R"({"tls":null,"plain":null})"), "invalid value: map, expected map with a single key"},
        {&kServer, server("{}"), "invalid value: map, expected map with a single key"},
        {&kServer, server("5"), "invalid type: integer `5`, expected string or map"},
        {&kServer, server("[]"), "invalid type: sequence, expected string or map"},
        {&kServer, server(R"({"tls":1})"), "invalid type: integer `1`, expected unit"},
        {&kAccount, "{" + kAccountCore + R"(,"auth":"oauth"})",
         "unknown variant `oauth`, expected one of `password`, "
         "`oauth_google`, `oauth_microsoft`"},
        {&kFolder, folder(R"("INBOX")"), "unknown variant `INBOX`, " + roles},
        {&kFolder, folder(R"("spam")"), "unknown variant `spam`, " + roles},
        {&kDraft, draft(R"("reply-all")"), "unknown variant `reply-all`, " + modes},
        {&kDraft, draft(R"("Reply")"), "unknown variant `Reply`, " + modes},
        {&kDraft, draft(R"({"reply":1})"), "invalid type: integer `1`, expected unit"},
    });
}

// Texts and booleans take their own JSON kind only; nothing is converted.
TEST(RecordRules, TextsAndBooleansStrict) {
    // A 1 is not true, the text "true" is not a boolean, and a number is not turned into a text. A
    // lone string is not taken as a list of one either, as the supervisors row shows. Inside a
    // list the element is named by the same message as a plain field, without its index.
    run(std::vector<Refused>{
        {&kServer, R"({"host":5,"port":1,"security":"tls"})", "invalid type: integer `5`, expected a string"},
        {&kServer, R"({"host":true,"port":1,"security":"tls"})", "invalid type: boolean `true`, expected a string"},
        {&kServer, R"({"host":["h"],"port":1,"security":"tls"})", "invalid type: sequence, expected a string"},
        {&kAccount, "{" + kAccountCore + R"(,"notify":"true"})", R"(invalid type: string "true", expected a boolean)"},
        {&kAccount, "{" + kAccountCore + R"(,"notify":1})", "invalid type: integer `1`, expected a boolean"},
        {&kBoardPerson, R"({"user_id":5,"name":"n"})", "invalid type: integer `5`, expected a string"},
        {&kBoard, R"({"id":"b","name":"B","classes":[],"task_types":[1]})",
         "invalid type: integer `1`, expected a string"},
        {&kRequestLink,
         R"({"message_id":"m","account_id":"a","kanban_id":"k","kanban_name":"n","thread_id":"t",)"
         R"("supervisors":"ana","title":"x","created_at":"c"})",
         R"(invalid type: string "ana", expected a sequence)"},
        {&kFolder, R"({"path":"A","name":"A","role":"inbox","selectable":"yes","unread":0})",
         R"(invalid type: string "yes", expected a boolean)"},
    });
}

// Unsigned integers: whole numbers within the field's width only.
TEST(RecordRules, UnsignedIntegers) {
    // The number is passed as text and pasted in unquoted, so its spelling reaches the parser:
    // "993.0" and "9.93e2" would be lost if the helper took an integer.
    auto server = [](std::string port) { return R"({"host":"h","port":)" + port + R"(,"security":"tls"})"; };
    auto summary = [](std::string uid) {
        return R"({"account_id":"a","folder":"f","uidvalidity":1,"uid":)" + uid +
               R"(,"from":{"name":"","email":""},"subject":"","date":"","seen":false,"flagged":false,)"
               R"("answered":false,"has_attachments":false})";
    };
    auto attachment = [](std::string size) { return R"({"index":0,"filename":"f","mime":"m","size":)" + size + "}"; };
    // The rows take the largest value of each width: 65535 for 16 bits, 4294967295 for 32 and
    // 18446744073709551615 for 64. Zero is a valid port to the reader, and "-0" counts as zero and
    // is written back without its sign.
    run(std::vector<Accepted>{
        {&kServer, server("993"), R"({"host":"h","port":993,"security":"tls"})"},
        {&kServer, server("0"), R"({"host":"h","port":0,"security":"tls"})"},
        {&kServer, server("65535"), R"({"host":"h","port":65535,"security":"tls"})"},
        {&kServer, server("-0"), R"({"host":"h","port":0,"security":"tls"})"},
        {&kSummary, summary("4294967295"),
         R"({"account_id":"a","folder":"f","uidvalidity":1,"uid":4294967295,)"
         R"("from":{"name":"","email":""},"subject":"","date":"","seen":false,)"
         R"("flagged":false,"answered":false,"has_attachments":false,"message_id":""})"},
        {&kAttachment, attachment("18446744073709551615"),
         R"({"index":0,"filename":"f","mime":"m","size":18446744073709551615})"},
    });
    // A whole number outside the range is an invalid value, while a number written with a fraction
    // or an exponent is an invalid type even when it is whole, so 9.93e2 is refused and shown as
    // 993.0. One past the 64-bit maximum, 18446744073709551616, fits no integer type of the parser
    // and becomes a double, hence the floating point message. The lowest signed 64-bit number
    // still fits an integer, so it is refused for its value.
    run(std::vector<Refused>{
        {&kServer, server("70000"), "invalid value: integer `70000`, expected u16"},
        {&kServer, server("65536"), "invalid value: integer `65536`, expected u16"},
        {&kServer, server("-1"), "invalid value: integer `-1`, expected u16"},
        {&kServer, server("993.0"), "invalid type: floating point `993.0`, expected u16"},
        {&kServer, server("9.93e2"), "invalid type: floating point `993.0`, expected u16"},
        {&kServer, server(R"("993")"), R"(invalid type: string "993", expected u16)"},
        {&kSummary, summary("4294967296"), "invalid value: integer `4294967296`, expected u32"},
        {&kSummary, summary("-1"), "invalid value: integer `-1`, expected u32"},
        {&kFolder, R"({"path":"A","name":"A","role":"inbox","selectable":true,"unread":1.5})",
         "invalid type: floating point `1.5`, expected u32"},
        {&kAttachment, attachment("18446744073709551616"),
         "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {&kAttachment, attachment("-9223372036854775808"),
         "invalid value: integer `-9223372036854775808`, expected u64"},
    });
}

// Lists are arrays of their element; each element follows its own rules.
TEST(RecordRules, Lists) {
    // Ends right after the key, so each row supplies the list and the closing brace. Having "to"
    // last is fine for reading; the output puts it back in its place after account_id.
    const std::string base = R"({"account_id":"a","cc":[],"bcc":[],"subject":"s","body":"b","references":[],"to":)";
    // One list may mix both forms of a record: the first address is an object, the second an
    // array, and both are written as objects.
    run(std::vector<Accepted>{
        {&kOutgoing, base + R"([{"name":"A","email":"a@x"},["B","b@x"]]})",
         R"({"account_id":"a","to":[{"name":"A","email":"a@x"},{"name":"B","email":"b@x"}],"cc":[],"bcc":[],)"
         R"("subject":"s","body":"b","in_reply_to":null,"references":[],"attachments":[]})"},
    });
    // A single address without brackets is not taken as a list of one. A good first element does
    // not save the list when the second lacks its name: the whole record is refused.
    run(std::vector<Refused>{
        {&kOutgoing, base + R"({"name":"A","email":"a@x"}})", "invalid type: map, expected a sequence"},
        {&kOutgoing, base + R"([{"name":"A","email":"a@x"},{"email":"b@x"}]})", "missing field `name`"},
        {&kOutgoing, base + "null}", "invalid type: null, expected a sequence"},
    });
}

// A key given twice: the text reader refuses it by name; a parsed value has
// already kept the last one.
TEST(RecordRules, RepeatedKey) {
    // The core already has a uid of 42, so this text gives the key twice. The two readers disagree
    // here, which is why the test calls them one by one and not through expect_read or
    // expect_refused.
    const std::string summary = "{" + kSummaryCore + R"(,"uid":43})";
    auto v = kSummary.from_value(summary);
    ASSERT_TRUE(v.ok) << v.text;
    EXPECT_NE(v.text.find(R"("uid":43)"), std::string::npos);
    auto t = kSummary.from_text(summary);
    EXPECT_FALSE(t.ok);
    EXPECT_TRUE(t.text.starts_with("duplicate field `uid` at line 1 column ")) << t.text;

    // Here the extra key comes first and the core's own id second, so the expected record is the
    // usual one and "first" is lost.
    const std::string account = R"({"id":"first",)" + kAccountCore + "}";
    auto a = kAccount.from_value(account);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.text, kAccountOut);  // kAccountCore holds "id":"a1", the second one
    EXPECT_FALSE(kAccount.from_text(account).ok);

    // Unknown keys may repeat; only the record's own keys count.
    expect_read(kAddress, R"({"x":1,"name":"n","x":2,"email":"e"})", R"({"name":"n","email":"e"})");
    // Nested records are checked too.
    auto nested =
        kAccount.from_text("{" + kAccountCore.substr(0, kAccountCore.find(R"("imap")")) +
                           R"("imap":{"host":"h","host":"h2","port":1,"security":"tls"},"smtp":)" + kSmtp + "}");
    // The text was cut before the core's imap key and given a new imap and smtp, so the only
    // repeated key is the host inside the server.
    EXPECT_FALSE(nested.ok);
    EXPECT_TRUE(nested.text.starts_with("duplicate field `host`")) << nested.text;
}

// Stored form: the same keys and values, in ascending byte order.
TEST(RecordRules, StoredFormSortedKeys) {
    auto account = kelo::json::from_text<m::MailAccount>(kAccountIn);
    ASSERT_TRUE(account);
    // The function takes a list, so the braces make a vector of one account, and the stored form
    // is an array even for a single record.
    auto stored = m::mail_account_to_value({*account});
    // Compared with kAccountOut the fields are the same but auth comes first instead of id. The
    // defaults are stored too, although kAccountIn did not have them, so a stored account does not
    // depend on what the defaults are when it is next read.
    EXPECT_EQ(stored.dump(),
              R"([{"auth":"password","display_name":"Ana","email":"ana@x.com","id":"a1",)"
              R"("imap":{"host":"imap.x.com","port":993,"security":"tls"},"label":"Work","notify":true,)"
              R"("signature":"","smtp":{"host":"smtp.x.com","port":465,"security":"start_tls"},"username":"ana"}])");
    // Sorted keys read back without special handling, because the object form accepts its keys in
    // any order.
    auto back = kelo::json::from_value<std::vector<m::MailAccount>>(stored);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, std::vector<m::MailAccount>{*account});

    auto link = kelo::json::from_text<m::MailCardLink>(
        R"({"message_id":"m","account_id":"a","kanban_id":"k","card_id":"c","title":"t","created_at":"x"})");
    ASSERT_TRUE(link);
    // A single record goes through the general to_value and gets the same ordering: account_id
    // moves ahead of message_id, which is the first field when the link is written as text.
    EXPECT_EQ(kelo::json::to_value(*link).dump(),
              R"({"account_id":"a","card_id":"c","created_at":"x","kanban_id":"k","message_id":"m","title":"t"})");
}

}  // namespace
