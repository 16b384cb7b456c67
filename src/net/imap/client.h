#pragma once
// The IMAP4rev1 client: commands and their completions over one ByteStream.
// It knows the protocol only (tags, framing, continuations, literals,
// STARTTLS, IDLE) and no mail accounts. Every call takes a deadline, and a
// stream built with a CancelToken ends a blocked read at once.
//
// Failures keep apart what callers decide on: a NO or BAD completion, a
// response that cannot be parsed, input the client refused to send, the
// connection closed, an I/O or TLS failure, a deadline passed, a cancel.
// No error text ever holds command text that was sent (a LOGIN password, an
// AUTHENTICATE answer).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "net/byte_stream.h"
#include "net/imap/command.h"
#include "net/imap/objects.h"
#include "net/imap/parser.h"

namespace kelo::net::imap {

struct Error {
    enum class Kind {
        No,         // the server refused the command (tagged NO)
        Bad,        // the server did not accept the command (tagged BAD)
        Parse,      // a response this client cannot read
        TooLarge,   // a response past the frame limits (nothing of it was buffered)
        Refused,    // input the client will not send
        Closed,     // the connection ended
        Io,         // a read or write failed
        Tls,        // the TLS handshake after STARTTLS failed
        TimedOut,   // the deadline passed
        Cancelled,  // the cancel token fired
    };
    Kind kind = Kind::Io;
    std::string message;                  // the server's text for NO/BAD, else a description
    std::optional<ResponseCode> code;     // the response code of a NO/BAD completion
    IoError io;                           // the stream's error for Io, Tls, TimedOut, Cancelled
    FrameLimit limit = FrameLimit::None;  // for TooLarge: the limit the response went past
};

template <class T>
using ImapResult = std::expected<T, Error>;

// The most untagged responses one command keeps beside the last EXISTS and
// the last RECENT, and the most bytes (as the server sent them) that those
// may hold. Whatever a server sends, a command's responses past either are
// read and let go.
inline constexpr std::size_t kMaxKeptUntagged = 1000;
inline constexpr std::size_t kMaxKeptUntaggedBytes = 16u << 20;

// A command's untagged responses and its tagged OK completion.
struct Completion {
    // The responses no taker took, in order, within the bounds above. Of
    // EXISTS and of RECENT only the last is kept, where the first came.
    std::vector<Untagged> untagged;
    StatusResponse status;
    std::size_t dropped = 0;  // responses past the bounds, read and let go (one line in the log says how many)
};

// What EXAMINE or SELECT reports about the mailbox.
struct MailboxInfo {
    std::uint32_t exists = 0;
    std::optional<std::uint32_t> uidvalidity, uidnext, unseen;
    std::vector<std::string> flags;
    bool read_only = false;
};

class Client {
public:
    explicit Client(std::unique_ptr<ByteStream> stream, FrameLimits limits = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool is_tls() const noexcept;
    // Capabilities the server announced so far (CAPABILITY responses and codes), upper-cased.
    bool has_capability(std::string_view name) const;

    // The next response, whatever it is.
    ImapResult<Response> read_response(Deadline deadline);
    // Reads the greeting (any response); an end of stream first is Closed.
    ImapResult<Response> read_greeting(Deadline deadline);

    // Sends one command and reads up to its tagged completion; NO and BAD
    // become errors.
    ImapResult<Completion> run(const Command& command, Deadline deadline);
    // The same, each untagged response offered to `take` as it arrives: the
    // ones it takes (returns true for) are its own and not kept in the
    // completion.
    using Taker = std::function<bool(Untagged&)>;
    ImapResult<Completion> run_taking(const Command& command, const Taker& take, Deadline deadline);

    // STARTTLS, then the handshake for `host` on the same connection. Bytes
    // the server sent after its OK and before the handshake fail the
    // connection (Parse): nothing plaintext is carried into the TLS session.
    ImapResult<void> starttls(std::string_view host, Deadline deadline);
    // LOGIN; a user or password with a line break is refused before anything is sent.
    ImapResult<Completion> login(std::string_view user, std::string_view password, Deadline deadline);
    // AUTHENTICATE with `argument` ("XOAUTH2 <base64>"); each continuation's
    // text, decoded from base64, goes to `answer`, whose result is sent
    // base64-encoded on one line. A challenge that is not base64 is Parse.
    using Answerer = std::function<std::string(std::string_view challenge)>;
    ImapResult<Completion> authenticate(std::string_view argument, const Answerer& answer, Deadline deadline);

    ImapResult<std::vector<std::string>> capability(Deadline deadline);
    // Mailbox names below are sent as strings; one with a line break is
    // refused before anything is sent.
    // LIST reference pattern.
    ImapResult<std::vector<ListItem>> list(std::string_view reference, std::string_view pattern, Deadline deadline);
    // STATUS mailbox (items), items as raw text ("(UNSEEN UIDNEXT)").
    ImapResult<MailboxStatus> status(std::string_view mailbox, std::string_view items, Deadline deadline);
    ImapResult<MailboxInfo> examine(std::string_view mailbox, Deadline deadline);
    ImapResult<MailboxInfo> select(std::string_view mailbox, Deadline deadline);
    // FETCH / UID FETCH of a sequence set with raw items; the FETCH responses in order.
    ImapResult<std::vector<FetchItem>> fetch(std::string_view set, std::string_view items, bool by_uid,
                                             Deadline deadline);
    // The same, each FETCH response handed to `each` as it arrives and kept
    // nowhere else. A server may send FETCH responses for messages outside
    // `set` (another client changed their flags): `each` sees them too.
    //
    // With Unreadable::Partial a FETCH response that cannot be read whole
    // does not end the command: `each` gets what of it could be read
    // (parse_fetch_leniently), marked `unreadable`. One whose line goes past
    // the line limit is read that far; the rest of it is read past and kept
    // nowhere, up to the response limit. `reading` says how the items are
    // read (FetchReading: a body structure whole, or its leaves tested).
    enum class Unreadable { Fail, Partial };
    using FetchSink = std::function<void(FetchItem&&)>;
    ImapResult<void> fetch_each(std::string_view set, std::string_view items, bool by_uid, const FetchSink& each,
                                Deadline deadline, Unreadable unreadable = Unreadable::Fail,
                                const FetchReading& reading = {});
    // UID SEARCH with raw criteria.
    ImapResult<std::vector<std::uint32_t>> uid_search(std::string_view criteria, Deadline deadline);
    ImapResult<Completion> noop(Deadline deadline);

    // Changes to the selected mailbox and its messages, by UID. `set` is a
    // sequence set ("7", "3:9,12"), `items` raw ("+FLAGS.SILENT (\Seen)").
    ImapResult<Completion> uid_store(std::string_view set, std::string_view items, Deadline deadline);
    ImapResult<Completion> uid_copy(std::string_view set, std::string_view mailbox, Deadline deadline);
    ImapResult<Completion> uid_move(std::string_view set, std::string_view mailbox, Deadline deadline);
    ImapResult<Completion> uid_expunge(std::string_view set, Deadline deadline);  // UIDPLUS
    ImapResult<Completion> expunge(Deadline deadline);
    // APPEND of a whole message with raw flags ("(\Seen)", or empty for
    // none); the server's APPENDUID, when it sends one, is in the
    // completion's response code.
    ImapResult<Completion> append(std::string_view mailbox, std::string_view flags, std::string_view message,
                                  Deadline deadline);
    ImapResult<Completion> logout(Deadline deadline);

    // IDLE: idle_start sends the command and waits for its continuation
    // (the responses before it kept as a command's are); idle_wait gives
    // the next untagged response, or nothing when the
    // deadline passes first (the session stays usable); idle_done ends it.
    ImapResult<std::vector<Untagged>> idle_start(Deadline deadline);
    ImapResult<std::optional<Untagged>> idle_wait(Deadline deadline);
    ImapResult<Completion> idle_done(Deadline deadline);

private:
    class Kept;  // a command's untagged responses within the bounds
    std::string next_tag();
    ImapResult<void> send(std::string_view bytes, Deadline deadline);
    ImapResult<Completion> run(const Command& command, Deadline deadline, const Taker* take);
    ImapResult<Completion> finish_command(const std::string& tag, Kept& kept, Deadline deadline, const Answerer* answer,
                                          const Taker* take = nullptr);
    ImapResult<MailboxInfo> open_mailbox(std::string_view verb, std::string_view mailbox, Deadline deadline);
    // Bytes from the stream into buf_; an end of stream is Closed.
    ImapResult<void> read_more(Deadline deadline);
    // The FETCH response at the start of the unread bytes went past the line
    // limit: it read leniently as far as the limit, the rest read past.
    // Nothing when it is no FETCH response.
    ImapResult<std::optional<Response>> cut_long_fetch(Deadline deadline);
    void note_capabilities(const Untagged& u);
    void note_code(const StatusResponse& s);

    std::unique_ptr<ByteStream> stream_;
    FrameLimits limits_;
    std::string buf_;
    std::size_t pos_ = 0;         // start of the unread bytes in buf_
    std::size_t last_bytes_ = 0;  // the length of the last response read, as sent
    std::uint32_t tag_counter_ = 0;
    std::set<std::string, std::less<>> capabilities_;
    std::string idle_tag_;
    bool lenient_fetch_ = false;  // within fetch_each with Unreadable::Partial
    FetchReading reading_;        // within fetch_each, as it was given
};

}  // namespace kelo::net::imap
