#pragma once
// Typed IMAP4rev1 server responses, as the parser makes them. Strings hold
// the bytes the server sent (mailbox names still in modified UTF-7); NIL is an
// empty optional.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelo::net::imap {

using NString = std::optional<std::string>;

enum class Status { Ok, No, Bad, PreAuth, Bye };

// The bracketed response code of a status response: its name upper-cased and
// its argument as sent ("UIDVALIDITY" "3857529045"), with the usual ones read.
struct ResponseCode {
    std::string name;
    std::string argument;
    std::optional<std::uint32_t> number;  // UIDVALIDITY, UIDNEXT, UNSEEN and other numeric codes
    std::vector<std::string> list;        // CAPABILITY atoms, PERMANENTFLAGS and BADCHARSET items
};

struct StatusResponse {
    Status status = Status::Ok;
    std::optional<ResponseCode> code;
    std::string text;
};

struct ListItem {
    std::vector<std::string> attributes;  // as sent ("\\HasNoChildren", "\\Sent")
    std::optional<char> delimiter;        // NIL: a flat name space
    std::string mailbox;                  // modified UTF-7 as sent
};

struct MailboxStatus {
    std::string mailbox;
    std::map<std::string, std::uint64_t> items;  // upper-cased names ("UNSEEN", "UIDNEXT")
};

struct Address {
    NString name, adl, mailbox, host;
};

struct Envelope {
    NString date, subject;
    std::vector<Address> from, sender, reply_to, to, cc, bcc;
    bool from_nil = false;  // From was NIL (not an empty list)
    NString in_reply_to, message_id;
};

struct BodyDisposition {
    std::string type;
    std::vector<std::pair<std::string, std::string>> params;
};

struct BodyStructure {
    std::string type, subtype;  // as sent
    std::vector<std::pair<std::string, std::string>> params;
    NString id, description;
    std::string encoding;
    std::uint64_t size = 0;
    std::optional<std::uint64_t> lines;
    std::optional<BodyDisposition> disposition;
    // The parts of a multipart, in order; for message/rfc822 the one body
    // of the enclosed message, whose envelope is `message_envelope`.
    std::vector<BodyStructure> parts;
    std::optional<Envelope> message_envelope;
    bool multipart = false;
};

struct FetchItem {
    std::uint32_t seq = 0;
    std::optional<std::uint32_t> uid;
    std::optional<std::vector<std::string>> flags;
    std::optional<Envelope> envelope;
    std::optional<BodyStructure> body;
    // Read with a leaf test (FetchReading), in place of `body`: whether a
    // leaf part of the body structure passed it. Set as well when the
    // structure broke after a leaf that passed.
    std::optional<bool> body_test;
    NString internal_date;
    std::optional<std::uint64_t> size;        // RFC822.SIZE
    std::map<std::string, NString> sections;  // BODY[...] by its section text ("HEADER", "" for the whole)
    std::optional<std::uint64_t> modseq;
    // Read leniently (parse_fetch_leniently) and some of it could not be
    // read: the fields hold what could.
    bool unreadable = false;
};

struct Untagged {
    enum class Kind {
        Status,  // OK, NO, BAD, PREAUTH, BYE
        Capability,
        List,
        Lsub,
        MailboxStatus,
        Search,
        Flags,
        Exists,
        Recent,
        Expunge,
        Fetch,
        Other  // a response this client does not read; `word` names it
    };
    Kind kind = Kind::Other;
    StatusResponse status;
    std::vector<std::string> atoms;  // CAPABILITY, FLAGS
    std::optional<ListItem> list;
    std::string unreadable;  // LIST, LSUB without `list`: why its data could not be read
    std::optional<MailboxStatus> mailbox_status;
    std::vector<std::uint32_t> numbers;  // SEARCH
    std::uint32_t number = 0;            // EXISTS, RECENT, EXPUNGE
    std::optional<FetchItem> fetch;
    std::string word;
};

struct Tagged {
    std::string tag;
    StatusResponse status;
};

struct Continuation {
    std::string text;  // after "+ "
};

using Response = std::variant<Untagged, Tagged, Continuation>;

}  // namespace kelo::net::imap
