#pragma once
// One cached IMAP session per mail account, lent to one operation at a time.
//
// Every IMAP operation run for an account on the user's behalf goes through
// with_session: it waits for the account's slot (operations of one account
// run one after the other, accounts in parallel), checks with a NOOP a
// session idle for more than 120 s, opens a session when the slot has none,
// and runs the operation under its deadline. A session is dropped (closed
// without LOGOUT) after a Connection or Protocol failure and kept after
// Other, Stale or LoginRejected; a lost connection on a session taken over from an
// earlier operation is reopened and the operation run once more. Running
// out of time is "IMAP (entrada): o servidor {host} não respondeu em {n} s."
// (Connection).
//
// The registry's own mutex guards only its map and is never held across
// network I/O; a slot's mutex is held by the one operation running on it,
// for as long as that operation's own deadlines allow.
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "mail/connections/imap_connect.h"
#include "mail/error.h"
#include "model/mail_account.h"
#include "net/imap/client.h"

namespace kelo::mail {

// Deadlines of one operation: 30 s, or 120 s for one that moves a whole message.
inline constexpr std::chrono::seconds kImapOperationLimit{30};
inline constexpr std::chrono::seconds kImapMessageLimit{120};

struct SessionRegistryTimes {
    // A session unused for longer than this is checked with NOOP before it is lent.
    std::chrono::milliseconds idle_before_check = std::chrono::seconds(120);
    std::chrono::milliseconds health_check_limit = std::chrono::seconds(10);
    // The clock by which a session's idle time is measured.
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// Set by an operation just before it sends a command whose second run would
// duplicate a message on the server (UID COPY, APPEND): from then on a lost
// connection ends the operation with its failure instead of a second run.
struct RetryMark {
    bool committed = false;
};

class ImapSessionRegistry {
public:
    explicit ImapSessionRegistry(SessionRegistryTimes times = {});
    ~ImapSessionRegistry();
    ImapSessionRegistry(const ImapSessionRegistry&) = delete;
    ImapSessionRegistry& operator=(const ImapSessionRegistry&) = delete;

    // Runs `op(client, deadline)` on the account's session; `op` returns
    // std::expected<T, MailError> and must keep to the deadline it is given
    // (every client call takes it). `source` is asked for a login only when
    // a session has to be opened. `mark`, when given, is the operation's
    // own record of whether it may run again (see RetryMark); the registry
    // only reads it.
    template <class Op>
    auto with_session(const model::MailAccount& account, const LoginSource& source, std::chrono::seconds limit, Op&& op,
                      const RetryMark* mark = nullptr) -> std::invoke_result_t<Op&, net::imap::Client&, net::Deadline>;

    // Forgets the account (it was deleted): an operation still running
    // finishes on its session, which closes afterwards without LOGOUT; the
    // next use of the id starts with an empty slot.
    void remove(std::string_view account_id);

private:
    using Body = std::function<std::expected<void, MailError>(net::imap::Client&, net::Deadline)>;
    struct Slot;

    std::expected<void, MailError> run(const model::MailAccount& account, const LoginSource& source,
                                       std::chrono::seconds limit, const Body& body, const RetryMark* mark);
    std::shared_ptr<Slot> slot(std::string_view account_id);

    SessionRegistryTimes times_;
    std::mutex mu_;
    std::map<std::string, std::shared_ptr<Slot>, std::less<>> slots_;
};

template <class Op>
auto ImapSessionRegistry::with_session(const model::MailAccount& account, const LoginSource& source,
                                       std::chrono::seconds limit, Op&& op, const RetryMark* mark)
    -> std::invoke_result_t<Op&, net::imap::Client&, net::Deadline> {
    using Result = std::invoke_result_t<Op&, net::imap::Client&, net::Deadline>;
    using Value = typename Result::value_type;
    if constexpr (std::is_void_v<Value>) {
        return run(
            account, source, limit, [&](net::imap::Client& c, net::Deadline d) { return op(c, d); }, mark);
    } else {
        std::optional<Value> value;
        auto done = run(
            account, source, limit,
            [&](net::imap::Client& c, net::Deadline d) {
                auto r = op(c, d);
                if (!r) return std::expected<void, MailError>(std::unexpected(std::move(r.error())));
                value = std::move(*r);
                return std::expected<void, MailError>();
            },
            mark);
        if (!done) return std::unexpected(std::move(done.error()));
        return std::move(*value);
    }
}

}  // namespace kelo::mail
