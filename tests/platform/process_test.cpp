/*
 * Runs real programs such as sh, cat, printf and sleep through ChildProcess and checks what comes
 * back: output, exit status, error kind and the processes left behind. Tests get their child from
 * start or sh, which turn a failed spawn into a recorded failure and a null handle; only the test
 * of failed spawns calls spawn itself. They then either drive the streams one at a time with
 * write_stdin, out, err and wait, or hand all three to communicate. Blocking calls carry a
 * deadline, so a hang shows up as a Timeout error and not as a stuck run. Tests about killing read
 * process states from /proc, so they need Linux.
 */
#include "platform/process.h"

#include <signal.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "fakes/temp_dir.h"

namespace kelo::platform {
namespace {

using namespace std::chrono_literals;
using Kind = ProcError::Kind;

// A failed spawn is recorded with EXPECT because ASSERT cannot return from a function that has a
// result. The caller gets null and has to stop at its own ASSERT_TRUE before using the handle.
std::unique_ptr<ChildProcess> start(SpawnOptions o) {
    auto c = ChildProcess::spawn(o);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().message);
    return c ? std::move(*c) : nullptr;
}

// Overwrites program and args in the options it is given, so a caller sets only the rest, such as
// env, cwd or silence_limit. The script is one argument after -c, so splitting and expansion are
// done by the shell.
std::unique_ptr<ChildProcess> sh(const std::string& script, SpawnOptions o = {}) {
    o.program = "/bin/sh";
    o.args = {"-c", script};
    return start(std::move(o));
}

// The stream ends only when every holder of the pipe's write end has closed it, a background
// process of the child included. A failed read is recorded and gives an empty string.
std::string all_of(PipeReader& r) {
    auto s = r.read_to_end(deadline_in(10s));
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message);
    return s ? *s : "";
}

// 'Z' for a zombie, 0 when the process is gone.
char proc_state(pid_t pid) {
    // For a process that is gone the file does not open and the string stays empty, which the
    // check below turns into 0.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the program name in parentheses, and the name may itself hold spaces or
    // ')', so the search runs from the end. In "42 (sleep) S 1" the last ')' is at index 9 and the
    // state at index 11.
    auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

TEST(Process, PipesCarryInputAndOutputLineByLine) {
    auto c = start({.program = "/bin/cat"});
    ASSERT_TRUE(c);
    // The three parts end in "\n", in "\r\n" and in nothing: both breaks have to be stripped, and
    // an unfinished last line still has to be delivered.
    ASSERT_TRUE(c->write_stdin("first\nsecond\r\nlast without break", deadline_in(10s)));
    // cat copies until its input ends. Without this close the third line would never be completed
    // and its read would run into the deadline.
    c->close_stdin();
    std::vector<std::string> lines;
    for (;;) {
        auto l = c->out().read_line(deadline_in(10s));
        ASSERT_TRUE(l) << l.error().message;
        // An error has no result, the end of the stream is a result holding an empty optional, and
        // a line is a result holding a string. An empty line would therefore not end the loop.
        if (!*l) break;
        lines.push_back(**l);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "last without break"}));
    EXPECT_TRUE(c->out().at_end());
    auto st = c->wait(deadline_in(10s));
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->success());
}

// Arguments reach the program exactly, one each: no shell sees them.
TEST(Process, ArgumentsArePassedVerbatimWithoutAShell) {
    // A shell would split, expand, run or unquote these, and an empty word would vanish unless
    // quoted.
    const std::vector<std::string> args{"a b", "$HOME", "x;echo y", "`id`", "'q'", "*", ""};
    // printf reuses its format until the arguments run out, so one format prints each argument on
    // a line of its own. The literal holds a backslash and an n, which printf itself turns into
    // the line break.
    std::vector<std::string> all{"%s\\n"};
    all.insert(all.end(), args.begin(), args.end());
    auto c = start({.program = "printf", .args = all});  // found through PATH
    ASSERT_TRUE(c);
    std::string want;
    for (auto& a : args) want += a + "\n";
    EXPECT_EQ(all_of(c->out()), want);
}

TEST(Process, EnvironmentAdditionsWorkingFolderAndSeparateStreams) {
    test::TempDir tmp;
    test::ScopedEnv inherited("KELO_TEST_INHERITED", "from parent");
    test::ScopedEnv replaced("KELO_TEST_REPLACED", "old");
    // The first variable must come through from the parent and the second must give way to the
    // value in env. The third has a value with its own '=' and a space, so only the first '=' of
    // an entry may separate name from value.
    auto c = sh(R"sh(printf '%s|%s|%s|%s' "$KELO_TEST_INHERITED" "$KELO_TEST_REPLACED" "$KELO_TEST_NEW" "$(pwd)";
                   echo oops >&2; exit 3)sh",
                {.env = {{"KELO_TEST_REPLACED", "new value"}, {"KELO_TEST_NEW", "a=b c"}}, .cwd = tmp.path()});
    ASSERT_TRUE(c);
    // The shell can report its folder with symbolic links resolved; canonical brings the expected
    // path to the same form.
    EXPECT_EQ(all_of(c->out()), "from parent|new value|a=b c|" + std::filesystem::canonical(tmp.path()).string());
    // Reading one stream to its end before the other works because "oops\n" fits in the pipe. With
    // more than the pipe holds, the child would block on standard error while the parent waits for
    // standard output to end.
    EXPECT_EQ(all_of(c->err()), "oops\n");
    auto st = c->wait(deadline_in(10s));
    ASSERT_TRUE(st);
    EXPECT_EQ(st->code, 3);
    EXPECT_EQ(st->signal, 0);
    EXPECT_FALSE(st->success());
}

TEST(Process, ReportsTheSignalThatEndedIt) {
    // $$ is the shell's own pid, so the shell dies by the signal and does not exit with a code.
    auto c = sh("kill -TERM $$");
    ASSERT_TRUE(c);
    auto st = c->wait(deadline_in(10s));
    ASSERT_TRUE(st);
    EXPECT_EQ(st->signal, SIGTERM);
}

TEST(Process, ReadsAndWaitsEndAtTheirDeadline) {
    // sleep prints nothing and outlasts both 50 ms deadlines, so only the deadlines can end the
    // two calls.
    auto c = start({.program = "sleep", .args = {"30"}});
    ASSERT_TRUE(c);
    auto line = c->out().read_line(deadline_in(50ms));
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error().kind, Kind::Timeout);
    auto st = c->wait(deadline_in(50ms));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().kind, Kind::Timeout);
    // A wait that timed out has neither ended nor reaped the child: it is still running, so there
    // is no status to give.
    EXPECT_EQ(c->try_wait(), std::nullopt);
}

TEST(Process, CancelEndsABlockedReadAndWait) {
    auto c = start({.program = "sleep", .args = {"30"}});
    ASSERT_TRUE(c);
    auto token = CancelToken::make();
    // The delay gives the read time to block before the cancel arrives from another thread. The 60
    // s deadline is far off, so the token has to be what ends the read.
    std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);
        token->cancel();
    });
    auto line = c->out().read_line(deadline_in(60s), token);
    // Joined before the first ASSERT after it, because an ASSERT returns from the test and
    // destroying a thread that is still joinable terminates the whole process.
    canceller.join();
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error().kind, Kind::Cancelled);
    // The token stays cancelled, so this wait starts with one that is already set and must still
    // fail as Cancelled.
    auto st = c->wait(deadline_in(60s), token);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().kind, Kind::Cancelled);
}

TEST(Process, DroppingTheHandleKillsTheWholeGroup) {
    // The shell starts sleep in the background, prints its pid through $! and stays alive in wait.
    // That gives a child and a grandchild to follow.
    auto c = sh("sleep 300 & echo $!; wait");
    ASSERT_TRUE(c);
    auto line = c->out().read_line(deadline_in(10s));
    ASSERT_TRUE(line && *line);
    pid_t grandchild = std::stoi(**line);
    pid_t leader = c->pid();
    // A non-interactive shell keeps background jobs in its own group, so the grandchild's group id
    // equals the shell's pid only if the child leads a group. The next check puts the test process
    // outside it; a kill of the group would otherwise hit the test too.
    EXPECT_EQ(::getpgid(grandchild), leader);  // the group is the child's own
    EXPECT_NE(::getpgid(0), leader);
    c.reset();
    // Checked without polling, so dropping the handle has to reap the leader before it returns; a
    // zombie would give 'Z' here.
    EXPECT_EQ(proc_state(leader), 0);  // reaped
    // The grandchild is now init's to reap; it must at least be dead.
    auto limit = deadline_in(10s);
    while (proc_state(grandchild) != 0 && proc_state(grandchild) != 'Z' && ProcClock::now() < limit)
        std::this_thread::sleep_for(10ms);
    // Read again because the loop also ends when the limit passes, with the process possibly still
    // alive.
    char s = proc_state(grandchild);
    EXPECT_TRUE(s == 0 || s == 'Z') << "state " << s;
}

TEST(Process, WritingToAChildThatStoppedReadingFailsWithoutSigpipe) {
    auto c = start({.program = "true"});
    ASSERT_TRUE(c);
    // Once the child has exited, its end of the input pipe is closed, so the write below cannot
    // succeed.
    ASSERT_TRUE(c->wait(deadline_in(10s)));
    auto w = c->write_stdin(std::string(1 << 20, 'x'), deadline_in(10s));
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().kind, Kind::Io);
    // Writing to a broken pipe raises SIGPIPE, which by default ends the process. Reaching this
    // line shows it did not, and the pending set shows that no blocked signal is left to strike
    // later.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(Process, OutputLimits) {
    auto big = sh("head -c 100000 /dev/zero");
    ASSERT_TRUE(big);
    // The child sends 100000 bytes against a limit of 1000, and the result is an error, not the
    // first 1000 bytes.
    auto all = big->out().read_to_end(deadline_in(10s), nullptr, 1000);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().kind, Kind::Io);

    // tr makes 5000 letters with no line break among them, so the limit of 1000 is passed before
    // any line is complete.
    auto longline = sh("head -c 5000 /dev/zero | tr '\\0' a");
    ASSERT_TRUE(longline);
    auto l = longline->out().read_line(deadline_in(10s), nullptr, 1000);
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error().kind, Kind::Io);
}

TEST(Process, SpawnFailuresAreReported) {
    test::TempDir tmp;
    struct Case {
        const char* what;
        SpawnOptions o;
    };
    // A name with a slash is taken as a path and a bare one is looked up in PATH, hence the first
    // two cases. The explicit length 3 keeps the NUL inside the argument, where a plain literal
    // would leave just "a". "A=B" cannot name a variable, since the first '=' ends the name.
    const std::vector<Case> cases{
        {"missing program", {.program = (tmp.path() / "no-such-program").string()}},
        {"missing program in PATH", {.program = "kelo-no-such-program-anywhere"}},
        {"missing working folder", {.program = "/bin/true", .cwd = tmp.path() / "nope"}},
        {"NUL in an argument", {.program = "/bin/true", .args = {std::string("a\0b", 3)}}},
        {"bad variable name", {.program = "/bin/true", .env = {{"A=B", "x"}}}},
        {"empty program", {.program = ""}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = ChildProcess::spawn(c.o);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, Kind::Spawn);
        EXPECT_NE(r.error().message.find("Não foi possível iniciar o programa"), std::string::npos)
            << r.error().message;
    }
}

// The child fills both output pipes many times over before it reads a byte
// of its input; one loop serves all three streams, so nothing blocks.
TEST(Process, CommunicateWritesInputWhileBothOutputsAreRead) {
    auto c = sh("head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2; wc -c");
    ASSERT_TRUE(c);
    const std::string input(1500000, 'i');
    auto r = c->communicate(input, deadline_in(60s));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_FALSE(r->write_error);
    // wc prints its count after the zero bytes, so 3000000 plus the 8 bytes of "1500000\n" are
    // due. The count equals the input's size, which shows that all of it arrived and that the pipe
    // was then closed, as wc waits for the end.
    EXPECT_EQ(r->out.size(), 3000000u + std::string("1500000\n").size());
    EXPECT_TRUE(r->out.ends_with("1500000\n"));
    EXPECT_EQ(r->err.size(), 2000000u);
    EXPECT_TRUE(r->status.success());
}

// The sink gets standard output while the child runs: this child writes its
// second line only once the sink has seen the first.
TEST(Process, CommunicateHandsStandardOutputToItsSinkAsItArrives) {
    test::TempDir tmp;
    const auto seen = tmp.path() / "seen";
    // If the output were handed over only at the end, the file named by SEEN would never appear,
    // the child would poll on, and communicate would fail at its deadline.
    auto c = sh("echo first; while [ ! -e \"$SEEN\" ]; do sleep 0.01; done; echo second; echo note >&2",
                {.env = {{"SEEN", seen.string()}}});
    ASSERT_TRUE(c);
    std::string got;
    auto r = c->communicate("", deadline_in(60s), nullptr, 64u << 20, [&](std::string_view bytes) {
        // A chunk may hold only part of a line, so the pieces are joined and the search runs over
        // everything received so far.
        got += bytes;
        if (got.find("first\n") != std::string::npos) std::ofstream(seen).put('x');
    });
    ASSERT_TRUE(r) << "waited for the child to see the sink's file: " << r.error().message;
    EXPECT_EQ(got, "first\nsecond\n");
    // With a sink, the result's own out stays empty, while standard error is still collected in
    // err.
    EXPECT_EQ(r->out, "");
    EXPECT_EQ(r->err, "note\n");
    EXPECT_TRUE(r->status.success());
}

TEST(Process, CommunicateKeepsAWriteFailureAndStillCollects) {
    // exec 0<&- closes the shell's input while it runs on, so the write breaks off with the child
    // still alive. The 4 MiB sent below are more than the pipe takes in, so the write cannot be
    // finished before that.
    auto c = sh("echo answer; echo note >&2; exec 0<&-; sleep 0.2; exit 4");
    ASSERT_TRUE(c);
    auto r = c->communicate(std::string(4 << 20, 'x'), deadline_in(60s));
    // The call as a whole succeeds: the failed write travels in write_error, so the outputs and
    // exit code 4 are not lost.
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(r->write_error);
    EXPECT_EQ(r->write_error->kind, Kind::Io);
    EXPECT_EQ(r->out, "answer\n");
    EXPECT_EQ(r->err, "note\n");
    EXPECT_EQ(r->status.exit_code(), 4);
}

TEST(Process, CommunicateEndsAtItsDeadlineAndDropLeavesNoProcess) {
    auto c = sh("sleep 300 & echo $!; wait");
    ASSERT_TRUE(c);
    auto line = c->out().read_line(deadline_in(10s));
    ASSERT_TRUE(line && *line);
    pid_t grandchild = std::stoi(**line);
    // The shell sits in wait and the background sleep holds the output pipe open, so neither an
    // exit nor an end of output can come within 100 ms.
    auto r = c->communicate("", deadline_in(100ms));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Timeout);
    // The handle is still usable after the timeout, and the pid must be taken from it before the
    // reset makes it null.
    pid_t leader = c->pid();
    c.reset();
    EXPECT_EQ(proc_state(leader), 0);
    auto limit = deadline_in(10s);
    while (proc_state(grandchild) != 0 && proc_state(grandchild) != 'Z' && ProcClock::now() < limit)
        std::this_thread::sleep_for(10ms);
    char s = proc_state(grandchild);
    EXPECT_TRUE(s == 0 || s == 'Z') << "state " << s;
}

// The kind of a call's failure; none when it did not fail.
template <class T>
std::optional<Kind> kind_of(const ProcResult<T>& r) {
    // Tested first because only a failed result has an error to read.
    if (r) return std::nullopt;
    return r.error().kind;
}

// True once `pid` is gone or a zombie, waited for up to 10 seconds.
bool ends_soon(pid_t pid) {
    // A zombie counts as ended, since the process may be dead with nobody having reaped it yet.
    auto limit = deadline_in(10s);
    while (proc_state(pid) != 0 && proc_state(pid) != 'Z' && ProcClock::now() < limit)
        std::this_thread::sleep_for(10ms);
    char s = proc_state(pid);
    return s == 0 || s == 'Z';
}

TEST(Process, SilenceLimitKillsTheGroupWhicheverCallWaits) {
    using Op = std::function<Kind(ChildProcess&)>;
    // Each entry blocks in a different call. read_to_end listens on the stream that stays empty
    // from the start, and write_stdin sends 4 MiB that nobody reads, so it stalls on a full pipe.
    const std::vector<std::pair<const char*, Op>> ops{
        {"communicate", [](ChildProcess& c) { return c.communicate("", deadline_in(60s)).error().kind; }},
        {"read_line", [](ChildProcess& c) { return c.out().read_line(deadline_in(60s)).error().kind; }},
        {"read_to_end", [](ChildProcess& c) { return c.err().read_to_end(deadline_in(60s)).error().kind; }},
        {"wait", [](ChildProcess& c) { return c.wait(deadline_in(60s)).error().kind; }},
        {"write_stdin",
         [](ChildProcess& c) { return c.write_stdin(std::string(4 << 20, 'x'), deadline_in(60s)).error().kind; }},
    };
    for (auto& [what, op] : ops) {
        SCOPED_TRACE(what);
        auto c = sh("sleep 300 & echo $!; wait", {.silence_limit = 300ms});
        ASSERT_TRUE(c);
        auto line = c->out().read_line(deadline_in(10s));
        ASSERT_TRUE(line && *line);
        pid_t grandchild = std::stoi(**line);
        // The deadline of 60 s is 200 times the 300 ms limit, so Silent and not Timeout shows
        // which of the two ended the call.
        EXPECT_EQ(op(*c), Kind::Silent);
        // Killed at once, while the handle still holds the child unreaped.
        EXPECT_TRUE(ends_soon(c->pid())) << "waited for the silent child to die";
        EXPECT_TRUE(ends_soon(grandchild)) << "waited for the silent child's own child to die";
    }
}

// The outputs of a child killed for its silence end, and the child exits:
// the calls that meet that end after another call found the silence (the
// other stream's reader, on a thread of its own) fail as silent too, not as
// an ordinary end and an exit by a signal.
TEST(Process, CallsAfterTheSilenceKillFailAsSilent) {
    using Op = std::function<std::optional<Kind>(ChildProcess&)>;
    // The kinds are optional here, so a call that ends normally gives nullopt and shows as a
    // mismatch with Silent.
    const std::vector<std::pair<const char*, Op>> ops{
        {"read_line", [](ChildProcess& c) { return kind_of(c.out().read_line(deadline_in(10s))); }},
        {"read_some", [](ChildProcess& c) { return kind_of(c.out().read_some(100, deadline_in(10s))); }},
        {"wait", [](ChildProcess& c) { return kind_of(c.wait(deadline_in(10s))); }},
        {"communicate", [](ChildProcess& c) { return kind_of(c.communicate("", deadline_in(10s))); }},
    };
    for (auto& [what, op] : ops) {
        SCOPED_TRACE(what);
        auto c = sh("sleep 300", {.silence_limit = 300ms});
        ASSERT_TRUE(c);
        std::thread err_reader([&] { EXPECT_EQ(kind_of(c->err().read_to_end(deadline_in(60s))), Kind::Silent); });
        // Joined at once, so the silence has been found before op starts. The wait for the child's
        // death below then lets op meet ended pipes and an exit, not a running child.
        err_reader.join();
        EXPECT_TRUE(ends_soon(c->pid())) << "waited for the silent child to die";
        EXPECT_EQ(op(*c), Kind::Silent);
    }
}

// Output on either stream keeps the child alive past the limit, also when
// the two streams are read by different threads.
TEST(Process, OutputOnEitherStreamResetsTheSilenceLimit) {
    // Twelve steps of 0.2 s keep standard output quiet for about 2.4 s, over twice the 1 s limit,
    // while standard error gets a line at each step.
    const std::string script = "for i in 1 2 3 4 5 6 7 8 9 10 11 12; do echo $i >&2; sleep 0.2; done; echo done";
    auto c = sh(script, {.silence_limit = 1s});
    ASSERT_TRUE(c);
    auto r = c->communicate("", deadline_in(60s));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->out, "done\n");

    auto d = sh(script, {.silence_limit = 1s});
    ASSERT_TRUE(d);
    std::string err;
    // value_or keeps a failed read from throwing inside the thread; the text "failed" then fails
    // the ends_with check below.
    std::thread err_reader([&] { err = d->err().read_to_end(deadline_in(60s)).value_or("failed"); });
    // This thread sees nothing until "done", so the bytes read by the other thread have to hold
    // off the limit here too.
    auto line = d->out().read_line(deadline_in(60s));
    err_reader.join();
    ASSERT_TRUE(line) << line.error().message;
    EXPECT_EQ(*line, "done");
    EXPECT_TRUE(err.ends_with("12\n")) << err;
    EXPECT_TRUE(d->wait(deadline_in(10s)));
}

TEST(Process, ExitCodesAndSignalsFollowTheShellConvention) {
    struct Case {
        const char* script;
        int exit_code;
    };
    // A signal gives 128 plus its number: SIGTERM is 15, so 143, and SIGKILL is 9, so 137. An exit
    // code passes through as it is.
    for (const Case& k : {Case{"exit 0", 0}, Case{"exit 41", 41}, Case{"kill -TERM $$", 128 + SIGTERM},
                          Case{"kill -KILL $$", 128 + SIGKILL}}) {
        SCOPED_TRACE(k.script);
        auto c = sh(k.script);
        ASSERT_TRUE(c);
        auto r = c->communicate("", deadline_in(10s));
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->status.exit_code(), k.exit_code);
    }
}

TEST(Process, EnvironmentRemovalAndNullInput) {
    test::ScopedEnv gone("KELO_TEST_GONE", "user value");
    test::ScopedEnv kept("KELO_TEST_KEPT", "kept");
    // ${NAME-unset} prints "unset" only for a variable that does not exist, so removal is told
    // apart from an empty value. KELO_TEST_SET is both added and removed and must come out as
    // "ours": additions win over removals.
    auto c = sh(
        R"sh(printf '%s|%s|%s|' "${KELO_TEST_GONE-unset}" "$KELO_TEST_KEPT" "$KELO_TEST_SET"; cat)sh",
        {.env = {{"KELO_TEST_SET", "ours"}}, .env_remove = {"KELO_TEST_GONE", "KELO_TEST_SET"}, .pipe_stdin = false});
    ASSERT_TRUE(c);
    // Input from /dev/null: cat ends at once, and there is nothing to write to.
    EXPECT_FALSE(c->write_stdin("x", deadline_in(10s)));
    auto r = c->communicate("", deadline_in(10s));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->out, "unset|kept|ours|");
}

}  // namespace
}  // namespace kelo::platform
