#pragma once
// Small RAII helpers for GLib objects used by the Linux implementations.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace kelo::platform::glib {

// Owns a GError*; pass `out()` to a GLib call.
class Error {
public:
    Error() = default;
    explicit Error(GError* e) : e_(e) {}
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

// Owns one reference of a GLib value, released with `Free`. Movable, so a
// function can hand its reference on; `release()` gives it up to a callee
// that takes ownership.
template <class T, auto Free>
class Owned {
public:
    Owned() = default;
    explicit Owned(T* p) : p_(p) {}
    ~Owned() { reset(); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& o) noexcept : p_(o.release()) {}
    Owned& operator=(Owned&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = o.release();
        }
        return *this;
    }
    T* get() const { return p_; }
    T* release() { return std::exchange(p_, nullptr); }
    void reset(T* p = nullptr) {
        if (p_) Free(p_);
        p_ = p;
    }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

template <class T>
void unref_object(T* p) {
    g_object_unref(p);
}

// A GObject reference; `Ref<T>::take_new(p)` adds one to a borrowed pointer.
template <class T>
class Ref : public Owned<T, unref_object<T>> {
public:
    using Owned<T, unref_object<T>>::Owned;
    static Ref take_new(T* borrowed) { return Ref(borrowed ? static_cast<T*>(g_object_ref(borrowed)) : nullptr); }
};

using Variant = Owned<GVariant, g_variant_unref>;
using Bytes = Owned<GBytes, g_bytes_unref>;

// A string GLib allocated, released with g_free.
class Str : public Owned<gchar, g_free> {
public:
    using Owned<gchar, g_free>::Owned;
    // The text, or `fallback` when there is none.
    std::string str(std::string_view fallback = {}) const { return get() ? std::string(get()) : std::string(fallback); }
};

// Releases a list of g_free'd strings (or other data) with the list.
class StrList {
public:
    explicit StrList(GList* l) : l_(l) {}
    ~StrList() { g_list_free_full(l_, g_free); }
    StrList(const StrList&) = delete;
    StrList& operator=(const StrList&) = delete;
    GList* get() const { return l_; }

private:
    GList* l_;
};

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
