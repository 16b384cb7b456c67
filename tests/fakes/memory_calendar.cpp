#include "fakes/memory_calendar.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "text/rfc3339.h"

namespace kelo::test {

using calendar::KeloEvent;
using calendar::RemoteEvent;
using Json = nlohmann::json;

namespace {

std::string memory_text(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

calendar::EventTime memory_time(const Json& value) {
    calendar::EventTime t;
    if (!value.is_object()) return t;
    if (auto d = memory_text(value, "date"); !d.empty()) t.date = d;
    if (auto d = memory_text(value, "dateTime"); !d.empty()) t.date_time = d;
    return t;
}

// The keys of a Google event resource that are present, onto `event`.
void memory_apply_resource(RemoteEvent& event, const Json& resource) {
    if (!resource.is_object()) return;
    if (resource.contains("summary")) event.summary = memory_text(resource, "summary");
    if (resource.contains("description")) event.description = memory_text(resource, "description");
    if (resource.contains("location")) event.location = memory_text(resource, "location");
    if (resource.contains("start")) event.start = memory_time(resource["start"]);
    if (resource.contains("end")) event.end = memory_time(resource["end"]);
    if (resource.contains("recurrence"))
        event.recurring = resource["recurrence"].is_array() && !resource["recurrence"].empty();
    if (const Json* p = resource.contains("extendedProperties") ? &resource["extendedProperties"] : nullptr;
        p && p->is_object() && p->contains("private")) {
        std::string id = memory_text((*p)["private"], "keloEventId");
        event.kelo_event_id = id.empty() ? std::nullopt : std::optional<std::string>(id);
    }
}

std::optional<text::PreciseTime> memory_instant(const std::string& text) { return text::read_rfc3339_precise(text); }

}  // namespace

std::string ChangeClock::tick() {
    using namespace std::chrono;
    ++seconds_;
    const sys_seconds at = sys_days{year{2026} / January / 1} + seconds{seconds_};
    const auto day = floor<days>(at);
    const year_month_day ymd{day};
    const hh_mm_ss hms{at - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.000Z", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return text;
}

int CalFaultPlan::calls(CalOp op) const {
    auto it = calls_.find(op);
    return it == calls_.end() ? 0 : it->second;
}

const CalFailure* CalFaultPlan::call(CalOp op, const std::string& id) const {
    ++calls_[op];
    for (const auto& f : failures_)
        if (f.op == op && (f.id.empty() || f.id == id)) return &f;
    return nullptr;
}

// ---- the remote calendar

RemoteEvent* MemoryRemoteCalendar::find_live(const std::string& id) const {
    auto it = index_.find(id);
    if (it == index_.end()) return nullptr;
    RemoteEvent& e = events_[it->second].event;
    return e.status == "cancelled" ? nullptr : &e;
}

const RemoteEvent* MemoryRemoteCalendar::find(const std::string& id) const { return find_live(id); }

void MemoryRemoteCalendar::touch(const std::string& id) const { events_[index_.at(id)].serial = ++serial_; }

std::string MemoryRemoteCalendar::add(RemoteEvent event) {
    if (event.id.empty()) event.id = "g" + std::to_string(++next_id_);
    if (event.status.empty()) event.status = "confirmed";
    if (event.updated.empty()) event.updated = clock_.tick();
    std::string id = event.id;
    index_[id] = events_.size();
    events_.push_back({std::move(event), 0});
    touch(id);
    return id;
}

bool MemoryRemoteCalendar::cancel(const std::string& id) {
    auto* e = find_live(id);
    if (!e) return false;
    RemoteEvent stub;
    stub.id = id;
    stub.status = "cancelled";
    *e = std::move(stub);
    touch(id);
    return true;
}

bool MemoryRemoteCalendar::vanish(const std::string& id) {
    auto* e = find_live(id);
    if (!e) return false;
    e->status = "cancelled";
    return true;
}

std::vector<RemoteEvent> MemoryRemoteCalendar::live() const {
    std::vector<RemoteEvent> out;
    for (const auto& s : events_)
        if (s.event.status != "cancelled") out.push_back(s.event);
    return out;
}

std::expected<calendar::RemoteChanges, calendar::ListChangesError> MemoryRemoteCalendar::list_changes(
    const std::optional<std::string>& sync_token) const {
    std::lock_guard lock(clock_.mutex());
    using LE = calendar::ListChangesError;
    if (const auto* f = faults_.call(CalOp::List, {})) return std::unexpected(LE{LE::Kind::Failed, f->text});
    if (reset_always_) return std::unexpected(LE{LE::Kind::Reset, {}});
    calendar::RemoteChanges out;
    auto give = [&](const RemoteEvent& e) {
        if (std::ranges::find(unreadable_, e.id) != unreadable_.end())
            out.unreadable_ids.push_back(e.id);
        else
            out.events.push_back(e);
    };
    if (!sync_token) {
        for (const auto& s : events_)
            if (s.event.status != "cancelled") give(s.event);
    } else {
        std::uint64_t since = 0;
        if (!sync_token->starts_with("s") || std::sscanf(sync_token->c_str() + 1, "%lu", &since) != 1 ||
            since < tokens_from_)
            return std::unexpected(LE{LE::Kind::Reset, {}});
        std::vector<const Stored*> changed;
        for (const auto& s : events_)
            if (s.serial > since) changed.push_back(&s);
        std::ranges::sort(changed, [](const Stored* a, const Stored* b) { return a->serial < b->serial; });
        for (const Stored* s : changed) give(s->event);
    }
    if (!withhold_token_) out.next_sync_token = "s" + std::to_string(std::max(serial_, tokens_from_));
    return out;
}

std::expected<RemoteEvent, std::string> MemoryRemoteCalendar::create_event(const Json& event) const {
    std::lock_guard lock(clock_.mutex());
    RemoteEvent created;
    memory_apply_resource(created, event);
    if (const auto* f = faults_.call(CalOp::Create, created.kelo_event_id.value_or("")))
        return std::unexpected(f->text);
    created.id = "g" + std::to_string(++next_id_);
    created.status = "confirmed";
    created.updated = clock_.tick();
    index_[created.id] = events_.size();
    events_.push_back({created, 0});
    touch(created.id);
    if (creates_without_id_) return RemoteEvent{};
    return created;
}

std::expected<RemoteEvent, calendar::RemoteUpdateError> MemoryRemoteCalendar::update_event(const std::string& remote_id,
                                                                                           const Json& event) const {
    std::lock_guard lock(clock_.mutex());
    if (const auto* f = faults_.call(CalOp::Update, remote_id))
        return std::unexpected(calendar::RemoteUpdateError{f->text});
    updates_.emplace_back(remote_id, event);
    auto* e = find_live(remote_id);
    if (!e) return std::unexpected(calendar::RemoteUpdateError{"A agenda não foi encontrada no Google.", true});
    memory_apply_resource(*e, event);
    e->updated = clock_.tick();
    touch(remote_id);
    return *e;
}

std::expected<void, std::string> MemoryRemoteCalendar::delete_event(const std::string& remote_id) const {
    std::lock_guard lock(clock_.mutex());
    if (const auto* f = faults_.call(CalOp::Remove, remote_id)) return std::unexpected(f->text);
    if (auto* e = find_live(remote_id)) {
        RemoteEvent stub;
        stub.id = remote_id;
        stub.status = "cancelled";
        *e = std::move(stub);
        touch(remote_id);
    }
    return {};
}

// ---- the back-end store

void MemoryKeloStore::refresh_doc(KeloEvent& event) {
    Json& doc = event.doc;
    if (!doc.is_object()) doc = Json::object();
    Json& object = doc["event"];
    if (!object.is_object()) object = Json::object();
    object["start"] = event.start;
    object["end"] = event.end;
    object["all_day"] = event.all_day;
    object["description"] = event.description;
    doc["_id"] = event.id;
    doc["name"] = event.name;
    doc["is_trash"] = event.is_trash;
    doc["document_created_by"] = event.created_by;
    doc["register_update_date"] = event.updated;
}

void MemoryKeloStore::take_event_object(KeloEvent& event, const Json& object) {
    event.start = memory_text(object, "start");
    event.end = memory_text(object, "end");
    event.description = memory_text(object, "description");
    event.all_day = object.is_object() && object.value("all_day", false);
    event.doc["event"] = object;
}

std::string MemoryKeloStore::add(KeloEvent event) {
    if (event.id.empty()) {
        char id[16];
        std::snprintf(id, sizeof id, "k%05d", ++next_id_);
        event.id = id;
    }
    if (event.updated.empty()) event.updated = clock_.tick();
    if (event.created_by.empty()) event.created_by = user_;
    refresh_doc(event);
    std::string id = event.id;
    events_[id] = std::move(event);
    return id;
}

bool MemoryKeloStore::trash(const std::string& id) {
    auto it = events_.find(id);
    if (it == events_.end()) return false;
    it->second.is_trash = true;
    it->second.updated = clock_.tick();
    refresh_doc(it->second);
    return true;
}

const KeloEvent* MemoryKeloStore::find(const std::string& id) const {
    auto it = events_.find(id);
    return it == events_.end() ? nullptr : &it->second;
}

std::vector<KeloEvent> MemoryKeloStore::live() const {
    std::vector<KeloEvent> out;
    for (const auto& [id, e] : events_)
        if (!e.is_trash) out.push_back(e);
    return out;
}

std::expected<std::vector<KeloEvent>, std::string> MemoryKeloStore::changed_since(const std::string& mark) const {
    std::lock_guard lock(clock_.mutex());
    if (const auto* f = faults_.call(CalOp::ChangedSince, {})) return std::unexpected(f->text);
    marks_.push_back(mark);
    const auto after = memory_instant(mark);
    std::vector<KeloEvent> out;
    for (const auto& [id, e] : events_) {
        if (e.is_trash) continue;
        auto at = memory_instant(e.updated);
        if (!after || (at && *at > *after)) out.push_back(e);
    }
    return out;
}

std::expected<calendar::KeloEventsByIds, std::string> MemoryKeloStore::events_by_ids(
    const std::vector<std::string>& ids) const {
    std::lock_guard lock(clock_.mutex());
    if (const auto* f = faults_.call(CalOp::ByIds, {})) return std::unexpected(f->text);
    asked_ids_.push_back(ids);
    calendar::KeloEventsByIds out;
    out.live.reserve(ids.size());
    for (const auto& id : ids) {
        auto it = events_.find(id);
        if (it == events_.end()) continue;
        if (it->second.is_trash)
            out.trashed_ids.push_back(id);
        else
            out.live.push_back(it->second);
    }
    return out;
}

std::expected<KeloEvent, std::string> MemoryKeloStore::create_event(const std::string& name, const Json& event) const {
    std::lock_guard lock(clock_.mutex());
    if (const auto* f = faults_.call(CalOp::Create, name)) return std::unexpected(f->text);
    KeloEvent created;
    char id[16];
    std::snprintf(id, sizeof id, "k%05d", ++next_id_);
    created.id = id;
    created.name = name;
    take_event_object(created, event);
    created.created_by = user_;
    created.updated = clock_.tick();
    refresh_doc(created);
    events_[created.id] = created;
    return created;
}

std::expected<KeloEvent, std::string> MemoryKeloStore::update_event(const std::string& id, const std::string& name,
                                                                    const Json& event) const {
    std::lock_guard lock(clock_.mutex());
    if (const auto* f = faults_.call(CalOp::Update, id)) return std::unexpected(f->text);
    auto it = events_.find(id);
    if (it == events_.end()) return std::unexpected("O Kelo recusou: Evento não encontrado.");
    KeloEvent& e = it->second;
    e.name = name;
    take_event_object(e, event);
    e.updated = clock_.tick();
    refresh_doc(e);
    return e;
}

std::expected<void, std::string> MemoryKeloStore::delete_event(const std::string& id) const {
    std::lock_guard lock(clock_.mutex());
    if (const auto* f = faults_.call(CalOp::Remove, id)) return std::unexpected(f->text);
    auto it = events_.find(id);
    if (it == events_.end()) return std::unexpected("O Kelo recusou: Evento não encontrado.");
    it->second.is_trash = true;
    it->second.updated = clock_.tick();
    refresh_doc(it->second);
    return {};
}

}  // namespace kelo::test
