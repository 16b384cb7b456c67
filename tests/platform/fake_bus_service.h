#pragma once
// A D-Bus service for tests, on the session bus of the test (a private bus
// started by with_keyring.sh): it owns a well-known name, serves one object
// from its introspection XML on a thread of its own and answers each method
// call through a handler.
#include <gio/gio.h>

#include <functional>
#include <string>
#include <thread>

namespace kelo::test {

class FakeBusService {
public:
    // Returns the reply tuple (a floating GVariant is fine), or nullptr to
    // answer with an error.
    using Handler = std::function<GVariant*(const std::string& method, GVariant* params)>;

    FakeBusService(std::string bus_name, std::string object_path, std::string introspection_xml, Handler handler);
    ~FakeBusService();
    FakeBusService(const FakeBusService&) = delete;
    FakeBusService& operator=(const FakeBusService&) = delete;

    // Whether the name was acquired and the object is served.
    bool ready() const { return ready_; }

private:
    void run();
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self);

    std::string name_, path_, xml_;
    Handler handler_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* conn_ = nullptr;
    bool ready_ = false;
    std::thread thread_;
};

// Whether the test runs on the private bus of with_keyring.sh.
bool on_private_bus();

}  // namespace kelo::test

#define REQUIRE_PRIVATE_BUS()                                                                                 \
    if (!::kelo::test::on_private_bus())                                                                      \
    GTEST_SKIP() << "needs a private session bus: run tests/platform/with_keyring.sh <test_platform> (ctest " \
                    "-R platform_session_bus)"
