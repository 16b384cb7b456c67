// The loopback services of the calendar's end-to-end test, run as a child of
// the Python test: Radicale (standing in for Google's CalDAV service, with
// the account's own calendar and the dedicated one) and the fake back end
// (the standard accounts and companies, and the calendar endpoints over
// events created by "bia"). Once both listen it prints one JSON line:
//   {"backend", "caldav", "caldav_user", "caldav_password", "calendar_id",
//    "calendar_name", "user", "password", "company"}
// then answers one JSON line per request line on stdin:
//   {"add_event": {"name", "event"}} -> {"id"}   a back-end event
//   {"add_doc": document} -> {"id"}              a back-end event document as
//                                                given (with its "_id")
//   {"put_ics": {"name", "ics", "calendar"?}}    an event put directly into
//     -> {"status"}                              the calendar of that id
//                                                (the dedicated one without)
//   {"backend_docs": true} -> {"docs"}           every back-end event
//                                                document, trashed ones too
// Anything else, or a failed request, is answered {"error": text}. Both stop
// when stdin closes.
#include <exception>
#include <iostream>
#include <string>
#include <nlohmann/json.hpp>

#include "fakes/kelo_backend.h"
#include "fakes/kelo_backend_events.h"
#include "fakes/kelo_backend_session.h"
#include "fakes/radicale_server.h"
#include "text/percent.h"

namespace {

using kelo::test::RadicaleServer;
using Json = nlohmann::json;

constexpr const char* kDedicatedId = "kelo-acme";
constexpr const char* kDedicatedName = "Kelo · Acme";

void say(const Json& line) {
    std::cout << line.dump() << std::endl;  // flushed: the test waits for each line
}

Json answer(const RadicaleServer& radicale, kelo::test::FakeEventStore& events, const std::string& line) {
    auto request = Json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object()) return {{"error", "not a JSON object"}};
    if (auto add = request.find("add_event"); add != request.end())
        return {{"id", events.add_event(add->at("name").get<std::string>(), add->at("event"))}};
    if (auto doc = request.find("add_doc"); doc != request.end()) {
        events.add(*doc);
        return {{"id", doc->at("_id")}};
    }
    if (request.contains("backend_docs")) return {{"docs", events.docs()}};
    if (auto put = request.find("put_ics"); put != request.end()) {
        const std::string calendar =
            kelo::text::percent_encode_segment(put->value("calendar", std::string(kDedicatedId)));
        std::string path = "/kelo/calendar/dav/" + calendar + "/events/" + put->at("name").get<std::string>() + ".ics";
        return {{"status", radicale.request("PUT", path, put->at("ics").get<std::string>(), "text/calendar")}};
    }
    return {{"error", "unknown request"}};
}

}  // namespace

int main() {
    try {
        RadicaleServer radicale;
        radicale.make_calendar(RadicaleServer::kUser);  // the account's own calendar: its home
        radicale.make_calendar(kDedicatedId, kDedicatedName);
        kelo::test::KeloBackendFake backend;
        kelo::test::SessionBackend session(backend);
        session.add_standard_world();
        kelo::test::FakeEventStore events(backend, kelo::test::SessionBackend::kBiaId);
        say({{"backend", backend.base_url()},
             {"caldav", radicale.base_url()},
             {"caldav_user", RadicaleServer::kUser},
             {"caldav_password", RadicaleServer::kPassword},
             {"calendar_id", kDedicatedId},
             {"calendar_name", kDedicatedName},
             {"user", "bia"},
             {"password", "segredo-bia"},
             {"company", "acme_db"}});
        for (std::string line; std::getline(std::cin, line);) {
            try {
                say(answer(radicale, events, line));
            } catch (const std::exception& e) {
                say({{"error", e.what()}});
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "calendar services: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
