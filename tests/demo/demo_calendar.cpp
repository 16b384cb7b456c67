/*
 * Fills the demo's two event sources with a fixed set of appointments placed relative to the week
 * of a given moment. Times are worked out as days and hours from that week's Sunday in Brasília
 * and stored as UTC instants. From there they are written as JSON events for the fake back end, or
 * as iCalendar files sent to Radicale by PUT.
 */
#include "demo_calendar.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string>
#include <nlohmann/json.hpp>

namespace kelo::demo {

namespace {

using Clock = std::chrono::system_clock;
// A fixed offset, added to go from UTC to Brasília's time and subtracted to come back.
constexpr auto kBrasilia = std::chrono::hours(-3);

// Midnight in Brasília of the Sunday that begins the week of `now`, in UTC.
Clock::time_point week_start(Clock::time_point now) {
    // Shifting the instant lets the UTC functions read Brasília's calendar. For Monday 01:00 UTC
    // this is Sunday 22:00, so tm_wday is 0, the floor is that Sunday's midnight, and taking the
    // offset off again gives Sunday 03:00 UTC.
    auto local = now + kBrasilia;
    std::time_t t = Clock::to_time_t(local);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    auto days = std::chrono::floor<std::chrono::days>(local) - std::chrono::days(tm.tm_wday);
    return days - kBrasilia;
}

// The moment `day` days after the week's start at hh:mm in Brasília.
Clock::time_point at(Clock::time_point week, int day, int hour, int minute = 0) {
    // Day 0 is Sunday, and days above 6 run into the next week: day 8 at 9 is the following Monday
    // at 09:00, or 12:00 UTC.
    return week + std::chrono::days(day) + std::chrono::hours(hour) + std::chrono::minutes(minute);
}

std::string format_utc(Clock::time_point t, const char* pattern) {
    std::time_t s = Clock::to_time_t(t);
    std::tm tm{};
    ::gmtime_r(&s, &tm);
    // strftime() leaves the buffer undefined when the text does not fit, so a pattern must yield
    // fewer than 32 characters. The longest here yields 20.
    char buf[32];
    std::strftime(buf, sizeof buf, pattern, &tm);
    return buf;
}

// The Z is right because format_utc() breaks the time down in UTC. 09:00 in Brasília on 14
// December 2026 becomes "2026-12-14T12:00:00Z" here and "20261214T120000Z" in ics_time().
std::string iso(Clock::time_point t) { return format_utc(t, "%Y-%m-%dT%H:%M:%SZ"); }
std::string ics_time(Clock::time_point t) { return format_utc(t, "%Y%m%dT%H%M%SZ"); }
// The Brasília date of `t` as iCalendar's DATE.
std::string ics_date(Clock::time_point t) { return format_utc(t + kBrasilia, "%Y%m%d"); }

void add_company_event(test::FakeEventStore& events, const std::string& name, Clock::time_point start,
                       Clock::time_point end, const std::string& description) {
    events.add_event(name,
                     {{"start", iso(start)}, {"end", iso(end)}, {"all_day", false}, {"description", description}});
}

// start_line and end_line come without a line end, while `extra` must bring its own CRLF for each
// line. Texts go in as they are, so commas must already be escaped.
void put_own_event(const test::RadicaleServer& radicale, const std::string& uid, const std::string& summary,
                   const std::string& start_line, const std::string& end_line, const std::string& extra = "") {
    std::string ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Kelo//demo//PT\r\nBEGIN:VEVENT\r\nUID:" + uid +
                      "\r\nDTSTAMP:20261201T120000Z\r\n" + start_line + "\r\n" + end_line + "\r\nSUMMARY:" + summary +
                      "\r\n" + extra + "END:VEVENT\r\nEND:VCALENDAR\r\n";
    std::string path = "/kelo/calendar/dav/" + std::string(test::RadicaleServer::kUser) + "/events/" + uid + ".ics";
    int status = radicale.request("PUT", path, ics, "text/calendar; charset=utf-8");
    // 201 means created and 204 replaced. The uid also names the file, so a repeated uid
    // overwrites the earlier event.
    if (status != 201 && status != 204) throw std::runtime_error("Radicale refused the event " + uid);
}

}  // namespace

void fill_calendars(const test::RadicaleServer& radicale, test::FakeEventStore& events, Clock::time_point now) {
    // The calendar has to exist before put_own_event() can store events in it.
    radicale.make_calendar(test::RadicaleServer::kUser, kOwnCalendarName, "#2e7d32");
    radicale.make_calendar(kDedicatedCalendarId, kDedicatedCalendarName, "#00796b");
    const auto week = week_start(now);

    add_company_event(events, "Reunião semanal de vendas", at(week, 1, 9), at(week, 1, 10),
                      "Pauta: metas de dezembro, funil e renovações.");
    // Tuesday 14:00 to 16:30; the interview after it runs from 14:30 to 15:15, inside this one.
    add_company_event(events, "Treinamento do ERP", at(week, 2, 14), at(week, 2, 16, 30),
                      "Novo módulo de estoque, sala 2.");
    add_company_event(events, "Entrevista — analista financeiro", at(week, 2, 14, 30), at(week, 2, 15, 15),
                      "Candidata: Márcia Guimarães.");
    add_company_event(events, "Orçamento 2027 com Caio e Bia", at(week, 4, 10), at(week, 4, 11, 30),
                      "Levar a planilha de previsões de vendas.");
    add_company_event(events, "Visita técnica à fábrica de embalagens em Jundiaí com a equipe de compras",
                      at(week, 3, 8), at(week, 3, 12), "Saída às 7h da sede.");
    add_company_event(events, "Fechamento do mês", at(week, 8, 9), at(week, 8, 12), "Conciliação bancária.");

    put_own_event(radicale, "dentista", "Dentista", "DTSTART:" + ics_time(at(week, 3, 17)),
                  "DTEND:" + ics_time(at(week, 3, 17, 45)), "LOCATION:Rua das Flores\\, 120\r\n");
    put_own_event(radicale, "ingles", "Aula de inglês", "DTSTART:" + ics_time(at(week, 2, 19)),
                  "DTEND:" + ics_time(at(week, 2, 20, 30)));
    // All-day events use dates, and DTEND is the first day after the event: days 5 to 6 cover
    // Friday alone. Noon keeps the moment well inside the intended Brasília date.
    put_own_event(radicale, "confraternizacao", "Confraternização de fim de ano",
                  "DTSTART;VALUE=DATE:" + ics_date(at(week, 5, 12)), "DTEND;VALUE=DATE:" + ics_date(at(week, 6, 12)),
                  "DESCRIPTION:Restaurante Sabor Mineiro\\, às 20h.\r\n");
    // Days 10 to 13 cover Wednesday to Friday of the next week.
    put_own_event(radicale, "ferias", "Férias coletivas", "DTSTART;VALUE=DATE:" + ics_date(at(week, 10, 12)),
                  "DTEND;VALUE=DATE:" + ics_date(at(week, 13, 12)));
}

}  // namespace kelo::demo
