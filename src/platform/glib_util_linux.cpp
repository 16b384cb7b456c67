#include <cstring>

#include "platform/glib_util.h"

namespace kelo::platform::glib {

bool session_bus_name_reachable(const char* name, std::chrono::milliseconds limit) {
    Deadline deadline(limit);
    Error err;
    Ref<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), err.out()));
    if (!bus) return false;
    const int timeout_ms = static_cast<int>(limit.count());
    auto call = [&](const char* method, GVariant* args, const char* reply_type) {
        Error e;
        return Variant(g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
            G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, timeout_ms, deadline.cancellable(), e.out()));
    };
    if (Variant owned = call("NameHasOwner", g_variant_new("(s)", name), "(b)"); owned) {
        gboolean has = FALSE;
        g_variant_get(owned.get(), "(b)", &has);
        if (has) return true;
    }
    Variant names = call("ListActivatableNames", nullptr, "(as)");
    if (!names) return false;
    GVariantIter* it = nullptr;
    g_variant_get(names.get(), "(as)", &it);
    const gchar* n = nullptr;
    bool found = false;
    while (!found && g_variant_iter_next(it, "&s", &n)) found = std::strcmp(n, name) == 0;
    g_variant_iter_free(it);
    return found;
}

}  // namespace kelo::platform::glib
