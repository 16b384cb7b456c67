/*
 * Keeps event documents in memory and serves them as a paged list, single reads and asynchronous
 * writes. A write changes no document: it queues a job holding the change and a copy of the
 * current script, and answers the job's id. Polling that job applies the change once the script
 * lets it finish, so until then reads show the old state. Documents, jobs, script and the fake
 * clock are shared under mu_, and the routes capture `this`, so the store must live until the
 * backend has stopped.
 */
#include "fakes/kelo_backend_events.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace kelo::test {

using nlohmann::json;

namespace {

void refuse(FakeResponder& res, int status, std::string message) {
    send_json(res, status, {{"message", std::move(message)}});
}

std::string doc_id(const json& doc) {
    // The contains() checks come first because operator[] on a const json must not be given a
    // missing key. A document without a usable id yields an empty string.
    if (!doc.is_object() || !doc.contains("_id")) return {};
    const json& id = doc["_id"];
    if (id.is_string()) return id.get<std::string>();
    if (id.is_object() && id.contains("$oid") && id["$oid"].is_string()) return id["$oid"].get<std::string>();
    return {};
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Counts days from 1970-01-01, which gives 0. Years run from March, so January and February
    // belong to the year before and a leap day comes last. For 2000-03-01 the era is 5 and the day
    // within it 0, so the result is 5 * 146097 - 719468 = 11017.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// "YYYY-MM-DDTHH:MM:SS", an optional ".fff", then "Z" or "+00:00".
std::optional<std::int64_t> text_millis(const std::string& s) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, used = 0;
    // %n is not counted among the six conversions; it stores the characters read. Requiring 19
    // rejects shortened fields: "2025-1-02T03:04:05" yields six numbers but stops at 18.
    if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec, &used) != 6 || used != 19)
        return std::nullopt;
    std::string_view rest = std::string_view(s).substr(19);
    int ms = 0;
    // A fraction needs exactly three digits: ".25Z" fails on the 'Z', and ".123456Z" leaves
    // "456Z", which is no accepted zone.
    if (rest.size() >= 4 && rest[0] == '.') {
        for (char c : rest.substr(1, 3)) {
            if (c < '0' || c > '9') return std::nullopt;
            ms = ms * 10 + (c - '0');
        }
        rest.remove_prefix(4);
    }
    if (rest != "Z" && rest != "+00:00") return std::nullopt;
    std::int64_t days = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    // `days` is 64 bits wide, which keeps the whole product so. "1970-01-02T00:00:01.250Z" gives
    // 86400000 + 1000 + 250 = 86401250.
    return ((days * 24 + h) * 60 + mi) * 60000 + sec * 1000 + ms;
}

// The instant of a date member in any of the forms the back end writes.
std::optional<std::int64_t> date_millis(const json& v) {
    if (v.is_string()) return text_millis(v.get<std::string>());
    if (!v.is_object() || !v.contains("$date")) return std::nullopt;
    const json& d = v["$date"];
    if (d.is_number_integer()) return d.get<std::int64_t>();
    if (d.is_string()) return text_millis(d.get<std::string>());
    if (d.is_object() && d.contains("$numberLong") && d["$numberLong"].is_string())
        return std::stoll(d["$numberLong"].get<std::string>());
    return std::nullopt;
}

// Whether a document passes one of the filters the calendar client sends;
// none for a filter the fake does not know.
std::optional<bool> passes(const json& filter, const json& doc) {
    // Whether the result is empty must depend on the filter alone, never on the document: list()
    // tests the filter once against an empty object and then dereferences the result for the
    // stored documents.
    if (!filter.is_object()) return std::nullopt;
    if (filter.empty()) return true;
    if (filter.size() != 1) return std::nullopt;
    if (filter.contains("_id")) {
        const json& in = filter["_id"];
        if (!in.is_object() || !in.contains("$in") || !in["$in"].is_array()) return std::nullopt;
        std::string id = doc_id(doc);
        return std::ranges::any_of(in["$in"], [&](const json& v) { return v.is_string() && v == id; });
    }
    if (filter.contains("register_update_date")) {
        json::json_pointer at("/register_update_date/$gt/$date");
        if (!filter.contains(at) || !filter.at(at).is_string()) return std::nullopt;
        auto mark = text_millis(filter.at(at).get<std::string>());
        if (!mark) return std::nullopt;
        auto changed = doc.contains("register_update_date") ? date_millis(doc["register_update_date"]) : std::nullopt;
        // The comparison is strict, so a document changed exactly at the mark is left out, as is
        // one without a readable date.
        return changed && *changed > *mark;
    }
    return std::nullopt;
}

// Only a boolean true counts as trash; a missing member means false. value() throws on anything
// but an object.
bool in_trash(const json& doc) { return doc.value("is_trash", json(false)) == json(true); }

std::optional<std::size_t> count_value(const std::optional<std::string>& text) {
    // The digit check keeps out signs and blanks, which stoul would accept; emptiness is tested
    // separately because all_of holds for an empty text.
    if (!text || text->empty() || !std::ranges::all_of(*text, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoul(*text);
}

}  // namespace

FakeEventStore::FakeEventStore(KeloBackendFake& backend, std::string creator) : creator_(std::move(creator)) {
    backend.route("GET", "/events", [this](const BackendCall& c, FakeResponder& r) { list(c, r); });
    backend.route("POST", "/events", [this](const BackendCall& c, FakeResponder& r) { write(c, r, true); });
    backend.route("GET", "/events/{id}", [this](const BackendCall& c, FakeResponder& r) { read(c, r); });
    backend.route("PATCH", "/events/{id}", [this](const BackendCall& c, FakeResponder& r) { write(c, r, false); });
    // This does not clash with /events/{id}, since a placeholder matches a single path segment.
    backend.route("GET", "/events/jobs/{job}", [this](const BackendCall& c, FakeResponder& r) { poll(c, r); });
}

void FakeEventStore::add(json doc) {
    std::lock_guard lk(mu_);
    docs_.push_back(std::move(doc));
}

std::string FakeEventStore::add_event(const std::string& name, json event, bool trash) {
    std::lock_guard lk(mu_);
    std::string id = new_id_locked();
    // Moving the clock on gives successive documents distinct update dates that a "$gt" filter can
    // separate. The two dates below hold the same instant in different forms, an integer and a
    // "$numberLong" text.
    clock_ms_ += 1000;
    docs_.push_back({{"_id", {{"$oid", id}}},
                     {"name", name},
                     {"event", std::move(event)},
                     {"is_trash", trash},
                     {"document_created_by", {{"$oid", creator_}}},
                     {"register_date", {{"$date", clock_ms_}}},
                     {"register_update_date", {{"$date", {{"$numberLong", std::to_string(clock_ms_)}}}}}});
    return id;
}

std::optional<json> FakeEventStore::find(const std::string& id) const {
    std::lock_guard lk(mu_);
    for (const json& doc : docs_)
        if (doc_id(doc) == id) return doc;
    return std::nullopt;
}

void FakeEventStore::set_job_script(FakeJobScript script) {
    std::lock_guard lk(mu_);
    script_ = std::move(script);
}

int FakeEventStore::job_polls() const {
    std::lock_guard lk(mu_);
    return job_polls_;
}

json* FakeEventStore::doc_locked(const std::string& id) {
    // The pointer leads into docs_, so it is good only while mu_ is held and until the next
    // push_back.
    for (json& doc : docs_)
        if (doc_id(doc) == id) return &doc;
    return nullptr;
}

std::string FakeEventStore::new_id_locked() {
    // Room for 24 characters and the terminator: "65f0" plus the counter padded to 20 digits.
    char buf[25];
    std::snprintf(buf, sizeof buf, "65f0%020d", next_id_++);
    return buf;
}

std::vector<json> FakeEventStore::docs() const {
    std::lock_guard lk(mu_);
    return docs_;
}

void FakeEventStore::list(const BackendCall& call, FakeResponder& res) {
    auto size = count_value(call.query_value("qty_docs_page"));
    auto page = count_value(call.query_value("current_page"));
    json filter = json::parse(call.query_value("query").value_or(""), nullptr, false);
    bool trash = call.query_value("is_trash") == "true";
    // Pages count from 0, so page 0 is valid, but a size of 0 would divide by zero below.
    if (!size || *size == 0 || !page) return refuse(res, 400, "paginação inválida");
    if (!passes(filter, json::object())) return refuse(res, 400, "filtro não suportado");

    std::vector<json> found;
    {
        std::lock_guard lk(mu_);
        for (const json& doc : docs_)
            if (*passes(filter, doc) && in_trash(doc) == trash) found.push_back(doc);
    }
    json docs = json::array();
    // With 5 matches and a size of 2, page 2 starts at index 4 and holds one document, and the
    // page count is (5 + 1) / 2 = 3. A page past the end is empty.
    for (std::size_t i = *page * *size; i < found.size() && i < (*page + 1) * *size; ++i) docs.push_back(found[i]);
    send_json(res, 200, {{"docs", docs}, {"pagination", {{"qty_of_pages", (found.size() + *size - 1) / *size}}}});
}

void FakeEventStore::read(const BackendCall& call, FakeResponder& res) {
    auto doc = find(call.param("id"));
    if (!doc) return refuse(res, 404, "Evento não encontrado");
    send_json(res, 200, {{"result", *doc}});
}

void FakeEventStore::write(const BackendCall& call, FakeResponder& res, bool create) {
    json body = json::parse(call.req.body, nullptr, false);
    if (!body.is_object()) return refuse(res, 400, "corpo inválido");
    std::lock_guard lk(mu_);
    Job job;
    // Copied, so a later set_job_script() does not affect jobs already queued.
    job.script = script_;
    job.written = std::chrono::steady_clock::now();
    job.create = create;
    if (create) {
        if (!body.contains("name") || !body["name"].is_string()) return refuse(res, 400, "nome obrigatório");
        job.doc_id = new_id_locked();
        job.change = {{"_id", {{"$oid", job.doc_id}}},
                      {"name", body["name"]},
                      {"event", body.value("event", json::object())},
                      {"is_trash", false},
                      {"document_created_by", {{"$oid", creator_}}}};
        if (body.contains("description")) job.change["description"] = body["description"];
    } else {
        job.doc_id = call.param("id");
        if (!doc_locked(job.doc_id)) return refuse(res, 404, "Evento não encontrado");
        // The body must repeat the path's id as a plain string. It is then removed, so that
        // applying the change cannot overwrite the stored "$oid" form.
        if (body.value("_id", json()) != json(job.doc_id)) return refuse(res, 400, "_id não confere");
        body.erase("_id");
        job.change = std::move(body);
    }
    // Ids come from the number of jobs, so they stay unique only as long as finished jobs remain
    // in jobs_.
    std::string job_id = "job-" + std::to_string(jobs_.size() + 1);
    jobs_.emplace_back(job_id, std::move(job));
    send_json(res, 200, {{"job_id", job_id}});
}

void FakeEventStore::poll(const BackendCall& call, FakeResponder& res) {
    std::unique_lock lk(mu_);
    auto it = std::ranges::find(jobs_, call.param("job"), &std::pair<std::string, Job>::first);
    if (it == jobs_.end()) {
        lk.unlock();
        return refuse(res, 404, "tarefa não encontrada");
    }
    ++job_polls_;
    Job& job = it->second;
    // With failing_polls = 2, the first two polls give n = -1 and 0 and answer 500; the third
    // gives n = 1 and is the first that counts towards script.polls.
    int n = ++job.polls - job.script.failing_polls;
    json answer = {{"status", "running"}};
    if (n <= 0) {
        lk.unlock();
        return res.send(500, "");
    }
    const bool taken = std::chrono::steady_clock::now() - job.written >= job.script.takes;
    // A script with polls = 0 never finishes. Otherwise both the poll count and the elapsed time
    // must be reached; until then the answer stays "running".
    if (job.script.polls != 0 && n >= job.script.polls && taken) {
        // A scripted outcome is sent as it is and the change is not applied, so the store keeps
        // its old state.
        if (job.script.outcome) {
            answer = *job.script.outcome;
        } else {
            // Later polls of a finished job repeat the "done" answer; without this flag they would
            // append a created document again and advance the clock.
            if (!job.applied) {
                clock_ms_ += 1000;
                json* doc = job.create ? nullptr : doc_locked(job.doc_id);
                if (job.create) {
                    job.change["register_date"] = {{"$date", clock_ms_}};
                    docs_.push_back(job.change);
                    // Taken after the push_back, which may move the stored documents.
                    doc = &docs_.back();
                } else if (doc) {
                    // Merges top-level members only: a new "event" replaces the old one whole, and
                    // members absent from the change stay.
                    for (auto& [k, v] : job.change.items()) (*doc)[k] = v;
                }
                if (doc) (*doc)["register_update_date"] = {{"$date", {{"$numberLong", std::to_string(clock_ms_)}}}};
                job.applied = true;
            }
            answer = {{"status", "done"}, {"doc_ids", json::array({job.doc_id})}};
        }
    }
    lk.unlock();
    send_json(res, 200, answer);
}

}  // namespace kelo::test
