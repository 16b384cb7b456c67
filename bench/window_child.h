#pragma once
// Benchmarks of the real window against a minimal WebKitGTK program. Each
// run is a child process of the benchmark (a fresh start every time):
//   real: the application itself (app::run_app), observed through its calls;
//   bare: a web view that loads the same embedded start page from a custom
//         scheme, with the same injected script, painting as the
//         application chooses for this machine, and answers every script
//         message at once with a fixed answer.
// When the start page's first "ping" is answered the child prints
// "ready", then runs the given script in the page (the body of an async
// function), prints "result <JSON>" and ends. The parent times the start
// from fork to "ready". Run under a display (xvfb-run).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup.h"
#include "assets/assets_table.h"
#include "assets/config_data.h"
#include "framework/channel.h"
#include "framework/painting.h"
#include "framework/window.h"

namespace window_bench {

inline void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// -------------------------------------------------------------- children

// The real application; `on_call` sees every call (bench marks).
inline int run_real(std::string script, std::function<void(kelo::fw::Call&)> on_call = nullptr) {
    bool first = true;
    return kelo::app::run_app(false, [&, script](kelo::fw::Call& call) {
        if (on_call) on_call(call);
        if (call.name != "ping" || !first) return;
        first = false;
        auto inner = std::move(call.reply);
        call.reply = [inner, script, win = call.window](kelo::Result<std::string> r) {
            inner(std::move(r));
            say("ready");
            if (script.empty() || !win) std::_Exit(0);
            win->run_script(script, [](kelo::Result<std::string> out) {
                say("result " + (out ? *out : "{\"error\":\"" + out.error() + "\"}"));
                std::_Exit(0);
            });
        };
    });
}

struct Bare {
    std::string script;
    bool ready = false;
    kelo::assets::AssetStore assets;
    // When set, the page's files come from here instead of the asset table
    // (path -> bytes, as read from a folder).
    std::map<std::string, std::string> files;
    WebKitWebView* view = nullptr;
};

// A page that draws nothing and only says it is there: a bare web view's
// floor is then the channel's alone (the start page, given none of its
// real answers, would keep drawing and take the processor from it).
inline std::map<std::string, std::string> still_page() {
    return {
        {"/index.html",
         "<!doctype html><meta charset=utf-8><title>floor</title><body><script>window.kelo.invoke('ping')</script>"}};
}

// Every file under `dir`, by its path from `dir` with a leading "/".
inline std::map<std::string, std::string> read_folder(const std::filesystem::path& dir) {
    std::map<std::string, std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        out["/" + std::filesystem::relative(e.path(), dir).generic_string()] = bytes.str();
    }
    return out;
}

inline void bare_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* bare = static_cast<Bare*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    std::optional<std::string> bytes;
    if (bare->files.empty()) {
        bytes = bare->assets.get(path);
    } else if (auto it = bare->files.find(path); it != bare->files.end()) {
        bytes = it->second;
    }
    if (!bytes) {
        GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, e);
        g_error_free(e);
        return;
    }
    auto* heap = new std::string(std::move(*bytes));
    GBytes* gb = g_bytes_new_with_free_func(
        heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gb);
    const char* mime = path.ends_with(".html")  ? "text/html"
                       : path.ends_with(".js")  ? "text/javascript"
                       : path.ends_with(".css") ? "text/css"
                                                : "image/png";
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(gb)), mime);
    g_object_unref(stream);
    g_bytes_unref(gb);
}

// Once the page's first "ping" has come (`message` is its text): prints
// "ready", runs the script and ends with its result.
inline void bare_start_on_ping(Bare& bare, const char* message) {
    if (bare.ready || !message || !std::strstr(message, "\"cmd\":\"ping\"")) return;
    bare.ready = true;
    say("ready");
    if (bare.script.empty()) std::_Exit(0);
    webkit_web_view_call_async_javascript_function(
        bare.view, bare.script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer) {
            GError* err = nullptr;
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
            char* json = v ? jsc_value_to_json(v, 0) : nullptr;
            say(std::string("result ") + (json ? json : "{\"error\":\"script failed\"}"));
            std::_Exit(0);
        },
        nullptr);
}

// Answers every message at once with a fixed answer, as the reply's message
// text: the cheapest way WebKit carries an answer, the one the real host
// uses (the page's promise rejects with it).
inline constexpr const char* kBareAnswer = "{\"ok\":true,\"value\":\"Bridge OK\"}";

inline gboolean bare_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* bare = static_cast<Bare*>(data);
    webkit_script_message_reply_return_error_message(reply, kBareAnswer);
    if (!bare->ready) {
        char* text = jsc_value_to_string(value);
        bare_start_on_ping(*bare, text);
        g_free(text);
    }
    return TRUE;
}

using BareHandler = gboolean (*)(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);

// Shows `bare`'s web view, whose script messages go to `handler` with
// `data`, and runs the main loop.
inline int run_bare_view(Bare& bare, BareHandler handler, gpointer data) {
    // It paints the way the application's window paints on this machine.
    kelo::fw::choose_painting();
    if (!gtk_init_check(nullptr, nullptr)) return 101;
    WebKitWebContext* web = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(web, "kelo", &bare_scheme, &bare, nullptr);
    // As the real host does: module scripts and their chunks load from the scheme.
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web), "kelo");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(web), "kelo");
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    for (std::string_view s : kelo::assets::injected_scripts()) {
        std::string src(s);
        WebKitUserScript* us = webkit_user_script_new(src.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, us);
        webkit_user_script_unref(us);
    }
    g_signal_connect(ucm, "script-message-with-reply-received::kelo", G_CALLBACK(handler), data);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "kelo", nullptr);
    bare.view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", ucm, nullptr));
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), 1280, 800);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(bare.view));
    webkit_web_view_load_uri(bare.view, "kelo://app/index.html");
    gtk_widget_show_all(win);
    gtk_main();
    return 0;
}

inline int run_bare(std::string script, std::map<std::string, std::string> files = {}) {
    static Bare bare;
    bare.script = std::move(script);
    bare.files = std::move(files);
    return run_bare_view(bare, &bare_message, &bare);
}

// ---------------------------------------------------------------- parent

struct ChildRun {
    double ready_ms = -1;               // fork to "ready"
    double result_ms = -1;              // fork to "result"
    std::optional<std::string> result;  // the JSON after "result "
};

// Starts this program again as `--child <mode> <script>` in a fresh data
// folder (XDG_DATA_HOME; `prepare` may lay files down in it first) and reads
// its lines; at most `limit` in all.
inline ChildRun spawn(const char* self, const std::string& mode, const std::string& script,
                      std::chrono::seconds limit = std::chrono::seconds(120),
                      const std::function<void(const std::filesystem::path&)>& prepare = nullptr) {
    ChildRun out;
    std::string data = std::filesystem::temp_directory_path() / ("kelo-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);
    if (prepare) prepare(data);
    int pipefd[2];
    if (::pipe(pipefd) != 0) return out;
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipefd[1], 1);
        ::close(pipefd[0]);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::execl(self, self, "--child", mode.c_str(), script.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    ::close(pipefd[1]);
    std::string buf;
    auto deadline = t0 + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{pipefd[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char chunk[65536];
        ssize_t n = ::read(pipefd[0], chunk, sizeof chunk);
        if (n <= 0) break;
        buf.append(chunk, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = buf.find('\n')) != std::string::npos) {
            std::string line = buf.substr(0, nl);
            buf.erase(0, nl + 1);
            if (line == "ready" && out.ready_ms < 0)
                out.ready_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            else if (line.starts_with("result ")) {
                out.result = line.substr(7);
                out.result_ms =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            }
        }
    }
    ::close(pipefd[0]);
    ::kill(pid, SIGKILL);
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(data);
    return out;
}

// The child side: true when this process is a child (and has run).
inline bool child_main(int argc, char** argv, int& code,
                       std::function<int(const std::string&, const std::string&)> real = nullptr) {
    if (argc < 4 || std::strcmp(argv[1], "--child") != 0) return false;
    std::string mode = argv[2], script = argv[3];
    if (mode == "bare")
        code = run_bare(script);
    else
        code = real ? real(mode, script) : run_real(script);
    return true;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace window_bench
