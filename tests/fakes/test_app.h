#pragma once
// A headless application handle for tests: a temporary data folder
// (XDG_DATA_HOME points at it), settings stores in it, an in-memory
// credential store, recorded events and a recording opener.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/app.h"
#include "platform/opener.h"

namespace kelo::test {

struct RecordedEvent {
    std::string event;
    std::string payload_json;
};

class RecordingSink : public fw::EventSink {
public:
    void deliver(const std::string& event, const std::string& payload_json) override {
        std::lock_guard lk(mu);
        events.push_back({event, payload_json});
    }
    std::vector<RecordedEvent> snapshot() {
        std::lock_guard lk(mu);
        return events;
    }
    std::mutex mu;
    std::vector<RecordedEvent> events;
};

class TestApp {
public:
    TestApp();
    // Another running instance on the data folder `data_dir` of a TestApp:
    // its own stores and credentials; the folder is left in place.
    explicit TestApp(std::filesystem::path data_dir);
    ~TestApp();
    fw::App& app() { return *app_; }
    const std::filesystem::path& data_dir() const { return dir_; }
    RecordingSink& events() { return *sink_; }
    std::vector<std::string> opened_urls();
    std::vector<std::string> revealed_paths();

private:
    void start();

    std::filesystem::path root_;  // removed at the end; empty: not ours
    std::filesystem::path dir_;
    std::shared_ptr<RecordingSink> sink_;
    std::unique_ptr<fw::App> app_;
    std::shared_ptr<platform::RecordingOpener> opener_;
};

}  // namespace kelo::test
