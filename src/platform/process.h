#pragma once
// Child processes for the command-line agents: an executable started with an
// argument vector (never through a shell), in a process group of its own,
// with its standard streams piped to us (standard input may be /dev/null
// instead). Every read, write and wait has a deadline and may be cancelled.
// A child may also be given a silence limit: once neither of its outputs has
// brought a byte for that long, its group is killed and the blocked call
// fails, and so does every later call that meets the end the kill brings
// (an output's end, the child's exit), on whichever thread. Dropping the
// handle kills the whole group and reaps the child.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cancel.h"

namespace kelo::platform {

using ProcClock = std::chrono::steady_clock;
using ProcDeadline = ProcClock::time_point;

inline ProcDeadline deadline_in(std::chrono::milliseconds d) { return ProcClock::now() + d; }
// For runs the user ends themselves (through a cancel token), not a clock.
inline constexpr ProcDeadline kNoDeadline = ProcDeadline::max();

struct ProcError {
    enum class Kind { Spawn, Io, Timeout, Cancelled, Silent };
    Kind kind;
    std::string message;  // a user text; never holds arguments or environment values
};

template <class T>
using ProcResult = std::expected<T, ProcError>;

struct SpawnOptions {
    std::string program;            // a path, or a bare name looked up in this process's PATH
    std::vector<std::string> args;  // the arguments after the program name
    // Added to the inherited environment; a name given here replaces the
    // inherited value.
    std::vector<std::pair<std::string, std::string>> env;
    // Removed from the inherited environment (an addition of the same name
    // still applies).
    std::vector<std::string> env_remove;
    std::filesystem::path cwd;  // empty: this process's current folder
    // False: the child's standard input is /dev/null and write_stdin fails.
    bool pipe_stdin = true;
    // When neither output brings a byte for this long (counted from the
    // start), the child's group is killed and every read, write, wait and
    // communicate() on it fails with Kind::Silent. None: no such limit.
    std::optional<std::chrono::milliseconds> silence_limit;
};

// The silence limit of one child: when it last wrote, shared by its readers.
struct SilenceWatch;

struct ExitStatus {
    int code = 0;    // the exit code, when it exited
    int signal = 0;  // the signal that ended it; 0 when it exited
    bool success() const { return signal == 0 && code == 0; }
    // The shell's convention: the exit code, or 128 + the signal.
    int exit_code() const { return signal ? 128 + signal : code; }
};

// Receives a child's standard output as it arrives, in order.
using OutputSink = std::function<void(std::string_view bytes)>;

// What communicate() collected from a child that ended.
struct ChildOutput {
    std::optional<ProcError> write_error;  // writing the input failed (the run went on)
    ExitStatus status;
    std::string out;
    std::string err;
};

// One of the child's output streams.
class PipeReader {
public:
    explicit PipeReader(int fd, std::shared_ptr<SilenceWatch> watch = nullptr) : fd_(fd), watch_(std::move(watch)) {}
    ~PipeReader();
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    // Up to `max` (> 0) bytes, as soon as any are there; empty at end of stream.
    ProcResult<std::string> read_some(std::size_t max, ProcDeadline deadline, const CancelPtr& cancel = nullptr);
    // The next line without its "\n" (or "\r\n"); none at end of stream. A
    // last line without a line break is returned as a line. A line longer
    // than `max_line` bytes fails.
    ProcResult<std::optional<std::string>> read_line(ProcDeadline deadline, const CancelPtr& cancel = nullptr,
                                                     std::size_t max_line = 16u << 20);
    // Everything up to the end of stream; more than `max` bytes fails.
    ProcResult<std::string> read_to_end(ProcDeadline deadline, const CancelPtr& cancel = nullptr,
                                        std::size_t max = 64u << 20);
    bool at_end() const { return eof_ && buf_.empty(); }
    void close();

private:
    friend class ChildProcess;
    bool at_end_of_stream() const { return eof_ || fd_ < 0; }
    // Reads once into buf_ when data arrives; false at end of stream.
    ProcResult<bool> fill(ProcDeadline deadline, const CancelPtr& cancel);

    int fd_;
    std::shared_ptr<SilenceWatch> watch_;
    std::string buf_;
    bool eof_ = false;
};

class ChildProcess {
public:
    static ProcResult<std::unique_ptr<ChildProcess>> spawn(const SpawnOptions& options);
    ~ChildProcess();  // kills the process group and reaps the child
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }  // also the process group id

    // Writes all of `data` to the child's standard input.
    ProcResult<void> write_stdin(std::string_view data, ProcDeadline deadline, const CancelPtr& cancel = nullptr);
    // Closes standard input, so the child reads end of stream.
    void close_stdin();

    PipeReader& out() { return *stdout_; }
    PipeReader& err() { return *stderr_; }

    // Waits for the child to end. Until the handle is dropped the child stays
    // unreaped, so its group can still be killed safely.
    ProcResult<ExitStatus> wait(ProcDeadline deadline, const CancelPtr& cancel = nullptr);
    // The exit status if the child has ended, without waiting.
    std::optional<ExitStatus> try_wait();

    // Writes `input` to standard input and closes it, while reading both
    // outputs to their end and waiting for the child, all in one loop: a child
    // that writes much output before it reads its input cannot block it. A
    // write failure is kept in the result and the collection goes on. Fails
    // on the deadline, on cancel, on the silence limit, or when an output
    // passes `max_output`. With `on_out`, standard output is handed to it
    // as it arrives, on the calling thread, instead of being collected (the
    // result's `out` stays empty and `max_output` bounds standard error
    // alone).
    ProcResult<ChildOutput> communicate(std::string_view input, ProcDeadline deadline,
                                        const CancelPtr& cancel = nullptr, std::size_t max_output = 64u << 20,
                                        const OutputSink& on_out = {});

    // Sends `sig` to every process of the group.
    void signal_group(int sig);
    void kill_group();  // SIGKILL

private:
    ChildProcess() = default;

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int stdin_fd_ = -1;
    std::shared_ptr<SilenceWatch> watch_;
    std::unique_ptr<PipeReader> stdout_;
    std::unique_ptr<PipeReader> stderr_;
    std::optional<ExitStatus> status_;
};

}  // namespace kelo::platform
