#include "app/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "agents/factory.h"
#include "api/job_stream_registry.h"
#include "api/rest_client.h"
#include "app/bridge_entry.h"
#include "app/dispatcher.h"
#include "app/managed_state.h"
#include "assets/config_data.h"
#include "chat/turn.h"
#include "commands/auth.h"
#include "commands/mail_signin.h"
#include "core/log.h"
#include "core/worker_pool.h"
#include "framework/context.h"
#include "framework/dialogs_gtk.h"
#include "framework/painting.h"
#include "platform/credential_store.h"
#include "platform/data_dir.h"
#include "platform/notifier.h"
#include "platform/opener.h"
#include "platform/settings_store.h"
#include "session/dual_state.h"
#include "session/store.h"

namespace kelo::app {
namespace {

// How long the application waits at its end for chat turns to stop once
// they were cancelled (an agent's process group is killed and reaped).
constexpr std::chrono::seconds kTurnsCloseLimit{10};

struct ContextJob {
    std::shared_ptr<fw::AppContext> ctx;
};

void* context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    job->ctx = fw::create_app_context(assets::AssetStore());
    return nullptr;
}

// The application context is built on a thread of its own with an 8 MiB
// stack, and start-up waits for it.
std::shared_ptr<fw::AppContext> build_context() {
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u << 20);
    pthread_t th;
    int rc = pthread_create(&th, &attr, &context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::exit(101);
    }
    pthread_setname_np(th, "app-context");
    pthread_join(th, nullptr);
    if (!job.ctx) {
        std::fputs("o contexto gerado falhou durante a criação\n", stderr);
        std::exit(101);
    }
    return job.ctx;
}

}  // namespace

int run_app(bool automation, CallObserver observe) {
    // Still the only thread: the painting choice changes the environment.
    fw::choose_painting();
    // The REST client comes first, before anything else is built.
    auto rest = std::make_shared<api::RestClient>(api::RestClient::default_base_url());

    auto dir = platform::ensure_data_dir();
    if (!dir) {
        std::fprintf(stderr, "pasta de dados indisponível: %s\n", dir.error().c_str());
        return 101;
    }
    fw::AppServices services;
    services.data_dir = *dir;
    services.credentials = platform::make_secret_service_store();
    services.stores = std::make_shared<platform::SettingsStores>(*dir);
    services.dialogs = fw::make_gtk_dialogs();
    services.opener = platform::make_desktop_opener();
    services.notifier = platform::make_desktop_notifier();

    fw::App app(std::move(services));
    app.manage(rest);
    app.manage(std::make_shared<api::JobStreamRegistry>());
    app.manage(std::make_shared<ClaudeSessionRegistry>());
    auto turns = std::make_shared<chat::ChatTurns>();
    app.manage(turns);
    app.manage(std::make_shared<session::DualState>());
    auto mail_state = std::make_shared<MailState>();
    app.manage(mail_state);
    app.manage(std::make_shared<mail::MailSignInState>(signin::default_microsoft_endpoints(),
                                                       signin::default_google_endpoints()));
    auto cal = std::make_shared<CalState>(calendar::cal_state_config_from_env(),
                                          signin::builtin_google_client(signin::default_google_endpoints()));
    app.manage(cal);
    // What later subsystems stop when the user signs out.
    auto sign_out = std::make_shared<commands::SignOutHooks>();
    sign_out->add([mail = std::weak_ptr<MailState>(mail_state)] {
        if (auto m = mail.lock()) m->watchers.stop_all();
    });
    app.manage(sign_out);

    auto ctx = build_context();
    // The built-in configuration, for the commands that read it (the updater's).
    app.manage(ctx);
    fw::HostOptions opts;
    opts.automation = automation;
    int code = fw::run_host(
        app, ctx,
        [&app, observe = std::move(observe)](fw::Call& call) {
            if (observe) observe(call);
            return dispatch_command(call, app);
        },
        &setup_app, opts);
    // The window is gone: chat turns still waiting for an agent end now, and
    // their agents' processes are killed before the application exits.
    if (!turns->close(kTurnsCloseLimit)) logf("[chat] chat turns were still running when the application exited");
    return code;
}

Result<void> setup_app(fw::App& app, fw::Window* main) {
    agents::register_agent_factory();
    // The user's own Google OAuth client is in use from the first command on.
    if (auto signin = app.try_state<mail::MailSignInState>()) {
        auto cal = app.try_state<CalState>();
        signin::GoogleSignInState* others[] = {cal ? cal->google_sign_in.get() : nullptr};
        commands::apply_google_client(*signin, app, others);
    }
    if (auto r = session::restore_session(app); !r) return r;
    if (main) {
        if (auto r = main->set_icon_png(assets::icon_png_512()); !r) {
            // The window keeps the icon it has.
        }
    }
    return {};
}

int c_main(int argc, char** argv) {
    auto [handled, code] = run_agy_mcp_bridge(argc, argv);
    if (handled) return code;
    bool automation = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0) automation = true;
    try {
        return run_app(automation);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "falha fatal na partida: %s\n", e.what());
        return 101;
    }
}

}  // namespace kelo::app
