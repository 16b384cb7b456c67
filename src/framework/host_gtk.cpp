// The GTK 3 + WebKitGTK host: the window "main", the kelo:// asset scheme,
// the command channel (a script message handler with replies), event
// delivery, navigation rules and automation for WebDriver.
#include <unistd.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>

#include "assets/config_data.h"
#include "core/log.h"
#include "framework/byte_transfers.h"
#include "framework/event_steps.h"
#include "framework/page_message.h"
#include "framework/painting.h"
#include "framework/plugins.h"
#include "framework/window.h"
#include "platform/glib_util.h"
#include "platform/memory_release.h"
#include "platform/opener.h"

namespace kelo::fw {
namespace {

namespace glib = platform::glib;
using MessageReply = glib::Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// Turns off one of WebKit's features by its name; one this WebKit lacks is
// left alone.
void turn_off_feature(WebKitSettings* settings, std::string_view name) {
    glib::Owned<WebKitFeatureList, webkit_feature_list_unref> all(webkit_settings_get_all_features());
    for (gsize i = 0; i < webkit_feature_list_get_length(all.get()); ++i) {
        WebKitFeature* f = webkit_feature_list_get(all.get(), i);
        if (name == webkit_feature_get_identifier(f)) webkit_settings_set_feature_enabled(settings, f, FALSE);
    }
}

// Runs fn on the main thread: at once when called there while the main loop
// runs, else from the main loop. Never on the calling thread otherwise
// (g_main_context_invoke would run it on any thread that can take the main
// context, as a worker can once the main loop has ended).
void on_main(std::function<void()> fn) {
    if (g_main_context_is_owner(g_main_context_default())) return fn();
    auto* box = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* f = static_cast<std::function<void()>*>(data);
            (*f)();
            delete f;
            return G_SOURCE_REMOVE;
        },
        box, nullptr);
}

// The page in the window's view, for work that finishes after it began: an
// answer, an event, a script's result. `page` counts the pages the view has
// shown: it goes up when a new document commits (a navigation, a reload)
// and when the page's web process ends; `view` is cleared when the window
// closes. Work that began on another page is dropped: that page and what
// belonged to it are gone.
class PageLife {
public:
    std::uint64_t page() const { return page_.load(); }
    // The view while it still shows `page`, else null.
    WebKitWebView* view_showing(std::uint64_t page) const {
        WebKitWebView* v = view_.load();
        return v && page_.load() == page ? v : nullptr;
    }
    void set_view(WebKitWebView* v) { view_.store(v); }
    void next_page() { page_.fetch_add(1); }
    // One line in the log for each answer or result that came for a page
    // that is gone.
    void note_dropped(std::uint64_t page, const char* what) const {
        logf("[window] {} for a page that is gone dropped (page {}, now {})", what, page, page_.load());
    }

private:
    std::atomic<WebKitWebView*> view_{nullptr};
    std::atomic<std::uint64_t> page_{1};
};

class GtkHost;

class HostWindow final : public Window {
public:
    explicit HostWindow(std::string label) : label_(std::move(label)) {}
    const std::string& label() const override { return label_; }
    Result<void> set_icon_png(std::string_view png) override {
        glib::Ref<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
        if (!loader) return fail("sem decodificador de PNG");
        glib::Error err;
        bool ok =
            gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), err.out()) &&
            gdk_pixbuf_loader_close(loader.get(), err ? nullptr : err.out());
        if (!ok) return fail(err ? err.message() : std::string("PNG inválido"));
        GdkPixbuf* pix = gdk_pixbuf_loader_get_pixbuf(loader.get());
        if (!pix || !window) return fail("ícone indisponível");
        gtk_window_set_icon(GTK_WINDOW(window), pix);
        return {};
    }
    // The result is read at once, in the callback, from the value WebKit has
    // just made; a result that comes after its page is gone is not read.
    void run_script(const std::string& body, std::function<void(Result<std::string>)> done) override {
        struct Pending {
            std::function<void(Result<std::string>)> done;
            std::shared_ptr<PageLife> life;
            std::uint64_t page;
        };
        if (!view) return done(fail("janela sem web view"));
        webkit_web_view_call_async_javascript_function(
            view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* res, gpointer data) {
                std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                glib::Error err;
                glib::Ref<JSCValue> v(
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, err.out()));
                if (!p->life->view_showing(p->page)) {
                    p->life->note_dropped(p->page, "a script's result");
                    return p->done(fail("a página mudou antes do fim do script"));
                }
                if (!v) return p->done(fail(err.message()));
                glib::Str text(jsc_value_to_json(v.get(), 0));
                p->done(text ? std::string(text.get()) : std::string("null"));
            },
            new Pending{std::move(done), life, life->page()});
    }
    ::GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::shared_ptr<PageLife> life = std::make_shared<PageLife>();

private:
    std::string label_;
};

// Delivers events to the page of the window from any thread: to the page
// shown when the event was emitted, and to no later one. Each event's steps
// (framework/event_steps.h) are made on the emitting thread and taken in
// order on the main thread: a script is sent at once, a piece of a long
// text once the page has taken the piece before it.
class ViewEventSink final : public EventSink, public std::enable_shared_from_this<ViewEventSink> {
public:
    explicit ViewEventSink(std::shared_ptr<PageLife> life) : life_(std::move(life)) {}
    void deliver(const std::string& event, const std::string& payload_json) override {
        const std::uint64_t number = next_.fetch_add(1);
        auto steps = event_steps(event, payload_json, number);
        on_main([self = shared_from_this(), page = life_->page(), number, steps = std::move(steps)]() mutable {
            for (auto& step : steps) self->queue_.push_back({page, number, std::move(step)});
            self->pump();
        });
    }

private:
    struct Queued {
        std::uint64_t page;
        std::uint64_t number;
        EventStep step;
    };

    // On the main thread: sends what is queued, up to a piece.
    void pump() {
        while (!waiting_ && !queue_.empty()) {
            Queued q = std::move(queue_.front());
            queue_.pop_front();
            WebKitWebView* v = life_->view_showing(q.page);
            if (!v) continue;  // the page that listened is gone
            const std::string& text = q.step.text;
            if (q.step.kind == EventStep::Kind::Script) {
                webkit_web_view_evaluate_javascript(v, text.c_str(), static_cast<gssize>(text.size()), nullptr, nullptr,
                                                    nullptr, nullptr, nullptr);
                // The memory of a long text sent in pieces goes back once
                // its event has gone.
                platform::release_free_memory_after(std::exchange(pieces_sent_, 0));
                continue;
            }
            pieces_sent_ += text.size();
            waiting_ = true;
            webkit_web_view_evaluate_javascript(
                v, text.c_str(), static_cast<gssize>(text.size()), nullptr, nullptr, nullptr,
                [](GObject* source, GAsyncResult* res, gpointer data) {
                    std::unique_ptr<std::shared_ptr<ViewEventSink>> self(
                        static_cast<std::shared_ptr<ViewEventSink>*>(data));
                    glib::Error err;
                    glib::Ref<JSCValue> ignored(
                        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, err.out()));
                    (*self)->waiting_ = false;
                    (*self)->pump();
                },
                new std::shared_ptr<ViewEventSink>(shared_from_this()));
        }
    }

    std::shared_ptr<PageLife> life_;
    std::atomic<std::uint64_t> next_{1};
    // Main thread only.
    std::deque<Queued> queue_;
    bool waiting_ = false;
    std::size_t pieces_sent_ = 0;
};

// Hands an answer to the reply of its message, as the reply's message text:
// WebKit carries that text to the page's promise as it is, and the injected
// script reads the answer from it. No JavaScriptCore value is made here: a
// reply's value has to belong to WebKit's current shared context, which
// WebKit drops after 10 s without use and makes anew, so a value made in
// the context its message came in was, after such a pause, read by WebKit
// in a context of another virtual machine. An answer whose page is gone is
// dropped. Once WebKit has its copy of a large answer, the memory that
// writing it took is handed back.
void answer_reply(PageLife& life, WebKitScriptMessageReply* reply, std::uint64_t page, std::string answer) {
    if (!life.view_showing(page)) {
        life.note_dropped(page, "an answer");
        webkit_script_message_reply_return_error_message(reply, "página encerrada");
    } else {
        webkit_script_message_reply_return_error_message(reply, answer.c_str());
    }
    const std::size_t size = answer.size();
    std::string().swap(answer);
    platform::release_free_memory_after(size);
}

class GtkHost {
public:
    GtkHost(App& app, std::shared_ptr<const AppContext> ctx, InvokeHandler handler, HostOptions opts)
        : app_(app),
          ctx_(std::move(ctx)),
          channel_(app, ctx_, std::move(handler)),
          opts_(opts),
          transfers_(std::make_shared<ByteTransfers>()) {}

    Channel& channel() { return channel_; }

    int run(SetupHook setup) {
        build_window();
        app_.set_event_sink(std::make_shared<ViewEventSink>(window_.life));
        if (setup) {
            auto r = setup(app_, &window_);
            if (!r) {
                std::fprintf(stderr, "erro no set-up da aplicação: %s\n", r.error().c_str());
                std::fflush(stderr);
                return 101;
            }
        }
        webkit_web_view_load_uri(window_.view, start_uri().c_str());
        gtk_widget_show_all(window_.window);
        gtk_main();
        app_.set_event_sink(nullptr);
        window_.life->set_view(nullptr);
        return exit_code_;
    }

    void quit(int code) {
        exit_code_ = code;
        gtk_main_quit();
    }

private:
    std::string start_uri() const { return std::string(kAppOrigin) + "/" + ctx_->window.url; }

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

        glib::Ref<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
        for (std::string_view script : assets::injected_scripts()) {
            std::string src(script);
            glib::Owned<WebKitUserScript, webkit_user_script_unref> s(
                webkit_user_script_new(src.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
            webkit_user_content_manager_add_script(ucm.get(), s.get());
        }
        g_signal_connect(ucm.get(), "script-message-with-reply-received::kelo", G_CALLBACK(&GtkHost::on_message), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm.get(), "kelo", nullptr);

        glib::Ref<WebKitSettings> settings(webkit_settings_new());
        webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
        // Scroll areas paint with the page where the compositor has no GPU
        // (see framework/painting.h).
        if (!has_gpu()) turn_off_feature(settings.get(), "AsyncOverflowScrolling");

        auto* view = WEBKIT_WEB_VIEW(g_object_new(
            WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", ucm.get(), "settings",
            settings.get(), "is-controlled-by-automation", opts_.automation ? TRUE : FALSE, nullptr));
        g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkHost::on_decide_policy), this);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkHost::on_web_process_terminated), this);
        g_signal_connect(view, "load-changed", G_CALLBACK(&GtkHost::on_load_changed), this);
        g_signal_connect(view, "close", G_CALLBACK(&GtkHost::on_page_closed), this);
        g_signal_connect(view, "script-dialog", G_CALLBACK(&GtkHost::on_script_dialog), this);
        g_signal_connect(view, "context-menu",
                         G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                        gpointer) -> gboolean { return FALSE; }),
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
        g_signal_connect(win, "delete-event", G_CALLBACK(&GtkHost::on_delete_event), this);
        g_signal_connect(win, "destroy",
                         G_CALLBACK(+[](::GtkWidget*, gpointer self) { static_cast<GtkHost*>(self)->on_destroyed(); }),
                         this);
        window_.window = win;
        window_.view = view;
        window_.life->set_view(view);
    }

    // Closing the window asks the page first: WebKit runs its
    // "beforeunload", and a page that holds unsent text has the user asked
    // (on_script_dialog): keep writing, keep the text for the next start
    // and close, or discard it and close. Once the page agrees
    // (on_page_closed) it is told which (its keloLeave(), "keep" unless the
    // user chose to discard), so that it writes what it keeps, and the
    // window goes when it has answered. A page whose process does not
    // answer, or that gives no answer within kCloseAnswerLimit without
    // asking, is closed anyway.
    static constexpr guint kCloseAnswerLimit = 3;
    static constexpr int kKeepAndClose = 1;

    static gboolean on_delete_event(::GtkWidget*, GdkEvent*, gpointer self) {
        auto* host = static_cast<GtkHost*>(self);
        WebKitWebView* view = host->window_.view;
        if (!view || !webkit_web_view_get_is_web_process_responsive(view)) return FALSE;
        if (host->close_limit_ == 0)
            host->close_limit_ = g_timeout_add_seconds(
                kCloseAnswerLimit,
                +[](gpointer self) -> gboolean {
                    auto* host = static_cast<GtkHost*>(self);
                    host->close_limit_ = 0;
                    if (!host->asking_close_) host->close_now();
                    return G_SOURCE_REMOVE;
                },
                host);
        host->closing_ = true;
        webkit_web_view_try_close(view);
        return TRUE;
    }

    static void on_page_closed(WebKitWebView*, gpointer self) {
        auto* host = static_cast<GtkHost*>(self);
        // Only a close the window asked for ends it (WebDriver's closes
        // come here too).
        if (host->closing_) host->leave_page();
    }

    void leave_page() {
        if (leaving_) return;
        leaving_ = true;
        if (close_limit_ == 0)
            close_limit_ = g_timeout_add_seconds(
                kCloseAnswerLimit,
                +[](gpointer self) -> gboolean {
                    auto* host = static_cast<GtkHost*>(self);
                    host->close_limit_ = 0;
                    host->close_now();
                    return G_SOURCE_REMOVE;
                },
                this);
        const std::string choice = discard_ ? "discard" : "keep";
        window_.run_script("return window.keloLeave ? await window.keloLeave(\"" + choice + "\") : null;",
                           [this](Result<std::string>) { close_now(); });
    }

    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
        if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
        auto* host = static_cast<GtkHost*>(self);
        host->asking_close_ = true;
        if (host->close_limit_ != 0) {
            g_source_remove(host->close_limit_);
            host->close_limit_ = 0;
        }
        ::GtkWidget* ask =
            gtk_message_dialog_new(GTK_WINDOW(host->window_.window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                   GTK_BUTTONS_NONE, "%s", "Há uma mensagem sendo escrita que ainda não foi enviada.");
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(ask), "%s",
                                                 "Guarde-a para continuar na próxima vez que abrir o aplicativo, "
                                                 "ou descarte o texto escrito.");
        gtk_dialog_add_buttons(GTK_DIALOG(ask), "Continuar escrevendo", GTK_RESPONSE_CANCEL, "Guardar e fechar",
                               kKeepAndClose, "Fechar e descartar", GTK_RESPONSE_ACCEPT, nullptr);
        gtk_dialog_set_default_response(GTK_DIALOG(ask), GTK_RESPONSE_CANCEL);
        const int answer = gtk_dialog_run(GTK_DIALOG(ask));
        const bool leave = answer == kKeepAndClose || answer == GTK_RESPONSE_ACCEPT;
        gtk_widget_destroy(ask);
        host->asking_close_ = false;
        host->discard_ = answer == GTK_RESPONSE_ACCEPT;
        if (!leave) host->closing_ = false;
        webkit_script_dialog_confirm_set_confirmed(dialog, leave);
        return TRUE;
    }

    void close_now() {
        if (close_limit_ != 0) {
            g_source_remove(close_limit_);
            close_limit_ = 0;
        }
        if (window_.window) gtk_widget_destroy(window_.window);
    }

    void on_destroyed() {
        if (close_limit_ != 0) {
            g_source_remove(close_limit_);
            close_limit_ = 0;
        }
        window_.life->set_view(nullptr);
        window_.view = nullptr;
        window_.window = nullptr;
        gtk_main_quit();
    }

    // A page that starts loading has none of the old page's transfers; once
    // its document commits, the old page is gone.
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        auto* host = static_cast<GtkHost*>(self);
        if (event == WEBKIT_LOAD_STARTED) host->transfers_->clear();
        if (event == WEBKIT_LOAD_COMMITTED) host->window_.life->next_page();
    }

    // The page's process ended (it crashed, or ran out of memory): load the
    // start page again in a new one rather than leave the window blank.
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                          gpointer self) {
        auto* host = static_cast<GtkHost*>(self);
        host->window_.life->next_page();
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
        logf("[window] the page's process ended ({}); loading the start page again",
             reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash");
        host->transfers_->clear();
        webkit_web_view_load_uri(view, host->start_uri().c_str());
    }

    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self) {
        return static_cast<GtkHost*>(self)->window_.view;
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
        auto* host = static_cast<GtkHost*>(self);
        glib::Owned<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
        webkit_application_info_set_name(info.get(), host->ctx_->product_name.c_str());
        webkit_application_info_set_version(info.get(), host->ctx_->version.major, host->ctx_->version.minor,
                                            host->ctx_->version.patch);
        webkit_automation_session_set_application_info(session, info.get());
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
            glib::Error e(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "origem não permitida"));
            webkit_uri_scheme_request_finish_error(request, e.get());
            return;
        }
        if (path.empty() || path == "/") path = "/" + host->ctx_->window.url;
        auto bytes = host->ctx_->assets.get(path);
        if (!bytes) {
            glib::Error e(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "não encontrado: %s", path.c_str()));
            webkit_uri_scheme_request_finish_error(request, e.get());
            return;
        }
        auto* heap = new std::string(std::move(*bytes));
        glib::Bytes gb(g_bytes_new_with_free_func(
            heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap));
        glib::Ref<GInputStream> stream(g_memory_input_stream_new_from_bytes(gb.get()));
        glib::Ref<WebKitURISchemeResponse> resp(
            webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(gb.get()))));
        std::string mime = mime_type_for(path);
        webkit_uri_scheme_response_set_content_type(resp.get(), mime.c_str());
        webkit_uri_scheme_response_set_status(resp.get(), 200, "OK");
        SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        std::string csp = page_csp(*host->ctx_, path);
        soup_message_headers_append(h, "Content-Security-Policy", csp.c_str());
        soup_message_headers_append(h, "Content-Type", mime.c_str());
        soup_message_headers_append(h, "X-Content-Type-Options", "nosniff");
        webkit_uri_scheme_response_set_http_headers(resp.get(), h);  // takes ownership
        webkit_uri_scheme_request_finish_with_response(request, resp.get());
    }

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self) {
        auto* host = static_cast<GtkHost*>(self);
        // The reply lives until the answer is delivered and is released on
        // the main thread, whichever thread answers. Nothing else of the
        // message is kept: `value` is read below and left.
        struct Held {
            MessageReply reply;
            std::uint64_t page;
        };
        std::shared_ptr<Held> held(
            new Held{MessageReply(webkit_script_message_reply_ref(reply)), host->window_.life->page()},
            [](Held* h) { on_main([h] { delete h; }); });
        auto send = [held, life = host->window_.life](std::string answer_json) {
            on_main([held, life, answer_json = std::move(answer_json)]() mutable {
                answer_reply(*life, held->reply.get(), held->page, std::move(answer_json));
            });
        };

        Call call;
        const char* page = host->window_.view ? webkit_web_view_get_uri(host->window_.view) : nullptr;
        bool ext = false;
        call.caller.window = host->window_.label();
        call.caller.webview = host->window_.label();
        call.caller.local = page && navigation_allowed(page, ext);
        call.window = &host->window_;
        // The injected script sends JSON text; a page that posts a value
        // directly is read through its JSON form.
        glib::Str text(jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0));
        handle_page_message(host->channel_, host->transfers_, text ? std::string(text.get()) : std::string("null"),
                            std::move(call), std::move(send), on_main);
        return TRUE;
    }

    App& app_;
    std::shared_ptr<const AppContext> ctx_;
    Channel channel_;
    HostOptions opts_;
    WebKitWebContext* web_context_ = nullptr;
    HostWindow window_{"main"};
    std::shared_ptr<ByteTransfers> transfers_;
    int exit_code_ = 0;
    // The window's close in progress: asked of the page, the user being
    // asked, and the limit on the page's answer.
    bool closing_ = false;
    // The page was asked to leave; the user chose to discard its text.
    bool leaving_ = false;
    bool discard_ = false;
    bool asking_close_ = false;
    guint close_limit_ = 0;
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
