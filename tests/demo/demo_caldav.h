#pragma once
// The demo's CalDAV service: Radicale behind a loopback relay that gives
// the account's calendar home the listing of Google's layout. Radicale
// lists under a home only the collections inside it, that is the account's
// own calendar alone; Google's home names every calendar of the account,
// each at "/calendar/dav/{id}/events/". The relay answers a PROPFIND of
// depth 1 on the home with Radicale's answer for it plus Radicale's answer
// (depth 0) for each calendar of `calendars`, and hands every other request
// to Radicale as it came. Listens on 127.0.0.1 on a port of its own; stops
// with the object.
#include <memory>
#include <string>
#include <vector>

#include "fakes/http_server.h"
#include "fakes/radicale_server.h"

namespace kelo::demo {

class CalDavHome {
public:
    // `calendars`: the ids of the account's calendars outside its home.
    CalDavHome(const test::RadicaleServer& radicale, std::vector<std::string> calendars);
    CalDavHome(const CalDavHome&) = delete;  // the server's handler holds `this`
    CalDavHome& operator=(const CalDavHome&) = delete;

    // Radicale's base URL, with the relay's port.
    std::string base_url() const;

private:
    const test::RadicaleServer& radicale_;
    std::vector<std::string> calendars_;
    std::unique_ptr<test::FakeHttpServer> server_;
};

}  // namespace kelo::demo
