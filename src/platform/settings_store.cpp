/*
 * Keeps named settings as JSON objects, one file per store, shared between threads and processes.
 * Reads compare the file's stamp with the last one seen and load the file again when it differs.
 * Saves take the file's lock, lay this process's unwritten changes over the file's contents and
 * write the result. set, remove and clear change memory and hand the store to the Autosaver, while
 * the update methods change and write in one call. Locks are taken in the order store mutex, then
 * file lock or autosaver mutex.
 */
#include "platform/settings_store.h"

#include <fcntl.h>
#include <unistd.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdio>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "core/log.h"
#include "json/lookup.h"
#include "json/parse.h"
#include "platform/atomic_file.h"
#include "platform/data_dir.h"
#include "platform/file_lock.h"

namespace kelo::platform {
namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Saves changed stores a short time after their first unsaved change, on one
// thread of its own that starts with the first change.
class Autosaver {
public:
    explicit Autosaver(std::chrono::milliseconds delay) : delay_(delay) {}
    ~Autosaver() { stop(); }

    // Called with the store's own lock held, so flush must not call a store while it holds mu_:
    // the two threads could then wait for each other.
    void schedule(const std::weak_ptr<SettingsStore>& store, const SettingsStore* key) {
        std::lock_guard lk(mu_);
        if (stopping_) return;
        // An existing entry is left alone, so the time counts from the first unsaved change. With
        // a delay of 500 ms, changes at 0, 200 and 400 ms are saved together at about 500 ms, and
        // a steady stream of changes cannot put the save off.
        pending_.try_emplace(key, store, Clock::now() + delay_);
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        cv_.notify_all();
    }

    // Writes every pending store now and ends the thread; later changes are
    // saved only explicitly.
    void stop() {
        {
            std::lock_guard lk(mu_);
            stopping_ = true;
            cv_.notify_all();
        }
        // Joined without mu_, which run needs in order to wake and see stopping_. The flush then
        // takes what is left, as time_point::max makes every entry due. A second call finds no
        // thread to join and nothing pending.
        if (thread_.joinable()) thread_.join();
        flush(Clock::time_point::max());
    }

private:
    void run() {
        std::unique_lock lk(mu_);
        while (!stopping_) {
            if (pending_.empty()) {
                cv_.wait(lk);
                continue;
            }
            auto next = Clock::time_point::max();
            for (auto& [_, p] : pending_) next = std::min(next, p.second);
            // A wake for a new entry falls through to flush, which takes only what is due, so
            // waking early costs no more than one pass.
            if (cv_.wait_until(lk, next) == std::cv_status::no_timeout && stopping_) break;
            lk.unlock();
            flush(Clock::now());
            lk.lock();
        }
    }

    // Saves the stores whose time has come (outside the lock: saving takes
    // each store's own lock).
    void flush(Clock::time_point now) {
        std::vector<std::shared_ptr<SettingsStore>> due;
        {
            std::lock_guard lk(mu_);
            for (auto it = pending_.begin(); it != pending_.end();) {
                if (it->second.second > now) {
                    ++it;
                    continue;
                }
                // The strong pointer keeps the store alive until its save ends; a store that is
                // already gone is skipped. The entry is erased before the save, so a change made
                // meanwhile gets a new entry and time.
                if (auto s = it->second.first.lock()) due.push_back(std::move(s));
                it = pending_.erase(it);
            }
        }
        for (auto& s : due) s->autosave();
    }

    const std::chrono::milliseconds delay_;
    std::mutex mu_;
    std::condition_variable cv_;
    // Keyed by address, so a store has at most one entry. The key is only compared, never
    // followed.
    std::unordered_map<const SettingsStore*, std::pair<std::weak_ptr<SettingsStore>, Clock::time_point>> pending_;
    std::thread thread_;
    bool stopping_ = false;
};

namespace {

// Counted in bytes: 100 two-byte letters fit, 101 do not. File names on common Linux file systems
// end at 255 bytes, which leaves room for suffixes such as ".bad.999".
constexpr std::size_t kMaxNameBytes = 200;

std::string shown(std::string_view name) { return kelo::json::dump_compact(json(std::string(name))); }

enum class ReadOutcome { Ok, Missing, Unreadable, NotAFile };

// Device and inode tell a replaced file from the old one even when size and times agree. The
// change time also shows an edit after which the modification time was set back.
FileStamp stamp_of(const struct stat& st) {
    return {true,
            static_cast<unsigned long long>(st.st_dev),
            static_cast<unsigned long long>(st.st_ino),
            static_cast<unsigned long long>(st.st_size),
            static_cast<long long>(st.st_mtim.tv_sec),
            static_cast<long long>(st.st_mtim.tv_nsec),
            static_cast<long long>(st.st_ctim.tv_sec),
            static_cast<long long>(st.st_ctim.tv_nsec)};
}

// Nothing when the file cannot be looked at (it then counts as changed).
std::optional<FileStamp> stamp_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return stamp_of(st);
    // A missing file has a stamp of its own, so staying absent counts as unchanged and appearing
    // counts as a change.
    if (errno == ENOENT) return FileStamp{};
    return std::nullopt;
}

// Reads the file and tells which file it was.
ReadOutcome read_file(const fs::path& path, std::string& out, int& err, std::optional<FileStamp>& stamp) {
    stamp = std::nullopt;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Taken before stamp_of, whose stat may overwrite errno.
        err = errno;
        stamp = stamp_of(path);  // a file that stays unreadable is not read again
        return err == ENOENT ? ReadOutcome::Missing : ReadOutcome::Unreadable;
    }
    // Taken from the open descriptor before the first read, so the stamp belongs to the file the
    // bytes come from. A write during the reading then shows as a change at the next look.
    if (struct stat st{}; ::fstat(fd, &st) == 0) {
        stamp = stamp_of(st);
        if (!S_ISREG(st.st_mode)) {
            ::close(fd);
            return ReadOutcome::NotAFile;
        }
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            ::close(fd);
            return ReadOutcome::Unreadable;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return ReadOutcome::Ok;
}

// Moves a damaged file aside as "<name>.bad", or "<name>.bad.N" with the
// first N from 1 that is free, never over an earlier kept file.
Result<void> keep_damaged(const fs::path& path) {
    for (int n = 0; n < 1000; ++n) {
        fs::path bad = path;
        bad += n == 0 ? std::string(".bad") : fmt::format(".bad.{}", n);
        // The kernel checks and renames in one step. With "x.bad" and "x.bad.1" present, two turns
        // end in EEXIST and the third makes "x.bad.2". ENOENT means the file is already gone,
        // which leaves nothing to keep.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, bad.c_str(), RENAME_NOREPLACE) == 0 || errno == ENOENT)
            return {};
        if (errno == EINVAL) {  // a file system without RENAME_NOREPLACE; the file's lock is held
            if (::access(bad.c_str(), F_OK) == 0) continue;
            if (::rename(path.c_str(), bad.c_str()) == 0) return {};
        }
        if (errno == EEXIST) continue;
        return fail(
            fmt::format("Não foi possível guardar o arquivo danificado \"{}\" como \"{}\": {}; "
                        "as configurações não foram gravadas.",
                        path.string(), bad.string(), std::strerror(errno)));
    }
    return fail(fmt::format("Há cópias demais do arquivo danificado \"{}\"; as configurações não foram gravadas.",
                            path.string()));
}

}  // namespace

Result<void> validate_store_name(std::string_view name) {
    auto refuse = [&](std::string_view why) {
        return fail(fmt::format("Nome de armazenamento inválido {}: {}.", shown(name), why));
    };
    if (name.empty()) return refuse("o nome está vazio");
    if (name == "." || name == "..") return refuse("use um nome de arquivo, não uma pasta");
    if (name.size() > kMaxNameBytes) return refuse("o nome é longo demais");
    // Unsigned, because bytes of UTF-8 letters may be negative as plain char and would then be
    // refused as below 0x20.
    for (unsigned char c : name) {
        if (c == '/' || c == '\\') return refuse("use um nome de arquivo simples, sem pastas");
        if (c < 0x20 || c == 0x7f) return refuse("o nome contém caracteres de controle");
    }
    return {};
}

// ---- SettingsStore ----

SettingsStore::SettingsStore(std::string name, fs::path path, std::shared_ptr<Autosaver> autosaver,
                             std::chrono::milliseconds lock_wait)
    : name_(std::move(name)), path_(std::move(path)), autosaver_(std::move(autosaver)), lock_wait_(lock_wait) {}

SettingsStore::~SettingsStore() = default;

// Needs mu_ held. Unwritten changes are dropped, so refresh_locked puts them by first. Each early
// return leaves the empty object in place, and seen_ is set for refused contents too, so a damaged
// file is not parsed again at every read.
void SettingsStore::load_locked() {
    doc_ = json::object();
    pending_.clear();
    cleared_ = false;
    dirty_ = false;
    damaged_on_disk_ = false;
    std::string text;
    int err = 0;
    switch (read_file(path_, text, err, seen_)) {
        case ReadOutcome::Missing: return;
        case ReadOutcome::Unreadable:
            logf(
                "[store] {} cannot be read ({}); it opens empty, and the file is kept as {}.bad when the store is next "
                "written",
                name_, std::strerror(err), name_);
            // Only a mark: write_locked moves the file, so reading a store leaves the damaged file
            // where it is.
            damaged_on_disk_ = true;
            return;
        case ReadOutcome::NotAFile:
            // Nothing to keep; writing it fails with its own text.
            logf("[store] {} is not a regular file; it opens empty", name_);
            return;
        case ReadOutcome::Ok: break;
    }
    if (text.empty()) return;  // nothing to keep
    auto parsed = kelo::json::parse(text);
    if (!parsed || !parsed->is_object()) {
        logf(
            "[store] {} is not a JSON object ({}); it opens empty, and the file is kept as {}.bad when the store is "
            "next written",
            name_, parsed ? "another JSON value" : parsed.error(), name_);
        damaged_on_disk_ = true;
        return;
    }
    doc_ = std::move(*parsed);
}

// Callers hold mu_ and the file's lock, so no other process that takes the lock can write between
// the comparison and the read. A stamp that could not be taken counts as a change.
void SettingsStore::refresh_locked() {
    if (auto now = stamp_of(path_); now && seen_ && *now == *seen_) return;
    // Another process wrote the file: its contents, with this process's
    // unwritten changes over them.
    auto pending = std::move(pending_);
    bool cleared = cleared_, dirty = dirty_;
    load_locked();
    // The clear comes before the keys, since pending_ holds only changes made after it. With
    // {"a":1,"b":2} in the file and "c" set to 3, the result is {"c":3} after a clear and
    // {"a":1,"b":2,"c":3} without one.
    if (cleared) doc_ = json::object();
    for (const auto& [key, value] : pending) {
        if (value)
            doc_[key] = *value;
        else
            doc_.erase(key);
    }
    // load_locked has reset these, but nothing is written yet, so the next save still needs them.
    pending_ = std::move(pending);
    cleared_ = cleared;
    dirty_ = dirty;
}

// Before a read: takes in another process's write, under the file's lock so
// that no read falls between a writer moving a damaged file aside and
// writing the new one. Without the lock the copy in memory is kept.
void SettingsStore::follow_locked() {
    // An unchanged file costs one stat and no lock. refresh_locked compares again, as the file may
    // change while the lock is awaited.
    if (auto now = stamp_of(path_); now && seen_ && *now == *seen_) return;
    auto lock = FileLock::acquire(path_, lock_wait_);
    if (!lock) {
        logf("[store] {} was not read again: {}", name_, lock.error());
        return;
    }
    refresh_locked();
}

// One lock covers both steps; if it were released between them, another process's write could land
// after the merge and be overwritten.
Result<void> SettingsStore::save_locked() {
    auto lock = FileLock::acquire(path_, lock_wait_);
    if (!lock) return fail(lock.error());
    refresh_locked();
    return write_locked();
}

// Writes doc_; the caller holds the file's lock.
Result<void> SettingsStore::write_locked() {
    if (damaged_on_disk_) {
        // Moved before the write, which would replace the file. The mark goes as soon as the move
        // succeeds, so a failed write below does not lead to a second move.
        if (auto kept = keep_damaged(path_); !kept) return kept;
        damaged_on_disk_ = false;
    }
    std::string text = kelo::json::dump_pretty(doc_);
    text += '\n';
    if (auto r = write_file_atomic(path_, text, 0600); !r) return r;
    // Without the new stamp, the next read would take this write for another process's.
    seen_ = stamp_of(path_);
    // Cleared only after a successful write; the earlier returns leave the changes for a later
    // save.
    pending_.clear();
    cleared_ = false;
    dirty_ = false;
    return {};
}

void SettingsStore::changed_locked() {
    dirty_ = true;
    if (autosaver_) autosaver_->schedule(self_, this);
}

// Runs on the autosaver's thread, or on the one that calls stop. An explicit save may have cleared
// dirty_ in the meantime, and then nothing is written.
void SettingsStore::autosave() {
    std::lock_guard lk(mu_);
    if (!dirty_) return;
    if (auto r = save_locked(); !r) logf("[store] automatic save of {} failed: {}", name_, r.error());
}

// Returns a copy that stays valid after the lock is released. A stored JSON null comes back as a
// null value; nullopt means that the key is absent.
std::optional<json> SettingsStore::get(const std::string& key) {
    std::lock_guard lk(mu_);
    follow_locked();
    auto it = doc_.find(key);
    if (it == doc_.end()) return std::nullopt;
    return *it;
}

bool SettingsStore::has(const std::string& key) {
    std::lock_guard lk(mu_);
    follow_locked();
    return doc_.contains(key);
}

std::vector<std::string> SettingsStore::keys() {
    std::lock_guard lk(mu_);
    follow_locked();
    std::vector<std::string> out;
    out.reserve(doc_.size());
    for (auto& [k, _] : doc_.items()) out.push_back(k);
    return out;
}

json SettingsStore::values() {
    std::lock_guard lk(mu_);
    follow_locked();
    json out = json::array();
    for (auto& [_, v] : doc_.items()) out.push_back(v);
    return out;
}

// Pairs in the same order as keys() and values(): {"a":1,"b":2} gives [["a",1],["b",2]].
json SettingsStore::entries() {
    std::lock_guard lk(mu_);
    follow_locked();
    json out = json::array();
    for (auto& [k, v] : doc_.items()) out.push_back(json::array({k, v}));
    return out;
}

std::size_t SettingsStore::length() {
    std::lock_guard lk(mu_);
    follow_locked();
    return doc_.size();
}

json SettingsStore::snapshot() {
    std::lock_guard lk(mu_);
    follow_locked();
    return doc_;
}

// The file is not looked at here: the entry in pending_ carries the value over whatever the file
// holds when it is next read.
void SettingsStore::set(const std::string& key, json value) {
    std::lock_guard lk(mu_);
    pending_[key] = value;
    doc_[key] = std::move(value);
    changed_locked();
}

bool SettingsStore::remove(const std::string& key) {
    std::lock_guard lk(mu_);
    bool had = doc_.erase(key) > 0;
    if (had) {
        // An empty optional stands for a removal, which refresh_locked turns into an erase.
        pending_[key] = std::nullopt;
        changed_locked();
    }
    return had;
}

void SettingsStore::clear() {
    std::lock_guard lk(mu_);
    doc_ = json::object();
    // Earlier changes are covered by cleared_; keys set from here on are recorded anew and survive
    // the merge.
    pending_.clear();
    cleared_ = true;
    changed_locked();
}

void SettingsStore::reset() { clear(); }

// Gives up unwritten changes, and an autosave already scheduled then finds nothing to do. A
// missing or damaged file also counts as success and leaves the store empty.
Result<void> SettingsStore::reload() {
    std::lock_guard lk(mu_);
    load_locked();
    return {};
}

Result<void> SettingsStore::save() {
    std::lock_guard lk(mu_);
    return save_locked();
}

namespace {
// A change that is always written.
std::function<bool(json&)> written(const std::function<void(json& doc)>& fn) {
    // fn is held by reference, so the result must not outlive the call it was made for.
    return [&fn](json& doc) {
        fn(doc);
        return true;
    };
}
}  // namespace

// If the write fails, the change stays in memory to be tried again, whereas update_or_restore puts
// the old document back.
Result<void> SettingsStore::update(const std::function<void(json& doc)>& fn) { return change(written(fn), true); }

Result<void> SettingsStore::update_or_restore(const std::function<void(json& doc)>& fn) {
    return change(written(fn), false);
}

Result<void> SettingsStore::update_if(const std::function<bool(json& doc)>& fn) { return change(fn, false); }

// Reading, changing and writing share one file lock, so processes do not lose each other's
// changes: two increments of a counter at 5 give 7. fn runs with mu_ held and should work on its
// argument, not call this store.
Result<void> SettingsStore::change(const std::function<bool(json& doc)>& fn, bool keep_on_failure) {
    std::lock_guard lk(mu_);
    auto lock = FileLock::acquire(path_, lock_wait_);
    if (!lock) return fail(lock.error());
    refresh_locked();
    // fn gets a copy, so an exception halfway or a false result leaves doc_ without its edits.
    json next = doc_;
    try {
        if (!fn(next)) return {};
    } catch (const std::exception& e) {
        logf("[store] change of {} failed: {}", name_, e.what());
        return fail(fmt::format("Não foi possível alterar as configurações em \"{}\".", name_));
    }
    // load_locked takes anything but an object for damage, so another type is not written.
    if (!next.is_object()) next = json::object();
    json before = std::exchange(doc_, std::move(next));
    const bool was_dirty = std::exchange(dirty_, true);
    auto saved = write_locked();
    if (!saved && !keep_on_failure) {
        // pending_ and cleared_ need no restoring, as write_locked touches them only on success.
        doc_ = std::move(before);
        dirty_ = was_dirty;
    } else if (!saved) {
        // Kept as unwritten changes, key by key, for the next save.
        for (const auto& [key, value] : before.items())
            if (!doc_.contains(key)) pending_[key] = std::nullopt;
        // From {"a":1,"b":2} to {"a":1,"c":3}, "b" is recorded as removed and "c" as 3. The
        // untouched "a" is left out, so another process's newer value for it survives the merge.
        for (const auto& [key, value] : doc_.items())
            if (auto it = before.find(key); it == before.end() || *it != value) pending_[key] = value;
        if (autosaver_) autosaver_->schedule(self_, this);  // try again shortly
    }
    return saved;
}

// ---- SettingsStores ----

SettingsStores::SettingsStores(fs::path dir) : SettingsStores(std::move(dir), Options{}) {}

SettingsStores::SettingsStores(fs::path dir, Options options) : dir_(std::move(dir)), lock_wait_(options.lock_wait) {
    if (options.autosave) autosaver_ = std::make_shared<Autosaver>(*options.autosave);
}

SettingsStores::~SettingsStores() {
    // Done while stores_ still owns the stores: the autosaver has only weak pointers and could not
    // save them once the members are destroyed.
    if (autosaver_) autosaver_->stop();
}

// mu_ is held throughout, so two threads asking for the same name get one shared object and the
// file is loaded once.
Result<std::shared_ptr<SettingsStore>> SettingsStores::load(std::string_view name) {
    if (auto v = validate_store_name(name); !v) return fail(v.error());
    std::lock_guard lk(mu_);
    if (auto it = stores_.find(name); it != stores_.end()) return it->second;
    if (auto r = ensure_private_dir(dir_); !r) return fail(r.error());
    std::shared_ptr<SettingsStore> store(new SettingsStore(std::string(name), dir_ / name, autosaver_, lock_wait_));
    // changed_locked passes self_ to the autosaver, so it must be set before the store is handed
    // out.
    store->self_ = store;
    {
        std::lock_guard slk(store->mu_);
        // With the lock held, no writer that takes it is midway, so a temporary found here is a
        // leftover. The lock ends with this if statement, and the store loads even when it was not
        // obtained.
        if (auto lock = FileLock::acquire(store->path_, lock_wait_))
            remove_stale_temporaries(store->path_);
        else
            logf("[store] stale temporary files of {} were not looked for: {}", name, lock.error());
        store->load_locked();
    }
    stores_.emplace(std::string(name), store);
    return store;
}

// Looks only in memory: a store that was not loaded gives null, even if its file exists.
std::shared_ptr<SettingsStore> SettingsStores::get_loaded(std::string_view name) const {
    std::lock_guard lk(mu_);
    auto it = stores_.find(name);
    return it == stores_.end() ? nullptr : it->second;
}

}  // namespace kelo::platform
