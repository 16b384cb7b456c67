#pragma once
// The calendar endpoints of the fake back end over an in-memory collection of
// event documents, installed on a KeloBackendFake:
//
//   GET   /events             "qty_docs_page", "current_page" (from 0), "query"
//                             (JSON: {}, {"_id": {"$in": [ids]}} or
//                             {"register_update_date": {"$gt": {"$date": t}}})
//                             and "is_trash" = true for the trash, else the
//                             live documents; answers {"docs": [...],
//                             "pagination": {"qty_of_pages": n}}; another
//                             filter answers 400 {"message"}
//   GET   /events/{id}        {"result": document}; 404 {"message"}
//   POST  /events             {"name", "event", "description"?} -> {"job_id"}
//   PATCH /events/{id}        {"_id", "name", "event"} or {"_id", "is_trash"}
//                             -> {"job_id"}; 404 {"message"} for an unknown id
//   GET   /events/jobs/{job}  {"status": "running"} until the job's poll comes,
//                             then {"status": "done", "doc_ids": [id]} and the
//                             write is applied; 404 for an unknown job
//
// The fake writes documents as the back end does: {"_id": {"$oid"}, "name",
// "event", "description"?, "is_trash", "document_created_by": {"$oid"},
// "register_date": {"$date": ms}, "register_update_date": {"$date":
// {"$numberLong": "ms"}}}. Its clock starts at 2026-01-01T00:00:00Z and every
// write moves it on by one second. A listing keeps the order of insertion.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/kelo_backend.h"

namespace kelo::test {

// How the jobs of the writes that follow behave.
struct FakeJobScript {
    int failing_polls = 0;  // the first polls answer 500 with an empty body
    int polls = 1;          // the poll (counted after the failing ones) that ends the job; 0: never
    // No poll ends the job before this long after its write (as the back
    // end's jobs take their time).
    std::chrono::milliseconds takes{0};
    // Answered by the ending poll and every later one instead of "done";
    // the write is then not applied.
    std::optional<nlohmann::json> outcome;
};

class FakeEventStore {
public:
    explicit FakeEventStore(KeloBackendFake& backend, std::string creator = "user-1");
    FakeEventStore(const FakeEventStore&) = delete;
    FakeEventStore& operator=(const FakeEventStore&) = delete;

    // Stores a document as it is; its "_id" (a string or {"$oid"}) is the id.
    void add(nlohmann::json doc);
    // Stores an event written by the fake itself; returns its id.
    std::string add_event(const std::string& name, nlohmann::json event, bool trash = false);
    std::optional<nlohmann::json> find(const std::string& id) const;
    // Every document, live and trashed, in the order of insertion.
    std::vector<nlohmann::json> docs() const;

    void set_job_script(FakeJobScript script);
    int job_polls() const;  // every job poll answered so far

private:
    struct Job {
        FakeJobScript script;
        std::chrono::steady_clock::time_point written;
        int polls = 0;
        std::string doc_id;
        nlohmann::json change;  // the new document, or the members to set
        bool create = false;
        bool applied = false;
    };

    void list(const BackendCall& call, FakeResponder& res);
    void read(const BackendCall& call, FakeResponder& res);
    void write(const BackendCall& call, FakeResponder& res, bool create);
    void poll(const BackendCall& call, FakeResponder& res);
    nlohmann::json* doc_locked(const std::string& id);
    std::string new_id_locked();

    mutable std::mutex mu_;
    std::string creator_;
    std::vector<nlohmann::json> docs_;
    std::vector<std::pair<std::string, Job>> jobs_;
    FakeJobScript script_;
    std::int64_t clock_ms_ = 1767225600000;  // 2026-01-01T00:00:00Z
    int next_id_ = 1;
    int job_polls_ = 0;
};

}  // namespace kelo::test
