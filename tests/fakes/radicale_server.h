#pragma once
// A real Radicale CalDAV server for tests, started by the test with Debian's
// /usr/bin/python3 on a free loopback port (plain http), with its own
// configuration in a temporary folder: htpasswd users (plain text), storage
// on the file system, rights from a file, no web interface. Stopped and
// removed by the destructor.
//
// Layout. The client speaks Google's CalDAV layout: the calendar home
// "/calendar/dav/{user}/" and the events of calendar X
// "/calendar/dav/{X}/events/". Radicale serves any tree of collections, so
// base_url() ends in the path prefix "/kelo" and make_calendar() builds that
// tree under it: plain collections "kelo/", "kelo/calendar/",
// "kelo/calendar/dav/" and "kelo/calendar/dav/{X}/", and the calendar
// collection "kelo/calendar/dav/{X}/events/". A calendar whose id is a user's
// address is therefore the one calendar that a listing of that user's home
// finds, like the primary calendar on Google; calendars of other ids serve
// the event tests, one id per test. Hrefs in Radicale's answers are absolute
// paths that include the prefix.
//
// Rights: kReader may only read under "kelo/", any other user (kUser) may
// read and write there, and everyone may read the root.
#include <string>
#include <sys/types.h>

namespace kelo::test {

class RadicaleServer {
public:
    RadicaleServer();  // throws std::runtime_error when it cannot start
    ~RadicaleServer();
    RadicaleServer(const RadicaleServer&) = delete;
    RadicaleServer& operator=(const RadicaleServer&) = delete;

    static constexpr const char* kUser = "ana@example.com";
    static constexpr const char* kPassword = "abcdefghijklmnop";
    static constexpr const char* kReader = "leo@example.com";
    static constexpr const char* kReaderPassword = "qrstuvwxyzabcdef";

    int port() const { return port_; }
    std::string base_url() const;  // "http://127.0.0.1:PORT/kelo"

    // Makes the calendar of id `calendar_id` (and the collections above it)
    // as kUser; an empty name or colour is not set. Throws when Radicale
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
    // The folder under which Radicale keeps its collections (for a
    // benchmark that writes many resources as files at once).
    std::string collections_dir() const { return dir_ + "/collections/collection-root"; }

private:
    std::string dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace kelo::test
