#pragma once
// The JSON settings stores: small files in the data folder ("session.json",
// "mail.json", ...), each holding one JSON object whose keys are kept in
// ascending byte order. One SettingsStore object exists per file per process;
// every operation on it is serialised by its one lock.
//
// Files are written whole: to a temporary file in the same folder, flushed to
// disk, then renamed over the old file (mode 0600). Every write holds the
// file's lock shared with other processes (file_lock.h) and first takes in
// what another process wrote since this one last read the file, so two
// running instances lose none of each other's changes; opening a store
// removes the temporary files a crash left behind. A missing file is an empty
// store. A file that cannot be read or parsed (or nests deeper than
// json::kMaxDepth) also opens empty; before anything writes the store again
// the damaged file is renamed to "<name>.bad" (or "<name>.bad.1", ".bad.2",
// ... when that exists), so its data is kept. Reads follow the file too:
// when another process wrote it since this one last read or wrote it, its
// contents are taken in first, with this process's unwritten changes over
// them.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <nlohmann/json.hpp>

#include "core/result.h"

namespace kelo::platform {

class Autosaver;

// Checks that `name` is a bare file name usable as a store: not empty, not
// "." or "..", no path separator, no control character, at most 200 bytes.
Result<void> validate_store_name(std::string_view name);

// Which file a path named when it was last looked at: a write by any process
// replaces the file (a new inode) and changes its times.
struct FileStamp {
    bool exists = false;
    unsigned long long dev = 0, ino = 0, size = 0;
    long long mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

class SettingsStore {
public:
    using json = nlohmann::json;

    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    const std::string& name() const { return name_; }
    const std::filesystem::path& path() const { return path_; }

    std::optional<json> get(const std::string& key);
    bool has(const std::string& key);
    std::vector<std::string> keys();
    json values();   // array of the values, in key order
    json entries();  // array of [key, value] pairs, in key order
    std::size_t length();
    json snapshot();  // a copy of the whole object

    // Changes in memory; the file follows at the next save (or autosave).
    void set(const std::string& key, json value);
    bool remove(const std::string& key);  // true when the key existed
    void clear();
    void reset();  // back to the defaults, which are empty

    // Replaces the contents with the file's (empty when missing or damaged).
    Result<void> reload();
    // Writes the whole store in its state at this moment.
    Result<void> save();

    // Read-change-write under the store's lock, then save; concurrent updates
    // never lose each other's changes. `fn` gets the whole object and must
    // leave an object behind (anything else becomes an empty object).
    Result<void> update(const std::function<void(json& doc)>& fn);
    // The same, except that a failed write leaves the store as it was
    // before the change (nothing is kept for a later save).
    Result<void> update_or_restore(const std::function<void(json& doc)>& fn);
    // The same, where `fn` tells whether its change is to be written: false
    // writes nothing and keeps nothing of the change, the store then holding
    // what the file holds.
    Result<void> update_if(const std::function<bool(json& doc)>& fn);

private:
    friend class SettingsStores;
    friend class Autosaver;
    SettingsStore(std::string name, std::filesystem::path path, std::shared_ptr<Autosaver> autosaver,
                  std::chrono::milliseconds lock_wait);

    Result<void> change(const std::function<bool(json& doc)>& fn, bool keep_on_failure);
    void load_locked();
    void refresh_locked();
    void follow_locked();
    Result<void> save_locked();
    Result<void> write_locked();
    void changed_locked();
    void autosave();

    const std::string name_;
    const std::filesystem::path path_;
    const std::shared_ptr<Autosaver> autosaver_;
    std::weak_ptr<SettingsStore> self_;
    std::mutex mu_;
    json doc_ = json::object();
    // Changes not yet written, by key (nothing: removed), applied again over
    // what another process wrote in the meantime; cleared_: clear() came first.
    std::map<std::string, std::optional<json>> pending_;
    bool cleared_ = false;
    std::optional<FileStamp> seen_;  // the file as last read or written; nothing: unknown
    std::chrono::milliseconds lock_wait_;
    bool dirty_ = false;
    bool damaged_on_disk_ = false;  // the file must be moved to "<name>.bad" before a write
};

class SettingsStores {
public:
    struct Options {
        // A changed store is saved this long after its last change; none: only
        // explicit saves write the file.
        std::optional<std::chrono::milliseconds> autosave = std::chrono::milliseconds(100);
        // The longest wait for a file's lock while another process writes it.
        std::chrono::milliseconds lock_wait = std::chrono::seconds(10);
    };

    explicit SettingsStores(std::filesystem::path dir);
    SettingsStores(std::filesystem::path dir, Options options);
    ~SettingsStores();  // writes pending autosaves
    SettingsStores(const SettingsStores&) = delete;
    SettingsStores& operator=(const SettingsStores&) = delete;

    const std::filesystem::path& dir() const { return dir_; }

    // The store of file `name` in the data folder, read on first use and then
    // shared. Fails on an invalid name or when the data folder cannot be
    // created or read; a missing or damaged file is no failure.
    Result<std::shared_ptr<SettingsStore>> load(std::string_view name);
    // The store if it was loaded before, without touching the disk.
    std::shared_ptr<SettingsStore> get_loaded(std::string_view name) const;

private:
    const std::filesystem::path dir_;
    std::shared_ptr<Autosaver> autosaver_;
    std::chrono::milliseconds lock_wait_;
    mutable std::mutex mu_;
    std::map<std::string, std::shared_ptr<SettingsStore>, std::less<>> stores_;
};

}  // namespace kelo::platform
