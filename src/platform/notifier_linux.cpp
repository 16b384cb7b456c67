// Notifications through libnotify (org.freedesktop.Notifications).
#include <fmt/format.h>
#include <libnotify/notify.h>

#include <chrono>
#include <mutex>

#include "platform/glib_util.h"
#include "platform/notifier.h"

namespace kelo::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kAppName = "Kelo Client";
constexpr auto kNotifierProbeLimit = 5s;

// Texts go over D-Bus: they must be valid UTF-8.
std::string valid_utf8(const std::string& s) {
    return glib::Str(g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()))).str();
}

// Servers with "body-markup" read the body as a small HTML subset; escape it
// so a subject like "<b>x</b> & y" is shown as written.
bool server_reads_markup() {
    glib::StrList caps(notify_get_server_caps());
    for (GList* c = caps.get(); c; c = c->next)
        if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) return true;
    return false;
}

// libnotify keeps process-wide state: one call at a time.
std::mutex& libnotify_mutex() {
    static std::mutex mu;
    return mu;
}

class DesktopNotifier final : public Notifier {
public:
    bool permission_granted() override {
        std::lock_guard lk(libnotify_mutex());
        return ready_locked();
    }

    Result<void> notify(const std::string& title, const std::string& body) override {
        std::lock_guard lk(libnotify_mutex());
        if (!ready_locked())
            return fail("Não há servidor de notificações nesta sessão; a notificação não pôde ser mostrada.");
        std::string text = valid_utf8(body);
        if (server_reads_markup()) text = glib::Str(g_markup_escape_text(text.c_str(), -1)).str();
        std::string summary = valid_utf8(title);
        glib::Ref<NotifyNotification> n(notify_notification_new(summary.c_str(), text.c_str(), nullptr));
        notify_notification_set_app_name(n.get(), kAppName);
        glib::Error err;
        if (!notify_notification_show(n.get(), err.out()))
            return fail(fmt::format("Não foi possível mostrar a notificação: {}", err.message()));
        return {};
    }

private:
    bool ready_locked() {
        if (!glib::session_bus_name_reachable("org.freedesktop.Notifications", kNotifierProbeLimit)) return false;
        // Start afresh each time: libnotify's cached proxy follows a restarted
        // server only while the default main loop runs, and calls may come
        // from any thread.
        if (notify_is_initted()) notify_uninit();
        if (!notify_init(kAppName)) return false;
        return notify_get_server_info(nullptr, nullptr, nullptr, nullptr);
    }
};

}  // namespace

std::shared_ptr<Notifier> make_desktop_notifier() { return std::make_shared<DesktopNotifier>(); }

}  // namespace kelo::platform
