#include "net/imap/client.h"

#include <algorithm>
#include <cstdio>

#include "core/log.h"
#include "text/ascii.h"
#include "text/base64.h"

namespace kelo::net::imap {
namespace {

// The most the read buffer keeps between responses; more is freed.
constexpr std::size_t kKeptBuffer = 1u << 20;

Error io_error(const IoError& io) {
    Error e;
    e.io = io;
    e.message = io.message;
    switch (io.kind) {
        case IoError::Kind::Closed: e.kind = Error::Kind::Closed; break;
        case IoError::Kind::TimedOut: e.kind = Error::Kind::TimedOut; break;
        case IoError::Kind::Cancelled: e.kind = Error::Kind::Cancelled; break;
        case IoError::Kind::Tls: e.kind = Error::Kind::Tls; break;
        default: e.kind = Error::Kind::Io; break;
    }
    return e;
}

std::unexpected<Error> fail(Error::Kind kind, std::string message) {
    Error e;
    e.kind = kind;
    e.message = std::move(message);
    return std::unexpected(std::move(e));
}

std::unexpected<Error> completion_error(const StatusResponse& s) {
    Error e;
    e.kind = s.status == Status::No ? Error::Kind::No : Error::Kind::Bad;
    e.message = s.text;
    e.code = s.code;
    return std::unexpected(std::move(e));
}

Response fetch_response(FetchItem&& item) {
    Untagged u;
    u.kind = Untagged::Kind::Fetch;
    u.word = "FETCH";
    u.number = item.seq;
    u.fetch = std::move(item);
    return u;
}

}  // namespace

// The untagged responses of one command that no taker took: the last
// EXISTS and the last RECENT, each where the first came, and the others
// while they stay within kMaxKeptUntagged and kMaxKeptUntaggedBytes. The
// rest are counted and let go.
class Client::Kept {
public:
    void add(Untagged&& u, std::size_t bytes) {
        std::optional<std::size_t>* last = u.kind == Untagged::Kind::Exists   ? &exists_
                                           : u.kind == Untagged::Kind::Recent ? &recent_
                                                                              : nullptr;
        if (last && *last) {
            done_.untagged[**last] = std::move(u);
            return;
        }
        if (last) {
            *last = done_.untagged.size();
        } else if (others_ >= kMaxKeptUntagged || bytes > kMaxKeptUntaggedBytes - bytes_) {
            ++done_.dropped;
            return;
        } else {
            ++others_;
            bytes_ += bytes;
        }
        done_.untagged.push_back(std::move(u));
    }
    // What was kept, with `status`; one line in the log when some were let go.
    Completion finish(StatusResponse status) {
        if (done_.dropped > 0)
            logf("[imap] o servidor mandou {} respostas além das que um comando guarda: ficaram de fora",
                 done_.dropped);
        done_.status = std::move(status);
        return std::move(done_);
    }

private:
    Completion done_;
    std::optional<std::size_t> exists_, recent_;  // where the kept EXISTS and RECENT are
    std::size_t others_ = 0, bytes_ = 0;
};

Client::Client(std::unique_ptr<ByteStream> stream, FrameLimits limits) : stream_(std::move(stream)), limits_(limits) {}

Client::~Client() = default;

bool Client::is_tls() const noexcept { return stream_ && stream_->is_tls(); }

bool Client::has_capability(std::string_view name) const { return capabilities_.contains(text::to_upper_ascii(name)); }

std::string Client::next_tag() {
    char buf[16];
    std::snprintf(buf, sizeof buf, "A%04u", ++tag_counter_);
    return buf;
}

ImapResult<void> Client::send(std::string_view bytes, Deadline deadline) {
    if (!stream_) return fail(Error::Kind::Closed, "a conexão foi encerrada");
    if (auto w = stream_->write_all(bytes, deadline); !w) return std::unexpected(io_error(w.error()));
    return {};
}

ImapResult<Response> Client::read_response(Deadline deadline) {
    if (!stream_) return fail(Error::Kind::Closed, "a conexão foi encerrada");
    for (;;) {
        std::string_view unread(buf_.data() + pos_, buf_.size() - pos_);
        auto framed = frame_response(unread, limits_);
        if (!framed) {
            if (lenient_fetch_ && framed.error().limit == FrameLimit::Line) {
                auto cut = cut_long_fetch(deadline);
                if (!cut) return std::unexpected(cut.error());
                if (*cut) return std::move(**cut);
            }
            auto failed = fail(framed.error().limit != FrameLimit::None ? Error::Kind::TooLarge : Error::Kind::Parse,
                               framed.error().message);
            failed.error().limit = framed.error().limit;
            return failed;
        }
        if (*framed) {
            last_bytes_ = **framed;
            auto parsed = parse_response(unread.substr(0, **framed), reading_);
            if (!parsed && lenient_fetch_)
                if (auto item = parse_fetch_leniently(unread.substr(0, **framed), reading_))
                    parsed = fetch_response(std::move(*item));
            pos_ += **framed;
            if (pos_ == buf_.size()) {
                // A buffer a large literal grew is given back, not kept with the session.
                if (buf_.capacity() > kKeptBuffer)
                    std::string().swap(buf_);
                else
                    buf_.clear();
                pos_ = 0;
            }
            if (!parsed) return fail(Error::Kind::Parse, parsed.error().message);
            if (auto* u = std::get_if<Untagged>(&*parsed)) note_capabilities(*u);
            if (auto* t = std::get_if<Tagged>(&*parsed)) note_code(t->status);
            return std::move(*parsed);
        }
        if (pos_ > 0 && pos_ * 2 >= buf_.size()) {
            buf_.erase(0, pos_);
            pos_ = 0;
        }
        if (auto more = read_more(deadline); !more) return std::unexpected(more.error());
    }
}

ImapResult<void> Client::read_more(Deadline deadline) {
    char chunk[65536];
    auto got = stream_->read_some(chunk, sizeof chunk, deadline);
    if (!got) return std::unexpected(io_error(got.error()));
    if (*got == 0) return fail(Error::Kind::Closed, "o servidor encerrou a conexão");
    buf_.append(chunk, *got);
    return {};
}

ImapResult<std::optional<Response>> Client::cut_long_fetch(Deadline deadline) {
    std::string_view unread(buf_.data() + pos_, buf_.size() - pos_);
    auto item = parse_fetch_leniently(unread.substr(0, std::min(unread.size(), limits_.max_line)), reading_);
    if (!item) return std::nullopt;
    ResponseEnd end(limits_);
    auto done = end.feed(unread);
    for (;;) {
        if (!done) {
            auto failed = fail(Error::Kind::TooLarge, done.error().message);
            failed.error().limit = done.error().limit;
            return failed;
        }
        if (*done) {
            pos_ += **done;
            break;
        }
        buf_.clear();
        pos_ = 0;
        if (auto more = read_more(deadline); !more) return std::unexpected(more.error());
        done = end.feed(buf_);
    }
    if (pos_ == buf_.size()) {
        buf_.clear();
        pos_ = 0;
    }
    last_bytes_ = limits_.max_line;  // what of it was read
    return fetch_response(std::move(*item));
}

ImapResult<Response> Client::read_greeting(Deadline deadline) { return read_response(deadline); }

void Client::note_code(const StatusResponse& s) {
    if (s.code && s.code->name == "CAPABILITY") {
        capabilities_.clear();
        for (const auto& c : s.code->list) capabilities_.insert(text::to_upper_ascii(c));
    }
}

void Client::note_capabilities(const Untagged& u) {
    if (u.kind == Untagged::Kind::Capability) {
        capabilities_.clear();
        for (const auto& c : u.atoms) capabilities_.insert(text::to_upper_ascii(c));
    } else if (u.kind == Untagged::Kind::Status) {
        note_code(u.status);
    }
}

ImapResult<Completion> Client::finish_command(const std::string& tag, Kept& kept, Deadline deadline,
                                              const Answerer* answer, const Taker* take) {
    for (;;) {
        auto r = read_response(deadline);
        if (!r) return std::unexpected(r.error());
        if (auto* u = std::get_if<Untagged>(&*r)) {
            if (!take || !(*take)(*u)) kept.add(std::move(*u), last_bytes_);
            continue;
        }
        if (auto* k = std::get_if<Continuation>(&*r)) {
            if (!answer) return fail(Error::Kind::Parse, "continuação inesperada do servidor");
            auto challenge = text::base64_decode(text::trim_ascii(k->text));
            if (!challenge) return fail(Error::Kind::Parse, "desafio do servidor não está em base64");
            auto reply = text::base64_encode((*answer)(*challenge)) + "\r\n";
            if (auto s = send(reply, deadline); !s) return std::unexpected(s.error());
            continue;
        }
        auto& t = std::get<Tagged>(*r);
        if (t.tag != tag) return fail(Error::Kind::Parse, "resposta com etiqueta de outro comando");
        auto done = kept.finish(std::move(t.status));
        if (done.status.status != Status::Ok) return completion_error(done.status);
        return done;
    }
}

ImapResult<Completion> Client::run(const Command& command, Deadline deadline) {
    return run(command, deadline, nullptr);
}

ImapResult<Completion> Client::run_taking(const Command& command, const Taker& take, Deadline deadline) {
    return run(command, deadline, &take);
}

ImapResult<Completion> Client::run(const Command& command, Deadline deadline, const Taker* take) {
    auto tag = next_tag();
    auto text = command.finish(tag, has_capability("LITERAL+"));
    if (!text) return fail(Error::Kind::Refused, text.error().message);
    Kept kept;
    for (std::size_t i = 0; i < text->pieces.size(); ++i) {
        if (auto s = send(text->pieces[i], deadline); !s) return std::unexpected(s.error());
        if (i + 1 == text->pieces.size()) break;
        // A synchronising literal: wait for the server's go-ahead.
        for (;;) {
            auto r = read_response(deadline);
            if (!r) return std::unexpected(r.error());
            if (std::holds_alternative<Continuation>(*r)) break;
            if (auto* u = std::get_if<Untagged>(&*r)) {
                if (!take || !(*take)(*u)) kept.add(std::move(*u), last_bytes_);
                continue;
            }
            auto& t = std::get<Tagged>(*r);
            if (t.tag != tag) return fail(Error::Kind::Parse, "resposta com etiqueta de outro comando");
            if (t.status.status != Status::Ok) return completion_error(t.status);
            return fail(Error::Kind::Parse, "o servidor concluiu o comando antes do literal");
        }
    }
    return finish_command(tag, kept, deadline, nullptr, take);
}

ImapResult<void> Client::starttls(std::string_view host, Deadline deadline) {
    auto done = run(Command("STARTTLS"), deadline);
    if (!done) return std::unexpected(done.error());
    if (pos_ != buf_.size()) return fail(Error::Kind::Parse, "o servidor enviou dados antes do início do TLS");
    auto secured = stream_->start_tls(host, deadline);
    if (!secured) {
        stream_.reset();
        return std::unexpected(io_error(secured.error()));
    }
    stream_ = std::move(*secured);
    capabilities_.clear();
    return {};
}

ImapResult<Completion> Client::login(std::string_view user, std::string_view password, Deadline deadline) {
    Command c("LOGIN");
    c.line_string(user).line_string(password);
    return run(c, deadline);
}

ImapResult<Completion> Client::authenticate(std::string_view argument, const Answerer& answer, Deadline deadline) {
    for (char ch : argument)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)
            return fail(Error::Kind::Refused, "argumento do AUTHENTICATE com caractere de controle");
    auto tag = next_tag();
    std::string line = tag + " AUTHENTICATE " + std::string(argument) + "\r\n";
    if (auto s = send(line, deadline); !s) return std::unexpected(s.error());
    Kept kept;
    return finish_command(tag, kept, deadline, &answer);
}

ImapResult<std::vector<std::string>> Client::capability(Deadline deadline) {
    auto done = run(Command("CAPABILITY"), deadline);
    if (!done) return std::unexpected(done.error());
    return std::vector<std::string>(capabilities_.begin(), capabilities_.end());
}

ImapResult<std::vector<ListItem>> Client::list(std::string_view reference, std::string_view pattern,
                                               Deadline deadline) {
    Command c("LIST");
    c.line_string(reference).line_string(pattern);
    // The answer itself is taken as it arrives: only responses no command
    // asked for count against what a command keeps.
    std::vector<ListItem> out;
    const Taker take = [&out](Untagged& u) {
        if (u.kind != Untagged::Kind::List || !u.list) return false;
        out.push_back(std::move(*u.list));
        return true;
    };
    auto done = run(c, deadline, &take);
    if (!done) return std::unexpected(done.error());
    return out;
}

ImapResult<MailboxStatus> Client::status(std::string_view mailbox, std::string_view items, Deadline deadline) {
    Command c("STATUS");
    c.line_string(mailbox).raw(items);
    auto done = run(c, deadline);
    if (!done) return std::unexpected(done.error());
    MailboxStatus st;
    st.mailbox = std::string(mailbox);
    for (auto& u : done->untagged)
        if (u.kind == Untagged::Kind::MailboxStatus && u.mailbox_status)
            for (auto& [k, v] : u.mailbox_status->items) st.items[k] = v;
    return st;
}

ImapResult<MailboxInfo> Client::open_mailbox(std::string_view verb, std::string_view mailbox, Deadline deadline) {
    Command c(verb);
    c.line_string(mailbox);
    auto done = run(c, deadline);
    if (!done) return std::unexpected(done.error());
    MailboxInfo info;
    for (const auto& u : done->untagged) {
        if (u.kind == Untagged::Kind::Exists) info.exists = u.number;
        if (u.kind == Untagged::Kind::Flags) info.flags = u.atoms;
        if (u.kind == Untagged::Kind::Status && u.status.code && u.status.code->number) {
            const auto& code = *u.status.code;
            if (code.name == "UIDVALIDITY") info.uidvalidity = code.number;
            if (code.name == "UIDNEXT") info.uidnext = code.number;
            if (code.name == "UNSEEN") info.unseen = code.number;
        }
    }
    info.read_only = done->status.code && done->status.code->name == "READ-ONLY";
    return info;
}

ImapResult<MailboxInfo> Client::examine(std::string_view mailbox, Deadline deadline) {
    return open_mailbox("EXAMINE", mailbox, deadline);
}

ImapResult<MailboxInfo> Client::select(std::string_view mailbox, Deadline deadline) {
    return open_mailbox("SELECT", mailbox, deadline);
}

ImapResult<std::vector<FetchItem>> Client::fetch(std::string_view set, std::string_view items, bool by_uid,
                                                 Deadline deadline) {
    std::vector<FetchItem> out;
    auto done = fetch_each(
        set, items, by_uid, [&out](FetchItem&& item) { out.push_back(std::move(item)); }, deadline);
    if (!done) return std::unexpected(done.error());
    return out;
}

ImapResult<void> Client::fetch_each(std::string_view set, std::string_view items, bool by_uid, const FetchSink& each,
                                    Deadline deadline, Unreadable unreadable, const FetchReading& reading) {
    Command c(by_uid ? "UID FETCH" : "FETCH");
    c.raw(set).raw(items);
    // The items go to the sink as they arrive: a page holds hundreds of
    // them, each far larger than the other responses.
    const Taker take = [&each](Untagged& u) {
        if (u.kind != Untagged::Kind::Fetch || !u.fetch) return false;
        each(std::move(*u.fetch));
        return true;
    };
    lenient_fetch_ = unreadable == Unreadable::Partial;
    reading_ = reading;
    struct Reset {
        Client& client;
        ~Reset() {
            client.lenient_fetch_ = false;
            client.reading_ = {};
        }
    } reset{*this};
    auto done = run(c, deadline, &take);
    if (!done) return std::unexpected(done.error());
    return {};
}

ImapResult<std::vector<std::uint32_t>> Client::uid_search(std::string_view criteria, Deadline deadline) {
    Command c("UID SEARCH");
    c.raw(criteria);
    std::vector<std::uint32_t> out;
    const Taker take = [&out](Untagged& u) {
        if (u.kind != Untagged::Kind::Search) return false;
        out.insert(out.end(), u.numbers.begin(), u.numbers.end());
        return true;
    };
    auto done = run(c, deadline, &take);
    if (!done) return std::unexpected(done.error());
    return out;
}

ImapResult<Completion> Client::noop(Deadline deadline) { return run(Command("NOOP"), deadline); }

ImapResult<Completion> Client::uid_store(std::string_view set, std::string_view items, Deadline deadline) {
    Command c("UID STORE");
    c.raw(set).raw(items);
    return run(c, deadline);
}

ImapResult<Completion> Client::uid_copy(std::string_view set, std::string_view mailbox, Deadline deadline) {
    Command c("UID COPY");
    c.raw(set).line_string(mailbox);
    return run(c, deadline);
}

ImapResult<Completion> Client::uid_move(std::string_view set, std::string_view mailbox, Deadline deadline) {
    Command c("UID MOVE");
    c.raw(set).line_string(mailbox);
    return run(c, deadline);
}

ImapResult<Completion> Client::uid_expunge(std::string_view set, Deadline deadline) {
    Command c("UID EXPUNGE");
    c.raw(set);
    return run(c, deadline);
}

ImapResult<Completion> Client::expunge(Deadline deadline) { return run(Command("EXPUNGE"), deadline); }

ImapResult<Completion> Client::append(std::string_view mailbox, std::string_view flags, std::string_view message,
                                      Deadline deadline) {
    Command c("APPEND");
    c.line_string(mailbox);
    if (!flags.empty()) c.raw(flags);
    c.literal(message);
    return run(c, deadline);
}

ImapResult<Completion> Client::logout(Deadline deadline) {
    auto done = run(Command("LOGOUT"), deadline);
    stream_.reset();
    return done;
}

ImapResult<std::vector<Untagged>> Client::idle_start(Deadline deadline) {
    idle_tag_ = next_tag();
    if (auto s = send(idle_tag_ + " IDLE\r\n", deadline); !s) return std::unexpected(s.error());
    Kept before;
    for (;;) {
        auto r = read_response(deadline);
        if (!r) return std::unexpected(r.error());
        if (std::holds_alternative<Continuation>(*r)) return before.finish({}).untagged;
        if (auto* u = std::get_if<Untagged>(&*r)) {
            before.add(std::move(*u), last_bytes_);
            continue;
        }
        auto& t = std::get<Tagged>(*r);
        idle_tag_.clear();
        if (t.status.status != Status::Ok) return completion_error(t.status);
        return fail(Error::Kind::Parse, "o servidor encerrou o IDLE sem começá-lo");
    }
}

ImapResult<std::optional<Untagged>> Client::idle_wait(Deadline deadline) {
    auto r = read_response(deadline);
    if (!r) {
        if (r.error().kind == Error::Kind::TimedOut) return std::nullopt;
        return std::unexpected(r.error());
    }
    if (auto* u = std::get_if<Untagged>(&*r)) return std::move(*u);
    return fail(Error::Kind::Parse, "resposta inesperada durante o IDLE");
}

ImapResult<Completion> Client::idle_done(Deadline deadline) {
    if (idle_tag_.empty()) return fail(Error::Kind::Refused, "nenhum IDLE em curso");
    if (auto s = send("DONE\r\n", deadline); !s) return std::unexpected(s.error());
    auto tag = std::move(idle_tag_);
    idle_tag_.clear();
    Kept kept;
    return finish_command(tag, kept, deadline, nullptr);
}

}  // namespace kelo::net::imap
