// A 30 MB answer through the real window, as a model streams it: the child
// is the application with a loopback Ollama (no key) that streams a long
// Portuguese answer in pieces of 64 KB, 20 ms apart; the page asks, the real
// turn streams its "chat:chunk" events, ends with "chat:done" and its reply,
// and the page saves the conversation. Measured at each moment of the turn
// (streaming; its end, from "chat:done" until the page has the reply; the
// save; two seconds after): the longest interval between two of the page's
// frames, the longest round trip of a "ping" the page sends every 100 ms,
// and the longest pause of the application's own main loop (a 10 ms timer).
// Goal: no stall over 200 ms anywhere. Then the memory the application and
// its web process hold before the question and after the turn, and whether
// the saved conversation holds every character of the answer. The page's
// own measure of a large command's cost comes last, apart from the turn.
#include <gtk/gtk.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "chat_signed_in.h"
#include "fakes/chat_answers.h"
#include "fakes/ollama_fake.h"
#include "process_memory.h"
#include "window_child.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// 30 << 20 is 31,457,280 bytes; cut into pieces of 65,536 bytes that makes about 480 pieces, so
// the 20 ms pauses alone take some 9.6 s of the streaming time.
constexpr std::size_t kAnswerBytes = 30u << 20;
constexpr std::size_t kPieceBytes = 64u << 10;
// The position is the value of MainLoopWatch::phase, and the text is the key under which the page
// files its frames and pings. Both must stay in step, since main looks up the three measures by
// the same name. The page's "measure" moment has no entry here.
constexpr const char* kPhases[] = {"idle", "streaming", "end", "save", "after"};

// The application's main loop, seen from a 10 ms timer: its longest pause
// in each phase of the turn (the phase when the pause ended).
struct MainLoopWatch {
    // An index into kPhases and longest, moved from 0 to 4 by the call handler in run_child; a
    // value outside that range would write past the array.
    std::atomic<int> phase{0};
    std::mutex mu;
    std::array<double, std::size(kPhases)> longest{};
    // Touched by the timer callback alone, so the mutex covers only longest. It starts at
    // construction, so the first gap also holds the window's start-up; that lands in "idle", which
    // main leaves out of the verdict.
    Clock::time_point last = Clock::now();

    void start() {
        // The source never removes itself and keeps a bare pointer to this object, so the watch
        // has to outlive the main loop.
        g_timeout_add(
            10,
            +[](gpointer self) -> gboolean {
                auto* w = static_cast<MainLoopWatch*>(self);
                auto now = Clock::now();
                // The gap includes the timer's own interval: an undisturbed loop shows about 10
                // ms, and one blocked for 180 ms just after a tick shows about 180 ms.
                double gap = std::chrono::duration<double, std::milli>(now - w->last).count();
                w->last = now;
                std::lock_guard lk(w->mu);
                double& m = w->longest[static_cast<std::size_t>(w->phase.load())];
                m = std::max(m, gap);
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    json report() {
        std::lock_guard lk(mu);
        json out = json::object();
        for (std::size_t i = 0; i < std::size(kPhases); ++i) out[kPhases[i]] = longest[i];
        return out;
    }
};

// The memory of this process and of its web process, in KiB.
json memory_now() {
    long web = 0;
    // Linux keeps only 15 characters of a process's command name, hence the cut-off
    // "WebKitWebProces". Several web processes would be added together, and none leaves 0.
    for (pid_t pid : process_family())
        if (process_name(pid).starts_with("WebKitWebProces")) web += status_kib(pid, "VmRSS:");
    return {{"app_kib", status_kib("VmRSS:")}, {"web_kib", web}};
}

// The page sets its own phase, apart from the native one. "streaming" starts before the click on
// send; the "chat:done" listener acts only in that phase, so a late event cannot pull the page
// back from "save". The save ends when the native side sets window.__benchSaved. Waits poll every
// 20 ms, so the boundaries are that coarse. The probe is stopped and awaited before the "native"
// ping, so no small ping overlaps the large command measured last.
const char* const kPage = R"JS(
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Waits at most `ms` for `f`; the error names what it waited for.
const until = async (what, f, ms = 60000) => {
  const end = performance.now() + ms;
  while (!f()) {
    if (performance.now() > end) throw new Error("timeout: " + what);
    await sleep(20);
  }
};
document.querySelector(".nav-button").click();
await until("the chat screen's text area", () => document.querySelector(".composer textarea"));
await until("the provider chosen", () => !document.querySelector("#no-provider"));
let phase = "idle";
const frames = {}, pings = {}, at = {};
const setPhase = (p) => {
  phase = p;
  at[p] = performance.now();
};
let running = true, last = performance.now();
// The long frames, with when they ended (ms after the question) and what
// the page had then: where a stall comes from.
const stalls = [];
const tick = (t) => {
  frames[phase] = Math.max(frames[phase] || 0, t - last);
  if (running && t - last > 150 && stalls.length < 20) {
    const a = [...document.querySelectorAll(".msg.assistant")].pop();
    const drawn = a && a.querySelector(".answer");
    stalls.push([phase, Math.round(t - (at.streaming || 0)), Math.round(t - last), a ? a.dataset.state : "-",
                 drawn ? drawn.querySelectorAll(".md").length : 0, drawn ? drawn.textContent.length : 0]);
  }
  last = t;
  if (running) requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
// A command every 100 ms, as a click would send one: its round trip.
const probe = async () => {
  while (running) {
    const t = performance.now();
    await window.kelo.invoke("ping");
    pings[phase] = Math.max(pings[phase] || 0, performance.now() - t);
    await sleep(100);
  }
};
const probing = probe();
// The end begins with "chat:done", or with the reply when that comes first.
await window.kelo.listen("chat:done", () => phase === "streaming" && setPhase("end"));
await sleep(1000);
const idle_memory = await window.kelo.invoke("ping", { bench: "memory" });
setPhase("streaming");
const area = document.querySelector(".composer textarea");
area.value = "Liste todos os pedidos do ano";
area.dispatchEvent(new Event("input", { bubbles: true }));
await sleep(50);
document.querySelector(".composer button.send").click();
const answer = () => [...document.querySelectorAll(".msg.assistant")].pop();
await until("the answer done", () => answer() && answer().dataset.state === "done", 600000);
if (phase !== "end") setPhase("end");
setPhase("save");
await until("the save answered", () => window.__benchSaved, 120000);
setPhase("after");
await sleep(2000);
running = false;
await probing;
const native = await window.kelo.invoke("ping", { bench: "native" });
// What follows holds the page by itself: none of the turn's moments.
setPhase("measure");
// What a command with a text of that size costs the page by itself: the
// JSON text of its arguments, that text in UTF-8, and the command sent and
// answered.
const big = "Parágrafo de análise ".repeat(1424432);
let t0 = performance.now();
const argsText = JSON.stringify({ text: big });
const stringify_ms = performance.now() - t0;
t0 = performance.now();
const encoded = new TextEncoder().encode(argsText);
const encode_ms = performance.now() - t0;
if (!encoded.length) throw new Error("nothing encoded");
t0 = performance.now();
await window.kelo.invoke("ping", { text: big });
const send_ms = performance.now() - t0;
return {
  idle_memory,
  frames,
  stalls,
  pings,
  native,
  stream_ms: at.end - at.streaming,
  end_ms: at.save - at.end,
  save_ms: at.after - at.save,
  drawn: answer().querySelector(".answer").textContent.length,
  stringify_ms,
  encode_ms,
  send_ms,
  args_chars: argsText.length,
  note: (answer().querySelector(".answer-more") || { textContent: "" }).textContent,
};
)JS";

// Everything the application reads at its start, the environment and the settings file, is put in
// place before run_real. The fake vendor and the answer's text are locals that the turn and the
// call handler use, so they must live until run_real returns.
int run_child(const std::string& script) {
    kelo::test::OllamaFake vendor;
    // Filled in by long_answer. It differs from the byte count because an accented letter takes
    // two bytes in UTF-8.
    std::size_t chars = 0;
    const std::string text = kelo::test::long_answer(kAnswerBytes, chars);
    vendor.set_answer(kelo::test::streamed_text(text, kPieceBytes));
    vendor.set_shape({.pause = std::chrono::milliseconds(20)});
    ::setenv("KELO_API_URL", "http://127.0.0.1:9", 1);
    // The provider chosen in the page's settings file: the loopback Ollama.
    const std::filesystem::path data = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "com.kelo.client";
    std::filesystem::create_directories(data);
    // Set explicitly because a directory's mode at creation depends on the umask; this leaves it
    // at 0700, and the settings file below gets 0600.
    std::filesystem::permissions(data, std::filesystem::perms::owner_all);
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before its permissions change and before the window starts.
    std::ofstream(data / "settings.json")
        << json{{"providerConfig", {{"model", "m1"}, {"ollamaUrl", vendor.base_url()}, {"type", "ollama"}}}}.dump();
    std::filesystem::permissions(data / "settings.json",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Static, because the timer started on the next line holds its address with no end of its own.
    static MainLoopWatch watch;
    watch.start();
    // Stays false when no save ever arrives, which makes the whole run fail in main.
    std::atomic<bool> saved_whole{false};
    // Sees the page's calls before the application answers them. The reply is moved out of the
    // call first, so each branch has to put one back, wrapped or as it was; a branch that forgot
    // would leave the page waiting.
    return window_bench::run_real(script, [&](kelo::fw::Call& call) {
        window_bench::answer_signed_in(call);
        auto inner = std::move(call.reply);
        if (call.name == "send_to_llm") {
            watch.phase = 1;
            // The native "end" begins when the reply is delivered, while the page's begins at
            // "chat:done", so the two columns of that row can cover slightly different spans.
            call.reply = [inner](kelo::Result<std::string> r) {
                watch.phase = 2;
                inner(std::move(r));
            };
        } else if (call.name == "save_conversation") {
            watch.phase = 3;
            const auto& messages = call.args["conversation"]["messages"];
            // Compares the last message byte for byte with the streamed text; a message without
            // content counts as empty. A further save would replace the verdict.
            saved_whole = !messages.empty() && messages.back().value("content", "") == text;
            call.reply = [inner, win = call.window](kelo::Result<std::string> r) {
                watch.phase = 4;
                inner(std::move(r));
                // Runs after the reply has been passed on; the page polls for this value and
                // leaves "save" once it is set.
                win->run_script("window.__benchSaved = performance.now();", [](kelo::Result<std::string>) {});
            };
        } else if (call.name == "ping" && call.args.value("bench", "") == "memory") {
            // The ping's own result is dropped and the memory is read at the moment of the reply,
            // not when the call arrives.
            call.reply = [inner](kelo::Result<std::string>) { inner(memory_now().dump()); };
        } else if (call.name == "ping" && call.args.value("bench", "") == "native") {
            // Asked for before the page's large command, so that command's cost enters neither the
            // pauses nor the memory reported here.
            call.reply = [inner, &saved_whole, chars](kelo::Result<std::string>) {
                inner(json{{"main_loop", watch.report()},
                           {"memory", memory_now()},
                           {"saved_whole", saved_whole.load()},
                           {"chars", chars}}
                          .dump());
            };
        } else {
            call.reply = std::move(inner);
        }
    });
}

// The page creates a key only when it has a sample, so 0 can mean that nothing was measured: a
// save shorter than the 100 ms between pings may have no ping.
double field(const json& o, const char* key) { return o.contains(key) ? o[key].get<double>() : 0.0; }

}  // namespace

// The same executable plays both parts: spawn starts it again with "real", and child_main then
// takes over and supplies the exit code. Otherwise this is the parent, which only reads the
// child's result and prints.
int main(int argc, char** argv) {
    int code = 0;
    if (window_bench::child_main(argc, argv, code,
                                 [](const std::string&, const std::string& script) { return run_child(script); }))
        return code;

    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    // The page's own waits add up to at most 840 s (60 + 60 + 600 + 120), below the 900 s given
    // here, which leaves room for its error naming what it waited for.
    auto run = window_bench::spawn(argv[0], "real", kPage, std::chrono::seconds(900));
    double load_after[3] = {0, 0, 0};
    ::getloadavg(load_after, 3);
    if (!run.result) {
        std::printf("the page gave no result\n");
        return 1;
    }
    // Parsing without exceptions gives a discarded value for text that is not JSON; the check
    // below then prints the raw answer instead of failing on a missing key.
    auto r = json::parse(*run.result, nullptr, false);
    if (!r.is_object() || !r.contains("native")) {
        std::printf("the page answered %s\n", run.result->c_str());
        return 1;
    }
    const json& native = r["native"];
    std::printf(
        "a %zu-byte answer (%llu characters) streamed in pieces of %zu bytes, load average %.1f before, %.1f "
        "after\n",
        kAnswerBytes, native["chars"].get<unsigned long long>(), kPieceBytes, load[0], load_after[0]);
    std::printf("  streaming %.0f ms, end (\"chat:done\" to the reply) %.0f ms, save %.0f ms\n",
                r["stream_ms"].get<double>(), r["end_ms"].get<double>(), r["save_ms"].get<double>());
    std::printf("  %-10s %22s %22s %22s\n", "moment", "longest frame (ms)", "longest ping (ms)",
                "main loop pause (ms)");
    double worst = 0;
    // "idle" is left out because it holds the start-up. The worst of these twelve figures decides
    // the wording: frames of 40 ms, a ping of 210 ms and a pause of 35 ms give OVER. It does not
    // change the exit code.
    for (const char* p : {"streaming", "end", "save", "after"}) {
        double f = field(r["frames"], p), g = field(r["pings"], p), m = field(native["main_loop"], p);
        worst = std::max({worst, f, g, m});
        std::printf("  %-10s %22.0f %22.0f %22.0f\n", p, f, g, m);
    }
    std::printf("  longest stall %.0f ms (goal: 200 ms) %s\n", worst, worst <= 200 ? "OK" : "OVER");
    // The page lists at most 20 such frames, so later ones may be absent here; the table's longest
    // frame has no such cap.
    std::printf(
        "  the page's frames over 150 ms [moment, ms after the question, ms, answer's state, its text segments and "
        "characters drawn]: %s\n",
        r["stalls"].dump().c_str());
    // The text is 21 characters repeated 1,424,432 times, 29,913,072 in all; the JSON wrapping
    // adds 11, so 29,913,083 is printed.
    std::printf(
        "  a command with a text of %.0f characters, by itself: its arguments' JSON text %.0f ms, in UTF-8 %.0f "
        "ms, sent and answered %.0f ms\n",
        r["args_chars"].get<double>(), r["stringify_ms"].get<double>(), r["encode_ms"].get<double>(),
        r["send_ms"].get<double>());
    // The pairs hold references into the parsed result, so the memory objects are not copied.
    // Resident memory counts shared pages in each process, so the sum can count some of them
    // twice.
    for (const auto& [when, mem] : {std::pair<const char*, const json&>{"before the question", r["idle_memory"]},
                                    {"after the turn", native["memory"]}})
        std::printf("  memory %s: application %.0f MB, web process %.0f MB, %.0f MB in all\n", when,
                    mem["app_kib"].get<double>() / 1024, mem["web_kib"].get<double>() / 1024,
                    (mem["app_kib"].get<double>() + mem["web_kib"].get<double>()) / 1024);
    const bool whole = native["saved_whole"].get<bool>();
    const auto drawn = r["drawn"].get<long>();
    std::printf("  drawn %ld characters (%s); the saved conversation %s every character\n", drawn,
                r["note"].get<std::string>().c_str(), whole ? "holds" : "does NOT hold");
    // Success needs both the whole answer saved and at most 101,000 characters drawn: a page that
    // drew the full 30 MB would fail even with a perfect save.
    return whole && drawn <= 101000 ? 0 : 1;
}
