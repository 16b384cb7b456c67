#pragma once
// Small RAII helpers for GLib objects used by the Linux implementations.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kelo::platform::glib {

// Owns a GError*; pass `out()` to a GLib call.
class Error {
public:
    Error() = default;
    ~Error() {
        if (e_) g_error_free(e_);
    }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    GError** out() { return &e_; }
    GError* get() const { return e_; }
    explicit operator bool() const { return e_ != nullptr; }
    std::string message() const { return e_ && e_->message ? e_->message : "erro desconhecido"; }
    bool matches(GQuark domain, int code) const { return e_ && g_error_matches(e_, domain, code); }

private:
    GError* e_ = nullptr;
};

// Owns one reference of a GLib value, released with `Free`.
template <class T, void (*Free)(T*)>
class Owned {
public:
    Owned() = default;
    explicit Owned(T* p) : p_(p) {}
    ~Owned() {
        if (p_) Free(p_);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

template <class T>
void unref_object(T* p) {
    g_object_unref(p);
}

template <class T>
using Ref = Owned<T, unref_object<T>>;
using Variant = Owned<GVariant, g_variant_unref>;

// A GCancellable that fires by itself when `limit` passes, for blocking GLib
// calls that have no time limit of their own.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit) : c_(g_cancellable_new()) {
        thread_ = std::thread([this, limit] {
            std::unique_lock lk(mu_);
            if (!cv_.wait_for(lk, limit, [this] { return done_; })) {
                expired_ = true;
                g_cancellable_cancel(c_);
            }
        });
    }
    ~Deadline() {
        {
            std::lock_guard lk(mu_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
        g_object_unref(c_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return c_; }
    bool expired() {
        std::lock_guard lk(mu_);
        return expired_;
    }

private:
    GCancellable* c_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    bool expired_ = false;
    std::thread thread_;
};

// Whether a D-Bus name on the session bus has an owner or can be started on
// demand. Bounded by `limit` per call; false when there is no session bus.
bool session_bus_name_reachable(const char* name, std::chrono::milliseconds limit);

}  // namespace kelo::platform::glib
