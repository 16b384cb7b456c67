/*
 * Tests JSON stores kept in one file per name, both as objects in memory and as bytes on disk.
 * SettingsStores hands out shared stores by name; set, remove and clear change memory, save merges
 * those changes into the file, and update reads, changes and writes in one step under the file's
 * lock. A typical test opens a store through the fixture, acts on it, then reads the file directly
 * or loads it through a second SettingsStores, which shares no memory with the first. Forked
 * processes and threads put the locking under load.
 */
#include "platform/settings_store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include <thread>

#include "platform/file_lock.h"

#include "fakes/temp_dir.h"
#include "fakes/wait.h"

namespace kelo::platform {
namespace {

using json = nlohmann::json;
using test::mode_of;
using test::read_text;
using test::write_text;

// Stores in a data folder that does not exist yet; autosave is off unless a
// test asks for it, so every write on disk comes from an explicit save.
class SettingsStoreTest : public ::testing::Test {
protected:
    // Two levels below the temporary folder, and the fixture makes neither, so a test that puts a
    // file there before opening a store has to create them first.
    std::filesystem::path dir() const { return tmp_.path() / "data" / "com.kelo.client"; }
    SettingsStores::Options manual() const { return {.autosave = std::nullopt}; }
    // A failed load is recorded and gives null. Tests that expect a failure call load themselves
    // to look at the error.
    std::shared_ptr<SettingsStore> open(SettingsStores& stores, std::string_view name) {
        auto s = stores.load(name);
        EXPECT_TRUE(s.has_value()) << (s ? "" : s.error());
        return s ? *s : nullptr;
    }
    // Directory entries come in no fixed order, so the names are sorted before they are compared
    // with a list. The iterator throws if the folder does not exist.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (auto& e : std::filesystem::directory_iterator(dir())) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    test::TempDir tmp_;
};

TEST_F(SettingsStoreTest, MissingFileOpensEmptyAndSaveWritesPrivateFileInPrivateFolder) {
    SettingsStores stores(dir(), manual());
    auto s = open(stores, "session.json");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->length(), 0u);
    // Nothing has been saved yet: the load itself has made both missing levels, open to the owner
    // only.
    EXPECT_EQ(mode_of(dir()), 0700u);
    EXPECT_EQ(mode_of(dir().parent_path()), 0700u);
    EXPECT_FALSE(std::filesystem::exists(dir() / "session.json"));  // opening writes nothing

    s->set("jwt", "abc");
    s->set("theme", json{{"dark", true}});
    ASSERT_TRUE(s->save());
    EXPECT_EQ(mode_of(dir() / "session.json"), 0600u);
    // Compared as parsed JSON, so spacing and layout of the file do not matter here.
    EXPECT_EQ(json::parse(read_text(dir() / "session.json")), (json{{"jwt", "abc"}, {"theme", {{"dark", true}}}}));
    // No temporary file left; the lock file stays for the next writer.
    EXPECT_EQ(files(), (std::vector<std::string>{"session.json", "session.json.lock"}));
}

TEST_F(SettingsStoreTest, OneObjectPerNameAndDataSurvivesANewProcess) {
    {
        SettingsStores stores(dir(), manual());
        auto a = open(stores, "mail.json");
        auto b = open(stores, "mail.json");
        // One name gives one object within a SettingsStores, so two users of a store cannot hold
        // copies that drift apart.
        EXPECT_EQ(a.get(), b.get());
        EXPECT_NE(a.get(), open(stores, "calendar.json").get());
        EXPECT_EQ(stores.get_loaded("mail.json").get(), a.get());
        // get_loaded only looks up what is already open; a name not loaded gives null and opens
        // nothing.
        EXPECT_EQ(stores.get_loaded("other.json"), nullptr);
        // update writes the file itself, with no save after it. The block then destroys the
        // stores, so the check below can find the value only on disk.
        ASSERT_TRUE(a->update([](json& d) { d["accounts"] = json::array({1, 2}); }));
    }
    SettingsStores later(dir(), manual());
    auto s = open(later, "mail.json");
    EXPECT_EQ(s->get("accounts"), json::array({1, 2}));
}

TEST_F(SettingsStoreTest, KeysInAscendingByteOrderInMemoryAndOnDisk) {
    SettingsStores stores(dir(), manual());
    auto s = open(stores, "order.json");
    // Inserted out of order on purpose. By bytes 'B' is 0x42, '_' 0x5F, 'a' 0x61 and 'b' 0x62, and
    // the accented letter starts with 0xC3, so it comes last only if bytes compare as unsigned.
    for (const char* k : {"b", "\xc3\xa9", "a", "B", "_", "aa"}) s->set(k, k);
    const std::vector<std::string> want{"B", "_", "a", "aa", "b", "\xc3\xa9"};
    EXPECT_EQ(s->keys(), want);
    EXPECT_EQ(s->values(), json(want));
    // An entry is an array of key and value, which are the same text in this test.
    EXPECT_EQ(s->entries().front(), json::array({"B", "B"}));
    ASSERT_TRUE(s->save());
    std::string text = read_text(dir() / "order.json");
    size_t last = 0;
    for (auto& k : want) {
        // The colon picks the key and not the value, which has the same text. Each position must
        // lie beyond the one before; the opening brace keeps the first key above the starting 0.
        size_t at = text.find(json(k).dump() + ":");
        ASSERT_NE(at, std::string::npos) << k;
        EXPECT_GT(at, last) << k;
        last = at;
    }
}

TEST_F(SettingsStoreTest, KeyOperations) {
    SettingsStores stores(dir(), manual());
    auto s = open(stores, "ops.json");
    s->set("a", 1);
    s->set("b", nullptr);
    EXPECT_TRUE(s->has("b"));  // a null value is still a key
    EXPECT_EQ(s->get("b"), json(nullptr));
    // A missing key gives an empty optional, unlike a key with a null value, which gives an
    // optional holding null.
    EXPECT_EQ(s->get("zz"), std::nullopt);
    EXPECT_TRUE(s->remove("a"));
    EXPECT_FALSE(s->remove("a"));
    EXPECT_EQ(s->length(), 1u);
    s->clear();
    EXPECT_EQ(s->length(), 0u);
    s->set("c", 3);
    s->reset();
    EXPECT_EQ(s->snapshot(), json::object());
}

TEST_F(SettingsStoreTest, ReloadReplacesMemoryWithTheFile) {
    SettingsStores stores(dir(), manual());
    auto s = open(stores, "r.json");
    s->set("k", 1);
    ASSERT_TRUE(s->save());
    write_text(dir() / "r.json", R"({"k": 2, "new": true})");
    // This change exists only in memory, so the reload has to drop it along with the old value of
    // "k".
    s->set("unsaved", 1);
    ASSERT_TRUE(s->reload());
    EXPECT_EQ(s->snapshot(), (json{{"k", 2}, {"new", true}}));
    std::filesystem::remove(dir() / "r.json");
    // A file that has gone is no error on reload: the store becomes empty, as when a missing file
    // is first opened.
    ASSERT_TRUE(s->reload());
    EXPECT_EQ(s->length(), 0u);
}

TEST_F(SettingsStoreTest, FailedSaveKeepsOldFileAndLeavesNoTemporaryFile) {
    SettingsStores stores(dir(), manual());
    auto s = open(stores, "x.json");
    // A non-empty folder in the store's place cannot be replaced by rename.
    std::filesystem::create_directories(dir() / "x.json" / "inside");
    s->set("k", 1);
    auto r = s->save();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("Não foi possível gravar"), std::string::npos) << r.error();
    EXPECT_TRUE(std::filesystem::is_directory(dir() / "x.json" / "inside"));
    // The failed save must remove its own temporary file. The lock file stays, as it does after a
    // save that works.
    EXPECT_EQ(files(), (std::vector<std::string>{"x.json", "x.json.lock"}));
}

// Two running instances: every read-change-write takes in the other's
// changes under the file's lock, so no update is lost.
TEST_F(SettingsStoreTest, ProcessesUpdatingOneFileLoseNothing) {
    // Three processes of 80 updates have to bring the count to 240; a lost update would leave it
    // lower. Each "p" key ends at 80, the last i + 1.
    constexpr int kProcesses = 3, kEach = 80;
    std::filesystem::create_directories(dir());
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Created after the fork, so each process has its own stores and the file is all they
            // share.
            SettingsStores stores(dir(), manual());
            auto s = stores.load("shared.json");
            bool ok = s.has_value();
            for (int i = 0; ok && i < kEach; ++i) {
                // A missing "count" starts from 0. The first failed update clears ok, ends the
                // loop and reaches the parent as exit code 1.
                ok = (*s)->update([&](json& d) {
                             d["count"] = d.value("count", 0) + 1;
                             d[fmt::format("p{}", p)] = i + 1;
                         })
                         .has_value();
            }
            // Leaves without destructors or exit handlers, so the child does not run on into its
            // copy of the test framework. The updates therefore have to be on disk by the time
            // update returns.
            std::_Exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        // WNOHANG makes waitpid return 0 while the child is running, so the poll can give up after
        // two minutes. A child that is late is killed before the ASSERT leaves the test.
        auto ended = test::wait_until("writer process " + std::to_string(pid) + " to end", std::chrono::minutes(2),
                                      [&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
        if (!ended) ::kill(pid, SIGKILL);
        ASSERT_TRUE(ended);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    SettingsStores stores(dir(), manual());
    auto s = open(stores, "shared.json");
    EXPECT_EQ(s->get("count"), kProcesses * kEach);
    for (int p = 0; p < kProcesses; ++p) EXPECT_EQ(s->get(fmt::format("p{}", p)), kEach);
}

// A store opened long ago still merges: its unsaved changes go over what
// another process wrote meanwhile, key by key.
TEST_F(SettingsStoreTest, SaveTakesInAnotherProcessesWrite) {
    SettingsStores mine(dir(), manual());
    // Opened before the file exists and not reloaded, so this store knows nothing of the other's
    // write until it saves.
    auto a = open(mine, "m.json");
    a->set("mine", 1);
    a->set("both", "mine");
    {
        SettingsStores theirs(dir(), manual());
        auto b = open(theirs, "m.json");
        ASSERT_TRUE(b->update([](json& d) {
            d["theirs"] = 2;
            d["both"] = "theirs";
        }));
    }
    ASSERT_TRUE(a->save());
    // "both" was changed on each side and the saving store's value wins; "theirs" was not touched
    // here and comes from the file. The check after this one shows that the merged result is also
    // taken back into memory.
    EXPECT_EQ(json::parse(read_text(dir() / "m.json")), (json{{"mine", 1}, {"theirs", 2}, {"both", "mine"}}));
    EXPECT_EQ(a->snapshot(), json::parse(read_text(dir() / "m.json")));
}

TEST_F(SettingsStoreTest, LockHeldElsewhereFailsWithinTheLimit) {
    std::filesystem::create_directories(dir());
    SettingsStores stores(dir(), {.autosave = std::nullopt, .lock_wait = std::chrono::milliseconds(100)});
    auto s = open(stores, "busy.json");
    // The store is opened before the lock is taken, so it is update that meets it. The lock is
    // held until the test ends, so update has to give up after its 100 ms, even though both belong
    // to one process.
    auto held = FileLock::acquire(dir() / "busy.json", std::chrono::milliseconds(100));
    ASSERT_TRUE(held) << held.error();
    auto r = s->update([](json& d) { d["k"] = 1; });
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("em uso por outra instância"), std::string::npos) << r.error();
    EXPECT_FALSE(std::filesystem::exists(dir() / "busy.json"));
}

// Temporaries of a write cut short by a crash go at the next opening of
// their store; other files stay.
TEST_F(SettingsStoreTest, OpeningRemovesStaleTemporaries) {
    std::filesystem::create_directories(dir());
    // Only names of this store with exactly six characters after ".tmp-" go, here "Ab12Cd" and
    // "zzzzzz". "short" has five and "toolong1" eight, so they stay, as does the temporary of
    // other.json.
    for (const char* name : {"t.json.tmp-Ab12Cd", "t.json.tmp-zzzzzz", "t.json.tmp-short", "t.json.tmp-toolong1",
                             "other.json.tmp-Ab12Cd", "t.json.bad"})
        write_text(dir() / name, "{}");
    SettingsStores stores(dir(), manual());
    open(stores, "t.json");
    // The lock file was not among the files written above: opening the store creates it, while
    // t.json itself still does not exist.
    EXPECT_EQ(files(), (std::vector<std::string>{"other.json.tmp-Ab12Cd", "t.json.bad", "t.json.lock",
                                                 "t.json.tmp-short", "t.json.tmp-toolong1"}));
}

TEST_F(SettingsStoreTest, ConcurrentUpdatesLoseNothing) {
    SettingsStores stores(dir(), manual());
    auto s = open(stores, "count.json");
    constexpr int kThreads = 4, kEach = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop variable changes while the threads run. What is
        // captured by reference outlives them, as they are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                auto r = s->update([&](json& d) {
                    d["count"] = d.value("count", 0) + 1;
                    d[fmt::format("t{}", t)] = i;
                });
                // Inside the lambda ASSERT ends only this thread's work, so the main thread still
                // reaches the joins.
                ASSERT_TRUE(r) << r.error();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(s->get("count"), kThreads * kEach);

    // A second set of stores has to read the file, so these checks cover the disk and not the
    // shared object. The count is 4 * 50 = 200, and each "t" key holds 49 because i is stored from
    // 0.
    SettingsStores fresh(dir(), manual());
    auto on_disk = open(fresh, "count.json");
    EXPECT_EQ(on_disk->get("count"), kThreads * kEach);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(on_disk->get(fmt::format("t{}", t)), kEach - 1);
}

TEST_F(SettingsStoreTest, UpdateKeepsAnObjectAndSurvivesAThrowingChange) {
    SettingsStores stores(dir(), manual());
    auto s = open(stores, "u.json");
    ASSERT_TRUE(s->update([](json& d) { d["a"] = 1; }));
    // The change throws after setting "b". update turns the exception into a failed result, and
    // "b" is absent afterwards, so a half-made change is dropped whole.
    auto r = s->update([](json& d) {
        d["b"] = 2;
        (void)d.at("missing");  // throws
    });
    EXPECT_FALSE(r);
    EXPECT_EQ(s->snapshot(), (json{{"a", 1}}));
    // Replacing the document with an array counts as success, but the store stays an object: it
    // ends up empty and "a" is gone.
    ASSERT_TRUE(s->update([](json& d) { d = json::array(); }));
    EXPECT_EQ(s->snapshot(), json::object());
}

// A damaged file opens empty, stays untouched while only read, and is moved
// to "<name>.bad" with its bytes intact before the first write.
TEST_F(SettingsStoreTest, DamagedFileIsKeptAsBadBeforeTheFirstWrite) {
    // The last entry needs its length of 9 spelled out, because it begins with a NUL byte, which
    // would end a plain literal at once.
    const std::vector<std::string> damaged{
        "{\"jwt\": \"abc\"",      // cut short
        "[1, 2, 3]",              // not an object
        "\"just text\"",          //
        "{\"k\": \"\xff\xfe\"}",  // invalid UTF-8
        std::string("\x00\x01garbage", 9),
    };
    for (size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE(i);
        std::filesystem::create_directories(dir());
        std::string name = fmt::format("s{}.json", i);
        write_text(dir() / name, damaged[i]);
        SettingsStores stores(dir(), manual());
        auto s = open(stores, name);
        EXPECT_EQ(s->length(), 0u);
        EXPECT_EQ(read_text(dir() / name), damaged[i]);
        EXPECT_FALSE(std::filesystem::exists(dir() / (name + ".bad")));

        ASSERT_TRUE(s->update([](json& d) { d["fresh"] = true; }));
        EXPECT_EQ(read_text(dir() / (name + ".bad")), damaged[i]);
        // The new file holds only the new key; nothing is carried over from the damaged text.
        EXPECT_EQ(json::parse(read_text(dir() / name)), (json{{"fresh", true}}));
        // The next save leaves the kept file alone.
        s->set("more", 1);
        ASSERT_TRUE(s->save());
        EXPECT_EQ(read_text(dir() / (name + ".bad")), damaged[i]);
    }
}

// Each damaged file is kept: "<name>.bad", then "<name>.bad.1", ...
TEST_F(SettingsStoreTest, LaterDamageNeverOverwritesAKeptFile) {
    std::filesystem::create_directories(dir());
    const std::vector<std::string> versions{"first {", "second [", std::string(300, '[') + std::string(300, ']')};
    for (const auto& bytes : versions) {
        // Overwrites the good file left by the round before, so each round meets new damage while
        // the earlier kept files are already there and the next free name is needed.
        write_text(dir() / "d.json", bytes);
        SettingsStores stores(dir(), manual());
        auto s = open(stores, "d.json");
        EXPECT_EQ(s->length(), 0u);  // too deep counts as damaged too
        ASSERT_TRUE(s->update([](json& d) { d["ok"] = true; }));
    }
    EXPECT_EQ(read_text(dir() / "d.json.bad"), versions[0]);
    EXPECT_EQ(read_text(dir() / "d.json.bad.1"), versions[1]);
    EXPECT_EQ(read_text(dir() / "d.json.bad.2"), versions[2]);
}

TEST_F(SettingsStoreTest, EmptyFileIsAnEmptyStore) {
    std::filesystem::create_directories(dir());
    // Zero bytes are not valid JSON, but there is nothing in them to keep, so the file counts as
    // empty, not damaged, and no ".bad" appears.
    write_text(dir() / "e.json", "");
    SettingsStores stores(dir(), manual());
    auto s = open(stores, "e.json");
    s->set("a", 1);
    ASSERT_TRUE(s->save());
    EXPECT_FALSE(std::filesystem::exists(dir() / "e.json.bad"));
}

TEST(SettingsStoreName, Validation) {
    struct Case {
        std::string name;
        bool ok;
    };
    // The length limit is exact: 200 letters pass and 201 fail. Dots are refused only when "." or
    // ".." is the whole name, so "a..b" and ".hidden" pass. The NUL case gives its length, 5, so
    // that the text after the NUL is kept.
    const std::vector<Case> cases{
        {"session.json", true},
        {"mail-cache.json", true},
        {"a..b", true},
        {".hidden", true},
        {"caf\xc3\xa9.json", true},
        {std::string(200, 'a'), true},
        {"", false},
        {".", false},
        {"..", false},
        {"../session.json", false},
        {"a/b", false},
        {"/etc/passwd", false},
        {"a\\b", false},
        {"line\nbreak", false},
        {"tab\t", false},
        {std::string("nul\0x", 5), false},
        {"del\x7f", false},
        {std::string(201, 'a'), false},
    };
    test::TempDir tmp;
    SettingsStores stores(tmp.path() / "d", {.autosave = std::nullopt});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = validate_store_name(c.name);
        EXPECT_EQ(v.has_value(), c.ok);
        // load must judge each name as validate_store_name does, so the rule holds for callers
        // that do not validate first.
        auto s = stores.load(c.name);
        EXPECT_EQ(s.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_NE(s.error().find("Nome de armazenamento inválido"), std::string::npos) << s.error();
        }
    }
    // Nothing escaped the data folder.
    for (auto& e : std::filesystem::recursive_directory_iterator(tmp.path()))
        EXPECT_TRUE(e.path().parent_path() == tmp.path() || e.path().parent_path() == tmp.path() / "d") << e.path();
}

TEST_F(SettingsStoreTest, OpeningFailsWhenTheDataFolderCannotBeCreated) {
    // dir() needs "data" to be a folder, so a plain file of that name makes the load fail at once,
    // not at the first save.
    write_text(tmp_.path() / "data", "a file where the folder should be");
    SettingsStores stores(dir(), manual());
    auto s = stores.load("session.json");
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().find("pasta de dados"), std::string::npos) << s.error();
}

TEST_F(SettingsStoreTest, PendingAutosaveIsWrittenWhenTheStoresGoAway) {
    {
        // An hour is far longer than the test, so the timer cannot be what writes the file;
        // leaving the block has to do it. Locals go in reverse order, so s is released before
        // stores.
        SettingsStores stores(dir(), {.autosave = std::chrono::hours(1)});
        auto s = open(stores, "auto.json");
        s->set("k", "v");
        EXPECT_FALSE(std::filesystem::exists(dir() / "auto.json"));
    }
    EXPECT_EQ(json::parse(read_text(dir() / "auto.json")), (json{{"k", "v"}}));
}

}  // namespace
}  // namespace kelo::platform
