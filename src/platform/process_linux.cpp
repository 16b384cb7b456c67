#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>

#include "core/log.h"
#include "platform/process.h"

extern char** environ;

namespace kelo::platform {

struct SilenceWatch {
    SilenceWatch(std::chrono::milliseconds limit, pid_t group)
        : limit(limit), group(group), last(ProcClock::now().time_since_epoch().count()) {}

    void touch() { last.store(ProcClock::now().time_since_epoch().count(), std::memory_order_relaxed); }
    ProcDeadline until() const {
        return ProcDeadline(ProcClock::duration(last.load(std::memory_order_relaxed))) +
               std::chrono::duration_cast<ProcClock::duration>(limit);
    }
    bool expired() const { return ProcClock::now() >= until(); }
    // Kills the group once. The child is not reaped while its handle (which
    // owns this watch through its readers) lives, so the id is still ours.
    void fire() {
        if (!fired.exchange(true)) ::kill(-group, SIGKILL);
    }

    const std::chrono::milliseconds limit;
    const pid_t group;
    std::atomic<ProcClock::rep> last;
    std::atomic<bool> fired{false};
};

namespace {

using namespace std::chrono_literals;

constexpr auto kReapLimit = 5s;

ProcError io_error(std::string text) { return {ProcError::Kind::Io, std::move(text)}; }
ProcError timeout_error() { return {ProcError::Kind::Timeout, "O programa não respondeu dentro do tempo limite."}; }
ProcError cancelled_error() { return {ProcError::Kind::Cancelled, "A operação com o programa foi cancelada."}; }
ProcError silent_error(const SilenceWatch& w) {
    auto s = std::chrono::ceil<std::chrono::seconds>(w.limit).count();
    return {ProcError::Kind::Silent, fmt::format("O programa ficou {} s sem escrever nada e foi encerrado.", s)};
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Milliseconds left until `deadline`, rounded up, for poll().
int ms_until(ProcDeadline deadline) {
    auto left = deadline - ProcClock::now();
    if (left <= ProcClock::duration::zero()) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(ms);
}

enum class Ready { Ready, Timeout, Cancelled, Silent, Failed };

// True (after killing the group) when the child has been silent too long.
bool silent(SilenceWatch* watch) {
    if (!watch || !watch->expired()) return false;
    watch->fire();
    return true;
}

// Waits until `fd` has `events`, the deadline passes, the token fires or the
// child stays silent past its limit (another thread may be reading its other
// output, so the limit is looked at again each time it seems to pass).
Ready wait_fd(int fd, short events, ProcDeadline deadline, const CancelPtr& cancel, SilenceWatch* watch = nullptr) {
    for (;;) {
        if (cancel && cancel->cancelled()) return Ready::Cancelled;
        if (silent(watch)) return Ready::Silent;
        pollfd p[2] = {{fd, events, 0}, {cancel ? cancel->fd() : -1, POLLIN, 0}};
        int timeout = ms_until(watch ? std::min(deadline, watch->until()) : deadline);
        int n = ::poll(p, cancel ? 2 : 1, timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Ready::Failed;
        }
        if (cancel && cancel->cancelled()) return Ready::Cancelled;
        if (n > 0 && p[0].revents) return Ready::Ready;
        if (ProcClock::now() >= deadline) return Ready::Timeout;
    }
}

std::optional<ProcError> ready_error(Ready r, const SilenceWatch* watch = nullptr) {
    switch (r) {
        case Ready::Ready: return std::nullopt;
        case Ready::Timeout: return timeout_error();
        case Ready::Cancelled: return cancelled_error();
        case Ready::Silent: return silent_error(*watch);
        case Ready::Failed: break;
    }
    return io_error(fmt::format("Falha ao aguardar o programa: {}.", std::strerror(errno)));
}

ExitStatus status_of(const siginfo_t& info) {
    ExitStatus s;
    if (info.si_code == CLD_EXITED)
        s.code = info.si_status;
    else
        s.signal = info.si_status;
    return s;
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

ProcError spawn_error(const std::string& program, std::string why) {
    return {ProcError::Kind::Spawn, fmt::format("Não foi possível iniciar o programa \"{}\": {}.", program, why)};
}

// The child's environment: ours, with the additions replacing same names.
std::vector<std::string> child_environment(const SpawnOptions& o) {
    std::set<std::string, std::less<>> replaced(o.env_remove.begin(), o.env_remove.end());
    for (auto& [name, _] : o.env) replaced.insert(name);
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        if (!replaced.contains(entry.substr(0, entry.find('=')))) out.emplace_back(entry);
    }
    for (auto& [name, value] : o.env) out.push_back(name + "=" + value);
    return out;
}

std::optional<std::string> invalid_options(const SpawnOptions& o) {
    if (o.program.empty() || has_nul(o.program)) return "o nome do programa é inválido";
    for (auto& a : o.args)
        if (has_nul(a)) return "um argumento contém um byte nulo";
    for (auto& [name, value] : o.env)
        if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || has_nul(value))
            return "uma variável de ambiente tem nome ou valor inválido";
    for (auto& name : o.env_remove)
        if (name.empty() || name.find('=') != std::string::npos || has_nul(name))
            return "uma variável de ambiente tem nome inválido";
    if (!o.cwd.empty()) {
        struct stat st {};
        if (::stat(o.cwd.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return fmt::format("a pasta de trabalho \"{}\" não existe", o.cwd.string());
    }
    return std::nullopt;
}

// Three pipes; [0] is the read end, [1] the write end.
struct Pipes {
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    ~Pipes() {
        for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]}) close_fd(*fd);
    }
    bool open() { return ::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0; }
};

class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    int prepare(const Pipes& p, const SpawnOptions& o) {
        int rc = 0;
        auto step = [&rc](int r) {
            if (rc == 0) rc = r;
        };
        if (o.pipe_stdin)
            step(posix_spawn_file_actions_adddup2(&actions, p.in[0], STDIN_FILENO));
        else
            step(posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
        step(posix_spawn_file_actions_adddup2(&actions, p.out[1], STDOUT_FILENO));
        step(posix_spawn_file_actions_adddup2(&actions, p.err[1], STDERR_FILENO));
        step(posix_spawn_file_actions_addclosefrom_np(&actions, 3));  // nothing else leaks into the child
        if (!o.cwd.empty()) step(posix_spawn_file_actions_addchdir_np(&actions, o.cwd.c_str()));
        // Own process group; default signal handling and an empty mask.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        step(posix_spawnattr_setpgroup(&attr, 0));
        step(posix_spawnattr_setsigmask(&attr, &none));
        step(posix_spawnattr_setsigdefault(&attr, &all));
        step(posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
        return rc;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
};

// Blocks SIGPIPE in this thread while writing to a child that may have
// closed its input, and takes back a SIGPIPE that our own write raised.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE);
    }
    ~SigpipeGuard() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;
    void consume_own() {
        if (was_pending_) return;
        timespec zero{};
        sigtimedwait(&set_, nullptr, &zero);
    }

private:
    sigset_t set_, old_;
    bool was_pending_ = false;
};

// One non-blocking write: bytes written (0 when the pipe is full), or the
// error.
std::expected<std::size_t, ProcError> write_once(int fd, std::string_view data, SigpipeGuard& guard) {
    for (;;) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return 0;
        int err = errno;
        if (err == EPIPE) guard.consume_own();
        return std::unexpected(
            io_error(err == EPIPE ? "O programa fechou a sua entrada."
                                  : fmt::format("Falha ao escrever para o programa: {}.", std::strerror(err))));
    }
}

}  // namespace

// ---- PipeReader ----

PipeReader::~PipeReader() { close(); }

void PipeReader::close() { close_fd(fd_); }

ProcResult<bool> PipeReader::fill(ProcDeadline deadline, const CancelPtr& cancel) {
    // The end of an output that came with the kill for silence is that
    // silence, whichever reader found it.
    auto at_end = [&]() -> ProcResult<bool> {
        eof_ = true;
        if (watch_ && watch_->fired) return std::unexpected(silent_error(*watch_));
        return false;
    };
    if (eof_ || fd_ < 0) return at_end();
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            if (watch_) watch_->touch();
            buf_.append(chunk, static_cast<size_t>(n));
            return true;
        }
        if (n == 0) return at_end();
        if (errno == EINTR) continue;
        if (errno != EAGAIN)
            return std::unexpected(
                io_error(fmt::format("Falha ao ler a saída do programa: {}.", std::strerror(errno))));
        if (auto e = ready_error(wait_fd(fd_, POLLIN, deadline, cancel, watch_.get()), watch_.get()))
            return std::unexpected(*e);
    }
}

ProcResult<std::string> PipeReader::read_some(std::size_t max, ProcDeadline deadline, const CancelPtr& cancel) {
    if (buf_.empty()) {
        auto got = fill(deadline, cancel);
        if (!got) return std::unexpected(got.error());
    }
    std::size_t n = std::min(max, buf_.size());
    std::string out = buf_.substr(0, n);
    buf_.erase(0, n);
    return out;
}

ProcResult<std::optional<std::string>> PipeReader::read_line(ProcDeadline deadline, const CancelPtr& cancel,
                                                             std::size_t max_line) {
    std::size_t searched = 0;
    for (;;) {
        std::size_t nl = buf_.find('\n', searched);
        if (nl != std::string::npos) {
            std::string line = buf_.substr(0, nl);
            buf_.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        if (buf_.size() > max_line)
            return std::unexpected(
                io_error(fmt::format("O programa escreveu uma linha com mais de {} bytes.", max_line)));
        searched = buf_.size();
        auto got = fill(deadline, cancel);
        if (!got) return std::unexpected(got.error());
        if (!*got) {
            if (buf_.empty()) return std::nullopt;
            std::string line = std::move(buf_);
            buf_.clear();
            if (line.back() == '\r') line.pop_back();
            return line;
        }
    }
}

ProcResult<std::string> PipeReader::read_to_end(ProcDeadline deadline, const CancelPtr& cancel, std::size_t max) {
    for (;;) {
        if (buf_.size() > max)
            return std::unexpected(io_error(fmt::format("A saída do programa passou de {} bytes.", max)));
        auto got = fill(deadline, cancel);
        if (!got) return std::unexpected(got.error());
        if (!*got) break;
    }
    std::string out = std::move(buf_);
    buf_.clear();
    return out;
}

// ---- ChildProcess ----

ProcResult<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const SpawnOptions& o) {
    if (auto bad = invalid_options(o)) return std::unexpected(spawn_error(o.program, *bad));
    Pipes pipes;
    if (!pipes.open()) return std::unexpected(spawn_error(o.program, std::strerror(errno)));
    SpawnSetup setup;
    if (int rc = setup.prepare(pipes, o)) return std::unexpected(spawn_error(o.program, std::strerror(rc)));

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(o.program.c_str()));
    for (auto& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env = child_environment(o);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    bool search_path = o.program.find('/') == std::string::npos;
    int rc = search_path
                 ? ::posix_spawnp(&pid, o.program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data())
                 : ::posix_spawn(&pid, o.program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
    if (rc != 0) return std::unexpected(spawn_error(o.program, std::strerror(rc)));

    std::unique_ptr<ChildProcess> child(new ChildProcess());
    child->pid_ = pid;
    if (o.silence_limit) child->watch_ = std::make_shared<SilenceWatch>(*o.silence_limit, pid);
    child->pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // -1 on old kernels: polled instead
    // Our ends never block: every wait goes through poll() with a deadline.
    for (int fd : {pipes.in[1], pipes.out[0], pipes.err[0]}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (o.pipe_stdin) std::swap(child->stdin_fd_, pipes.in[1]);
    child->stdout_ = std::make_unique<PipeReader>(std::exchange(pipes.out[0], -1), child->watch_);
    child->stderr_ = std::make_unique<PipeReader>(std::exchange(pipes.err[0], -1), child->watch_);
    return child;
}

ChildProcess::~ChildProcess() {
    close_fd(stdin_fd_);
    if (pid_ > 0) {
        // The child is not reaped yet (at most a zombie), so its id still
        // names our group and cannot belong to anyone else.
        ::kill(-pid_, SIGKILL);
        auto limit = deadline_in(kReapLimit);
        for (;;) {
            if (::waitpid(pid_, nullptr, WNOHANG) != 0) break;
            if (ProcClock::now() >= limit) {
                logf("[process] child {} did not end after SIGKILL; left unreaped", pid_);
                break;
            }
            if (pidfd_ >= 0)
                wait_fd(pidfd_, POLLIN, limit, nullptr);
            else
                ::usleep(10'000);
        }
    }
    close_fd(pidfd_);
}

ProcResult<void> ChildProcess::write_stdin(std::string_view data, ProcDeadline deadline, const CancelPtr& cancel) {
    if (stdin_fd_ < 0) return std::unexpected(io_error("A entrada do programa já foi fechada."));
    SigpipeGuard guard;
    while (!data.empty()) {
        auto n = write_once(stdin_fd_, data, guard);
        if (!n) return std::unexpected(n.error());
        data.remove_prefix(*n);
        if (*n == 0)
            if (auto e = ready_error(wait_fd(stdin_fd_, POLLOUT, deadline, cancel, watch_.get()), watch_.get()))
                return std::unexpected(*e);
    }
    return {};
}

void ChildProcess::close_stdin() { close_fd(stdin_fd_); }

std::optional<ExitStatus> ChildProcess::try_wait() {
    if (status_) return status_;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
        status_ = status_of(info);
    return status_;
}

ProcResult<ExitStatus> ChildProcess::wait(ProcDeadline deadline, const CancelPtr& cancel) {
    for (;;) {
        if (auto s = try_wait()) {
            // An exit by the kill for silence is that silence.
            if (watch_ && watch_->fired) return std::unexpected(silent_error(*watch_));
            return *s;
        }
        if (pidfd_ >= 0) {
            if (auto e = ready_error(wait_fd(pidfd_, POLLIN, deadline, cancel, watch_.get()), watch_.get()))
                return std::unexpected(*e);
            continue;
        }
        if (cancel && cancel->cancelled()) return std::unexpected(cancelled_error());
        if (silent(watch_.get())) return std::unexpected(silent_error(*watch_));
        if (ProcClock::now() >= deadline) return std::unexpected(timeout_error());
        if (cancel)
            cancel->sleep_for(10ms);
        else
            ::usleep(10'000);
    }
}

ProcResult<ChildOutput> ChildProcess::communicate(std::string_view input, ProcDeadline deadline,
                                                  const CancelPtr& cancel, std::size_t max_output,
                                                  const OutputSink& on_out) {
    ChildOutput result;
    if (stdin_fd_ < 0 && !input.empty()) result.write_error = io_error("A entrada do programa já foi fechada.");
    if (input.empty()) close_stdin();
    if (on_out && !stdout_->buf_.empty()) on_out(std::exchange(stdout_->buf_, {}));
    SigpipeGuard guard;
    PipeReader* readers[2] = {stdout_.get(), stderr_.get()};
    for (;;) {
        // Take in whatever the outputs hold; a read failure ends the run.
        for (PipeReader* r : readers) {
            while (!r->eof_ && r->fd_ >= 0) {
                char chunk[65536];
                ssize_t n = ::read(r->fd_, chunk, sizeof chunk);
                if (n > 0) {
                    if (watch_) watch_->touch();
                    if (on_out && r == stdout_.get()) {
                        on_out(std::string_view(chunk, static_cast<size_t>(n)));
                        continue;
                    }
                    r->buf_.append(chunk, static_cast<size_t>(n));
                    if (r->buf_.size() > max_output)
                        return std::unexpected(
                            io_error(fmt::format("A saída do programa passou de {} bytes.", max_output)));
                    continue;
                }
                if (n == 0) r->eof_ = true;
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && errno != EAGAIN)
                    return std::unexpected(
                        io_error(fmt::format("Falha ao ler a saída do programa: {}.", std::strerror(errno))));
                break;
            }
        }
        if (stdin_fd_ >= 0) {
            auto n = write_once(stdin_fd_, input, guard);
            if (!n) {
                result.write_error = n.error();
                close_stdin();
            } else {
                input.remove_prefix(*n);
                if (input.empty()) close_stdin();
            }
        }
        bool outputs_done = readers[0]->at_end_of_stream() && readers[1]->at_end_of_stream();
        if (outputs_done) {
            auto st = wait(deadline, cancel);
            if (!st) return std::unexpected(st.error());
            result.status = *st;
            break;
        }
        if (cancel && cancel->cancelled()) return std::unexpected(cancelled_error());
        if (silent(watch_.get())) return std::unexpected(silent_error(*watch_));
        pollfd p[4];
        nfds_t count = 0;
        for (PipeReader* r : readers)
            if (!r->at_end_of_stream()) p[count++] = {r->fd_, POLLIN, 0};
        if (stdin_fd_ >= 0) p[count++] = {stdin_fd_, POLLOUT, 0};
        if (cancel) p[count++] = {cancel->fd(), POLLIN, 0};
        int timeout = ms_until(deadline);
        if (timeout == 0) return std::unexpected(timeout_error());
        if (watch_) timeout = std::min(timeout, ms_until(watch_->until()));
        if (::poll(p, count, timeout) < 0 && errno != EINTR)
            return std::unexpected(io_error(fmt::format("Falha ao aguardar o programa: {}.", std::strerror(errno))));
    }
    result.out = std::exchange(stdout_->buf_, {});
    result.err = std::exchange(stderr_->buf_, {});
    return result;
}

void ChildProcess::signal_group(int sig) {
    if (pid_ > 0) ::kill(-pid_, sig);
}

void ChildProcess::kill_group() { signal_group(SIGKILL); }

}  // namespace kelo::platform
