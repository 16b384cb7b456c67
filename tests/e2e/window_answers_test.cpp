// Answers of every size through the real window (WebKitGTK under the
// virtual display): what window.kelo.invoke resolves to is the command's
// result, character for character (accents, quotes, control characters,
// characters beyond the first plane), for a small answer, for one of
// several megabytes answered from another thread as a task answers, and for
// one long enough to be pulled in pieces; an error still rejects with its
// text. Events of any size reach the page's listeners whole and in the
// order they were emitted, and a call of several megabytes (read off the
// main thread) reaches its command whole.
#include <glib.h>
#include <signal.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <utility>

#include "fakes/test_app.h"
#include "fakes/varied_text.h"
#include "framework/context.h"
#include "framework/painting.h"
#include "framework/window.h"
#include "json/lookup.h"
#include "window_process.h"

using namespace kelo;
using namespace std::chrono_literals;
using test::page_script;

namespace {

// `n` records whose texts hold every kind of character an answer carries.
nlohmann::ordered_json records(int n) {
    static const char* kTexts[] = {"Relatório de ação — revisão", "\"aspas\" e \\barra\\", "linha\nquebra\ttab\x01",
                                   "€ 1.234,56 · 中文 · \xF0\x9F\x93\x8E anexo", "Conceição Magalhães <c@ex.com.br>"};
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (int i = 0; i < n; ++i)
        list.push_back({{"uid", i}, {"subject", kTexts[i % 5]}, {"from", kTexts[(i + 3) % 5]}, {"seen", i % 2 == 0}});
    return list;
}

constexpr const char* kRefusal = "A pasta “Ação” não existe mais; atualize a lista.";

[[noreturn]] void give_up(const std::string& why) {
    std::fprintf(stderr, "FALHA: %s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(3);
}

void drive(fw::Window* win, std::future<void> pinged) {
    if (pinged.wait_for(90s) != std::future_status::ready) give_up("a página inicial não chamou ping");
    for (int n : {3, 10000, 60000}) {
        // The page's own text of what it got: its order of keys is the answer's.
        auto got = page_script(
            win, "return JSON.stringify(await window.kelo.invoke('records', {n: " + std::to_string(n) + "}));");
        if (!got || !*got) give_up("a resposta de " + std::to_string(n) + " registros não chegou");
        auto text = nlohmann::json::parse(**got, nullptr, false);
        auto value = nlohmann::ordered_json::parse(text.is_string() ? text.get<std::string>() : "", nullptr, false);
        if (value != records(n))
            give_up("a página recebeu outro valor para " + std::to_string(n) + " registros: " + (**got).substr(0, 300));
    }
    auto refused = page_script(win,
                               "try { await window.kelo.invoke('refuse'); return 'resolvida'; }"
                               "catch (e) { return {rejeitada: e}; }");
    if (!refused || !*refused || nlohmann::json::parse(**refused) != nlohmann::json{{"rejeitada", kRefusal}})
        give_up("o erro não chegou como rejeição: " + (refused && *refused ? **refused : std::string("?")));
    std::_Exit(0);
}

using Drive = void (*)(fw::App&, fw::Window*, std::future<void>);

void drive_events(fw::App& app, fw::Window* win, std::future<void> pinged) {
    if (pinged.wait_for(90s) != std::future_status::ready) give_up("a página inicial não chamou ping");
    auto listening = page_script(win,
                                 "window.__got = [];"
                                 "for (const name of ['teste:pequeno', 'teste:grande'])"
                                 "  await window.kelo.listen(name, (e) => window.__got.push([e.event, e.payload]));"
                                 "return true;");
    if (!listening || !*listening) give_up("a página não passou a ouvir os eventos");
    const std::string text = test::varied_text(3u << 20);
    nlohmann::ordered_json large = {
        {"request_id", "r-1"}, {"delta", text}, {"n", 2}, {"tail", test::varied_text(700000)}};
    (void)app.emit_text("teste:pequeno", R"({"n":1})");
    (void)app.emit_text("teste:grande", large.dump());
    (void)app.emit_text("teste:pequeno", R"({"n":3})");
    auto got = page_script(win,
                           "const end = performance.now() + 30000;"
                           "while (window.__got.length < 3 && performance.now() < end)"
                           "  await new Promise((r) => setTimeout(r, 20));"
                           "return JSON.stringify(window.__got);");
    if (!got || !*got) give_up("os eventos não chegaram à página");
    auto list = nlohmann::json::parse(**got, nullptr, false);
    auto events = nlohmann::ordered_json::parse(list.is_string() ? list.get<std::string>() : "", nullptr, false);
    nlohmann::ordered_json expected =
        nlohmann::ordered_json::array({nlohmann::ordered_json::array({"teste:pequeno", {{"n", 1}}}),
                                       nlohmann::ordered_json::array({"teste:grande", large}),
                                       nlohmann::ordered_json::array({"teste:pequeno", {{"n", 3}}})});
    if (events != expected) give_up("a página recebeu outros eventos: " + (**got).substr(0, 300));
    // A call of several megabytes: its command gets the whole text, on the
    // main thread, as every call.
    auto echoed =
        page_script(win, "return await window.kelo.invoke('text_size', {text: " + nlohmann::json(text).dump() + "});");
    if (!echoed || !*echoed || **echoed != std::to_string(text.size()))
        give_up("a chamada grande não chegou inteira: " + (echoed && *echoed ? **echoed : std::string("?")));
    std::_Exit(0);
}

void drive_answers(fw::App&, fw::Window* win, std::future<void> pinged) { drive(win, std::move(pinged)); }

[[noreturn]] void run_window(Drive drive_with) {
    fw::choose_painting();
    test::TestApp app;
    auto ctx = fw::create_app_context(assets::AssetStore());
    std::promise<void> pinged;
    bool first = true;
    const std::string expected_text = test::varied_text(3u << 20);
    auto handler = [&](fw::Call& call) {
        if (call.name == "ping") {
            call.reply(std::string("\"ok\""));
            if (std::exchange(first, false)) pinged.set_value();
        } else if (call.name == "records") {
            std::thread([n = call.args.value("n", 0), reply = call.reply] {
                reply(kelo::json::dump_compact(records(n)));
            }).detach();
        } else if (call.name == "refuse") {
            call.reply(fail(kRefusal));
        } else if (call.name == "text_size") {
            const bool whole = call.args.value("text", "") == expected_text;
            const bool on_main = g_main_context_is_owner(g_main_context_default());
            call.reply(whole && on_main ? std::to_string(expected_text.size())
                                        : std::string(whole ? "\"fora da linha principal\"" : "\"outro texto\""));
        } else {
            return false;
        }
        return true;
    };
    auto setup = [&](fw::App& a, fw::Window* win) -> Result<void> {
        std::thread(drive_with, std::ref(a), win, pinged.get_future()).detach();
        return {};
    };
    int code = fw::run_host(app.app(), ctx, handler, setup, {});
    give_up("a janela fechou com o código " + std::to_string(code));
}

TEST(WindowAnswers, SmallAndLargeAnswersArriveAsTheCommandGaveThemAndErrorsReject) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)";
    auto run = test::run_window_process("window-answers", 150s, [] { run_window(drive_answers); });
    ASSERT_TRUE(run.finished) << "the window did not finish within 150 s\n" << run.log;
    ASSERT_TRUE(WIFEXITED(run.status)) << "the window's process ended by signal " << WTERMSIG(run.status) << "\n"
                                       << run.log;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.log;
}

TEST(WindowAnswers, EventsOfAnySizeArriveWholeAndInOrderAndALargeCallWhole) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)";
    auto run = test::run_window_process("window-events", 150s, [] { run_window(drive_events); });
    ASSERT_TRUE(run.finished) << "the window did not finish within 150 s\n" << run.log;
    ASSERT_TRUE(WIFEXITED(run.status)) << "the window's process ended by signal " << WTERMSIG(run.status) << "\n"
                                       << run.log;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.log;
}

}  // namespace
