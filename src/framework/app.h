#pragma once
// The application handle: what commands and subsystems get from the host.
// It holds the managed state objects by type, emits events to the page from
// any thread, and gives access to the services behind the plugins (settings
// stores, credential store, opener, notifications, dialogs). It knows nothing
// of GTK: the window attaches itself as the event sink, and tests run an App
// without any display.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "core/result.h"
#include "framework/path_set.h"

namespace kelo::platform {
class CredentialStore;
class SettingsStores;
class Opener;
class Notifier;
}  // namespace kelo::platform

namespace kelo::fw {

// Receives emitted events; implemented by the window (and by test fakes).
class EventSink {
public:
    virtual ~EventSink() = default;
    // Called from any thread; payload is compact JSON text.
    virtual void deliver(const std::string& event, const std::string& payload_json) = 0;
};

// Event names may hold only ASCII letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view name);

class Dialogs;  // framework/dialogs.h

struct AppServices {
    std::filesystem::path data_dir;  // $XDG_DATA_HOME/com.kelo.client
    std::shared_ptr<platform::CredentialStore> credentials;
    std::shared_ptr<platform::SettingsStores> stores;
    std::shared_ptr<Dialogs> dialogs;  // may be null (tests without dialogs)
    std::shared_ptr<platform::Opener> opener;
    std::shared_ptr<platform::Notifier> notifier;
};

class App {
public:
    explicit App(AppServices services);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Managed state: exactly one object per type, registered at start-up.
    template <class T>
    void manage(std::shared_ptr<T> obj) {
        std::lock_guard lk(state_mu_);
        state_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(obj)));
    }
    template <class T>
    std::shared_ptr<T> try_state() const {
        std::lock_guard lk(state_mu_);
        auto it = state_.find(std::type_index(typeid(T)));
        if (it == state_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }
    template <class T>
    T& state() const {
        auto p = try_state<T>();
        if (!p) throw std::logic_error("managed state not registered");
        return *p;
    }

    // Emits an event to every listener of every web view. Fails only on a
    // name that breaks the event-name rule.
    Result<void> emit(std::string_view event, const nlohmann::json& payload);
    // The same with the payload already written as compact JSON text (keys
    // in the order the caller chose).
    Result<void> emit_text(std::string_view event, std::string payload_json);
    void set_event_sink(std::shared_ptr<EventSink> sink);

    const std::filesystem::path& data_dir() const { return services_.data_dir; }
    platform::CredentialStore& credentials() const { return *services_.credentials; }
    platform::SettingsStores& stores() const { return *services_.stores; }
    Dialogs* dialogs() const { return services_.dialogs.get(); }
    platform::Opener* opener() const { return services_.opener.get(); }
    platform::Notifier* notifier() const { return services_.notifier.get(); }
    const AppServices& services() const { return services_; }

    // Files this run downloaded to a place the user chose; with the paths
    // of the save dialogs they are the files the page may show in the file
    // manager.
    void remember_downloaded_file(const std::filesystem::path& p) { downloaded_.add(p); }
    bool downloaded_file(const std::filesystem::path& p) const { return downloaded_.contains(p); }

private:
    AppServices services_;
    mutable std::mutex state_mu_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
    std::mutex sink_mu_;
    std::shared_ptr<EventSink> sink_;
    PathSet downloaded_;
};

}  // namespace kelo::fw
