// Answers of every size through the real window (WebKitGTK under the
// virtual display): what window.kelo.invoke resolves to is the command's
// result, character for character (accents, quotes, control characters,
// characters beyond the first plane), for a small answer, for one of
// several megabytes answered from another thread as a task answers, and for
// one long enough to be pulled in pieces; an error still rejects with its
// text.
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

[[noreturn]] void run_window() {
    fw::choose_painting();
    test::TestApp app;
    auto ctx = fw::create_app_context(assets::AssetStore());
    std::promise<void> pinged;
    bool first = true;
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
        } else {
            return false;
        }
        return true;
    };
    auto setup = [&](fw::App&, fw::Window* win) -> Result<void> {
        std::thread(drive, win, pinged.get_future()).detach();
        return {};
    };
    int code = fw::run_host(app.app(), ctx, handler, setup, {});
    give_up("a janela fechou com o código " + std::to_string(code));
}

TEST(WindowAnswers, SmallAndLargeAnswersArriveAsTheCommandGaveThemAndErrorsReject) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)";
    auto run = test::run_window_process("window-answers", 150s, [] { run_window(); });
    ASSERT_TRUE(run.finished) << "the window did not finish within 150 s\n" << run.log;
    ASSERT_TRUE(WIFEXITED(run.status)) << "the window's process ended by signal " << WTERMSIG(run.status) << "\n"
                                       << run.log;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.log;
}

}  // namespace
