#pragma once
// The demo calendars: in Radicale, the account's own calendar (shown beside
// the company's events) with personal appointments, all-day ones among them,
// and the dedicated calendar that the sync keeps in step with the company's
// events (empty until the first sync); in the fake back end, the company's
// events of the signed-in user. Everything falls in the week of `now` and
// the next one, at office hours in Brasília's time, with two events that
// overlap.
#include <chrono>

#include "fakes/kelo_backend_events.h"
#include "fakes/radicale_server.h"

namespace kelo::demo {

inline constexpr const char* kOwnCalendarName = "Agenda pessoal";
inline constexpr const char* kDedicatedCalendarId = "kelo-acme";
// The name the application gives the dedicated calendar of the demo
// company ("Acme Ltda").
inline constexpr const char* kDedicatedCalendarName = "Kelo · Acme Ltda";

void fill_calendars(const test::RadicaleServer& radicale, test::FakeEventStore& events,
                    std::chrono::system_clock::time_point now);

}  // namespace kelo::demo
