#include "fake_bus_service.h"

#include <cstdlib>
#include <future>

namespace kelo::test {

bool on_private_bus() {
    const char* v = std::getenv("KELO_PRIVATE_BUS");
    return v && std::string(v) == "1";
}

FakeBusService::FakeBusService(std::string bus_name, std::string object_path, std::string introspection_xml,
                               Handler handler)
    : name_(std::move(bus_name)),
      path_(std::move(object_path)),
      xml_(std::move(introspection_xml)),
      handler_(std::move(handler)) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<void> started;
    auto done = started.get_future();
    thread_ = std::thread([this, &started] {
        g_main_context_push_thread_default(context_);
        run();
        started.set_value();
        g_main_loop_run(loop_);
        if (conn_) {
            g_dbus_connection_close_sync(conn_, nullptr, nullptr);
            g_object_unref(conn_);
        }
        g_main_context_pop_thread_default(context_);
    });
    done.wait();
}

FakeBusService::~FakeBusService() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void FakeBusService::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto* s = static_cast<FakeBusService*>(self);
    GVariant* reply = s->handler_(method, params);
    if (reply)
        g_dbus_method_invocation_return_value(invocation, reply);
    else
        g_dbus_method_invocation_return_dbus_error(invocation, "org.kelo.Test.Error", "refused by the test");
}

// Runs on the service thread: a connection of its own (so calls from the
// test's shared connection really cross the bus), the object, the name.
void FakeBusService::run() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return;
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (!conn) return;
    conn_ = conn;  // closed when the loop ends, which drops the name
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml_.c_str(), nullptr);
    if (!node || !node->interfaces || !node->interfaces[0]) return;
    static const GDBusInterfaceVTable vtable = {&FakeBusService::on_call, nullptr, nullptr};
    guint id =
        g_dbus_connection_register_object(conn, path_.c_str(), node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    if (id == 0) return;
    GVariant* r =
        g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", name_.c_str(), 4u /* do not queue */),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!r) return;
    guint32 result = 0;
    g_variant_get(r, "(u)", &result);
    g_variant_unref(r);
    ready_ = result == 1;  // primary owner
}

}  // namespace kelo::test
