#pragma once
// A real CalDAV server for tests, started by the test on a free loopback
// port (plain http) with Debian's /usr/bin/python3, in a temporary folder of
// its own; stopped and removed by the destructor. Radicale
// (radicale_server.h) checks users and rights; Xandikos (xandikos_server.h)
// has no authentication and takes any credentials.
//
// Layout. The client speaks Google's CalDAV layout: the calendar home
// "/calendar/dav/{user}/" and the events of calendar X
// "/calendar/dav/{X}/events/". Both servers serve any tree of collections,
// so base_url() ends in the path prefix "/kelo" and make_calendar() builds
// that tree under it: plain collections "kelo/", "kelo/calendar/",
// "kelo/calendar/dav/" and "kelo/calendar/dav/{X}/", and the calendar
// collection "kelo/calendar/dav/{X}/events/". A calendar whose id is a user's
// address is therefore the one calendar that a listing of that user's home
// finds, like the primary calendar on Google; calendars of other ids serve
// the event tests, one id per test. Hrefs in the answers are absolute paths
// that include the prefix.
#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::test {

class DavServer {
public:
    virtual ~DavServer();
    DavServer(const DavServer&) = delete;
    DavServer& operator=(const DavServer&) = delete;

    // The user that request() and the tests sign in as.
    static constexpr const char* kUser = "ana@example.com";
    static constexpr const char* kPassword = "abcdefghijklmnop";

    // "radicale" or "xandikos", as the tests' names give it.
    const std::string& name() const { return name_; }
    int port() const { return port_; }
    std::string base_url() const;  // "http://127.0.0.1:PORT/kelo"

    // Makes the calendar of id `calendar_id` (and the collections above it)
    // as kUser; an empty name or colour is not set. Throws when the server
    // refuses.
    void make_calendar(const std::string& calendar_id, const std::string& display_name = "",
                       const std::string& color = "") const;

    // One request as kUser to `path` (below the server's root, so with the
    // prefix); the status code, 0 when no answer came.
    int request(const std::string& method, const std::string& path, const std::string& body = "",
                const std::string& content_type = "application/xml; charset=utf-8") const;

    std::string log() const;
    // The temporary folder the server runs in, removed by the destructor.
    const std::string& dir() const { return dir_; }

protected:
    // Makes the folder and picks the port; throws when `module_file` (the
    // server's Python package) is not installed.
    DavServer(std::string name, const std::string& module_file);
    // Starts `argv` (after the interpreter) without any PYTHON* setting of
    // the caller's environment, and waits until it answers.
    void start(const std::vector<std::string>& argv);

private:
    std::string name_;
    std::string dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// Radicale or Xandikos by name(); throws for another name.
std::unique_ptr<DavServer> start_dav_server(std::string_view name);

// One server of each kind for the tests of a suite that runs against both:
// started by the first call for `name`, stopped by stop_shared_dav_servers()
// (the suite's TearDownTestSuite). For the test's main thread only.
DavServer& shared_dav_server(std::string_view name);
void stop_shared_dav_servers();

}  // namespace kelo::test
