// The GTK 3 + WebKitGTK host: the window "main", the kelo:// asset scheme,
// the command channel (a script message handler with replies), event
// delivery, navigation rules and automation for WebDriver.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/log.h"
#include "assets/config_data.h"
#include "json/compact_parse.h"
#include "framework/plugins.h"
#include "framework/window.h"
#include "platform/opener.h"

namespace kelo::fw {
namespace {

// Owns one GObject reference.
template <class T>
struct GRef {
    T* p = nullptr;
    GRef() = default;
    explicit GRef(T* x) : p(x) {}
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    ~GRef() {
        if (p) g_object_unref(p);
    }
    T* get() const { return p; }
};

// Runs fn on the main thread (at once when already there).
void on_main(std::function<void()> fn) {
    auto* box = new std::function<void()>(std::move(fn));
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            auto* f = static_cast<std::function<void()>*>(data);
            (*f)();
            delete f;
            return G_SOURCE_REMOVE;
        },
        box);
}

class GtkHost;

class HostWindow final : public Window {
public:
    explicit HostWindow(std::string label) : label_(std::move(label)) {}
    const std::string& label() const override { return label_; }
    Result<void> set_icon_png(std::string_view png) override {
        GRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
        if (!loader.get()) return fail("sem decodificador de PNG");
        GError* err = nullptr;
        bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), &err) &&
                  gdk_pixbuf_loader_close(loader.get(), &err);
        if (!ok) {
            std::string msg = err ? err->message : "PNG inválido";
            if (err) g_error_free(err);
            return fail(msg);
        }
        GdkPixbuf* pix = gdk_pixbuf_loader_get_pixbuf(loader.get());
        if (!pix || !window) return fail("ícone indisponível");
        gtk_window_set_icon(GTK_WINDOW(window), pix);
        return {};
    }
    ::GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;

private:
    std::string label_;
};

// Delivers events to the page of the window from any thread.
class ViewEventSink final : public EventSink {
public:
    explicit ViewEventSink(std::shared_ptr<std::atomic<WebKitWebView*>> view) : view_(std::move(view)) {}
    void deliver(const std::string& event, const std::string& payload_json) override {
        std::string script = "window.__kelo_dispatch && window.__kelo_dispatch(" + nlohmann::json(event).dump() + "," +
                             payload_json + ");";
        on_main([view = view_, script = std::move(script)] {
            WebKitWebView* v = view->load();
            if (!v) return;
            webkit_web_view_evaluate_javascript(v, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        });
    }

private:
    std::shared_ptr<std::atomic<WebKitWebView*>> view_;
};

class GtkHost {
public:
    GtkHost(App& app, std::shared_ptr<const AppContext> ctx, InvokeHandler handler, HostOptions opts)
        : app_(app), ctx_(std::move(ctx)), channel_(app, ctx_, std::move(handler)), opts_(opts),
          view_ptr_(std::make_shared<std::atomic<WebKitWebView*>>(nullptr)) {}

    Channel& channel() { return channel_; }

    int run(SetupHook setup) {
        build_window();
        app_.set_event_sink(std::make_shared<ViewEventSink>(view_ptr_));
        if (setup) {
            auto r = setup(app_, &window_);
            if (!r) {
                std::fprintf(stderr, "erro no set-up da aplicação: %s\n", r.error().c_str());
                std::fflush(stderr);
                return 101;
            }
        }
        std::string start = std::string(kAppOrigin) + "/" + ctx_->window.url;
        webkit_web_view_load_uri(window_.view, start.c_str());
        gtk_widget_show_all(window_.window);
        gtk_main();
        app_.set_event_sink(nullptr);
        view_ptr_->store(nullptr);
        return exit_code_;
    }

    void quit(int code) {
        exit_code_ = code;
        gtk_main_quit();
    }

private:
    void build_window() {
        const WindowConfig& w = ctx_->window;
        web_context_ = webkit_web_context_new();
        webkit_web_context_register_uri_scheme(web_context_, "kelo", &GtkHost::on_scheme, this, nullptr);
        WebKitSecurityManager* sm = webkit_web_context_get_security_manager(web_context_);
        webkit_security_manager_register_uri_scheme_as_secure(sm, "kelo");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "kelo");
        if (opts_.automation) {
            webkit_web_context_set_automation_allowed(web_context_, TRUE);
            g_signal_connect(web_context_, "automation-started", G_CALLBACK(&GtkHost::on_automation_started), this);
        }

        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        for (std::string_view script : assets::injected_scripts()) {
            std::string src(script);
            WebKitUserScript* s = webkit_user_script_new(src.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(ucm, s);
            webkit_user_script_unref(s);
        }
        g_signal_connect(ucm, "script-message-with-reply-received::kelo", G_CALLBACK(&GtkHost::on_message), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "kelo", nullptr);

        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                  "user-content-manager", ucm, "settings", settings,
                                                  "is-controlled-by-automation", opts_.automation ? TRUE : FALSE,
                                                  nullptr));
        g_object_unref(ucm);
        g_object_unref(settings);
        g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkHost::on_decide_policy), this);
        g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                               WebKitHitTestResult*, gpointer) -> gboolean {
                             return FALSE;
                         }),
                         nullptr);

        ::GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(win), w.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(win), static_cast<int>(w.width), static_cast<int>(w.height));
        GdkGeometry geo{};
        geo.min_width = static_cast<int>(w.min_width);
        geo.min_height = static_cast<int>(w.min_height);
        if (geo.min_width > 0 || geo.min_height > 0)
            gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geo, GDK_HINT_MIN_SIZE);
        gtk_window_set_resizable(GTK_WINDOW(win), w.resizable);
        if (w.center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
        gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
        if (!w.drag_drop_enabled) gtk_drag_dest_unset(GTK_WIDGET(view));
        g_signal_connect(win, "destroy", G_CALLBACK(+[](::GtkWidget*, gpointer self) {
                             static_cast<GtkHost*>(self)->on_destroyed();
                         }),
                         this);
        window_.window = win;
        window_.view = view;
        view_ptr_->store(view);
    }

    void on_destroyed() {
        view_ptr_->store(nullptr);
        window_.view = nullptr;
        window_.window = nullptr;
        gtk_main_quit();
    }

    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self) {
        return static_cast<GtkHost*>(self)->window_.view;
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
        auto* host = static_cast<GtkHost*>(self);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, host->ctx_->product_name.c_str());
        webkit_application_info_set_version(info, host->ctx_->version.major, host->ctx_->version.minor,
                                            host->ctx_->version.patch);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkHost::on_create_web_view), self);
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
        auto* host = static_cast<GtkHost*>(self);
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        bool external = false;
        if (uri && navigation_allowed(uri, external) && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        webkit_policy_decision_ignore(decision);
        if (uri && external && webkit_navigation_action_is_user_gesture(action) &&
            host->ctx_->access.opener_allows(uri) && host->app_.opener()) {
            if (auto r = host->app_.opener()->open_url(uri); !r) logf("[opener] {}", r.error());
        }
        return TRUE;
    }

    static void on_scheme(WebKitURISchemeRequest* request, gpointer self) {
        auto* host = static_cast<GtkHost*>(self);
        std::string uri = webkit_uri_scheme_request_get_uri(request);
        std::string path = webkit_uri_scheme_request_get_path(request);
        bool external = false;
        if (!navigation_allowed(uri, external)) {
            GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "origem não permitida");
            webkit_uri_scheme_request_finish_error(request, e);
            g_error_free(e);
            return;
        }
        if (path.empty() || path == "/") path = "/" + host->ctx_->window.url;
        auto bytes = host->ctx_->assets.get(path);
        if (!bytes) {
            GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "não encontrado: %s", path.c_str());
            webkit_uri_scheme_request_finish_error(request, e);
            g_error_free(e);
            return;
        }
        auto* heap = new std::string(std::move(*bytes));
        GBytes* gb = g_bytes_new_with_free_func(heap->data(), heap->size(),
                                                [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(gb);
        WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gb)));
        std::string mime = mime_type_for(path);
        webkit_uri_scheme_response_set_content_type(resp, mime.c_str());
        webkit_uri_scheme_response_set_status(resp, 200, "OK");
        SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        std::string csp = page_csp(*host->ctx_, path);
        soup_message_headers_append(h, "Content-Security-Policy", csp.c_str());
        soup_message_headers_append(h, "Content-Type", mime.c_str());
        soup_message_headers_append(h, "X-Content-Type-Options", "nosniff");
        webkit_uri_scheme_response_set_http_headers(resp, h);  // takes ownership
        webkit_uri_scheme_request_finish_with_response(request, resp);
        g_object_unref(resp);
        g_object_unref(stream);
        g_bytes_unref(gb);
    }

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self) {
        auto* host = static_cast<GtkHost*>(self);
        webkit_script_message_reply_ref(reply);
        JSCContext* jsctx = jsc_value_get_context(value);
        g_object_ref(jsctx);
        auto finish = [reply, jsctx](const std::string& answer_json) {
            JSCValue* v = jsc_value_new_from_json(jsctx, answer_json.c_str());
            webkit_script_message_reply_return_value(reply, v);
            g_object_unref(v);
            webkit_script_message_reply_unref(reply);
            g_object_unref(jsctx);
        };
        auto answer = [finish](Result<std::string> r) {
            std::string text;
            if (r) text = "{\"ok\":true,\"value\":" + *r + "}";
            else text = "{\"ok\":false,\"error\":" + nlohmann::json(r.error()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
            on_main([finish, text = std::move(text)] { finish(text); });
        };

        Call call;
        const char* page = host->window_.view ? webkit_web_view_get_uri(host->window_.view) : nullptr;
        bool ext = false;
        call.caller.window = host->window_.label();
        call.caller.webview = host->window_.label();
        call.caller.local = page && navigation_allowed(page, ext);
        call.window = &host->window_;
        call.reply = answer;
        char* text = jsc_value_to_json(value, 0);
        auto parsed = json::parse_compact(text ? std::string_view(text) : std::string_view("null"));
        g_free(text);
        if (!parsed || !parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string()) {
            answer(fail("mensagem inválida no canal de comandos"));
            return TRUE;
        }
        auto& msg = *parsed;
        call.name = msg["cmd"].get<std::string>();
        call.args = msg.contains("args") ? std::move(msg["args"]) : nlohmann::json::object();
        host->channel_.handle(std::move(call));
        return TRUE;
    }

    App& app_;
    std::shared_ptr<const AppContext> ctx_;
    Channel channel_;
    HostOptions opts_;
    WebKitWebContext* web_context_ = nullptr;
    HostWindow window_{"main"};
    std::shared_ptr<std::atomic<WebKitWebView*>> view_ptr_;
    int exit_code_ = 0;
};

}  // namespace

int run_host(App& app, std::shared_ptr<const AppContext> ctx, InvokeHandler handler, SetupHook setup,
             HostOptions opts) {
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "não foi possível abrir a tela (display)\n");
        return 101;
    }
    GtkHost host(app, std::move(ctx), std::move(handler), opts);
    PluginHooks hooks;
    hooks.exit = [&host](int code) { on_main([&host, code] { host.quit(code); }); };
    hooks.restart = [&host] {
        on_main([&host] {
            char exe[4096];
            ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
            if (n > 0) {
                exe[n] = 0;
                gchar* argv[] = {exe, nullptr};
                g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr);
            }
            host.quit(0);
        });
    };
    hooks.framework_version = "kelo-host 1.0 (WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
                              std::to_string(webkit_get_minor_version()) + "." +
                              std::to_string(webkit_get_micro_version()) + ")";
    register_plugins(host.channel(), hooks);
    return host.run(std::move(setup));
}

}  // namespace kelo::fw
