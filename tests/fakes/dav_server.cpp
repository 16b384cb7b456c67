/*
 * Runs a CalDAV server as a child process and talks to it with one raw socket per request. The
 * base constructor picks the folder and the port; start, left to the derived classes, spawns the
 * interpreter and waits until an OPTIONS request gets an answer. From then on request sends single
 * exchanges, and make_calendar uses it to build a tree of collections. The destructor stops the
 * process before it removes the folder. Shared servers live in one static map until
 * stop_shared_dav_servers empties it.
 */
#include "fakes/dav_server.h"

#include "fakes/free_port.h"
#include "fakes/radicale_server.h"
#include "fakes/service_process.h"
#include "fakes/xandikos_server.h"
#include "text/base64.h"
#include "text/percent.h"

#include <poll.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kelo::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPython = "/usr/bin/python3";

// One HTTP/1.1 exchange on a fresh connection; the status code of the
// answer, 0 when none came within a few seconds.
int http_exchange(int port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[4096];
        pollfd p{fd, POLLIN, 0};
        // Reads until the server closes the connection, an error comes or five seconds pass
        // without data. This is why request asks for "Connection: close": on a connection kept
        // open, each exchange would wait out the full timeout.
        while (::poll(&p, 1, 5000) == 1) {
            auto n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            answer.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    // "HTTP/1.1 201 Created"
    if (answer.size() < 12 || answer.compare(0, 5, "HTTP/") != 0) return 0;
    // atoi stops at the first character that is not a digit, so "201 Created" gives 201.
    return std::atoi(answer.c_str() + answer.find(' ') + 1);
}

// Escapes for element text only; quotes stay as they are, so the result does not suit an attribute
// value.
std::string xml_text(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else
            out += c;
    }
    return out;
}

}  // namespace

DavServer::DavServer(std::string name, const std::string& module_file) : name_(std::move(name)) {
    // Checked before the folder is made, because the destructor that removes the folder does not
    // run for a constructor that throws.
    if (!fs::exists(kPython) || ::access(module_file.c_str(), R_OK) != 0)
        throw std::runtime_error(name_ + " is not installed (scripts/bootstrap installs it)");
    std::string tmpl = "/tmp/kelo-" + name_ + "-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so tmpl holds the real path
    // afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    port_ = free_port();
}

void DavServer::start(const std::vector<std::string>& argv) {
    // Debian's interpreter and its own modules: no PYTHON* setting of the
    // caller's environment reaches it.
    std::vector<std::string> env_texts;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "PYTHON", 6) != 0) env_texts.emplace_back(*e);
    std::vector<char*> env;
    // These pointers lead into env_texts, so they are taken only once it is complete: a vector
    // that grows moves its strings and would leave them dangling. The null pointer at the end
    // marks where the environment stops.
    for (auto& e : env_texts) env.push_back(e.data());
    env.push_back(nullptr);

    std::vector<std::string> command{kPython};
    command.insert(command.end(), argv.begin(), argv.end());
    pid_ = spawn_service(command, dir_ + "/out.log", env.data());
    // Any status but 0 counts as ready, even a refusal such as 401, since it shows that the server
    // speaks HTTP.
    wait_until_ready(
        pid_, [&] { return request("OPTIONS", "/") != 0; }, name_, [&] { return log(); });
}

DavServer::~DavServer() {
    stop_service(pid_);
    // With an error code, a failed removal is reported here instead of thrown out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::string DavServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/kelo"; }

int DavServer::request(const std::string& method, const std::string& path, const std::string& body,
                       const std::string& content_type) const {
    const std::string credentials = text::base64_encode(std::string(kUser) + ":" + kPassword);
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                      "\r\nAuthorization: Basic " + credentials + "\r\nConnection: close\r\n";
    if (!body.empty()) req += "Content-Type: " + content_type + "\r\n";
    // The length goes along even when it is 0, while a Content-Type is sent only with a body.
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return http_exchange(port_, req);
}

// Works from the top down, since WebDAV makes a collection only inside one that exists. The
// answers to MKCOL are not looked at; what counts is that MKCALENDAR answers 201, and any other
// status throws with the server's log.
void DavServer::make_calendar(const std::string& calendar_id, const std::string& display_name,
                              const std::string& color) const {
    const std::string id = text::percent_encode_segment(calendar_id);
    // The plain collections above it; those that exist already answer 405.
    for (const std::string& path : {std::string("/kelo/"), std::string("/kelo/calendar/"),
                                    std::string("/kelo/calendar/dav/"), "/kelo/calendar/dav/" + id + "/"})
        request("MKCOL", path);
    const std::string path = "/kelo/calendar/dav/" + id + "/events/";
    const std::string props =
        display_name.empty() ? "" : "<D:displayname>" + xml_text(display_name) + "</D:displayname>";
    const std::string body =
        R"(<?xml version="1.0" encoding="utf-8"?><C:mkcalendar xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav">)"
        R"(<D:set><D:prop>)" +
        props + "</D:prop></D:set></C:mkcalendar>";
    if (const int status = request("MKCALENDAR", path, body); status != 201)
        throw std::runtime_error("MKCALENDAR " + calendar_id + ": " + std::to_string(status) + "\n" + log());
    if (color.empty()) return;
    // Xandikos sets no colour given with MKCALENDAR, only by PROPPATCH.
    const std::string patch =
        R"(<?xml version="1.0" encoding="utf-8"?><D:propertyupdate xmlns:D="DAV:" xmlns:A="http://apple.com/ns/ical/">)"
        R"(<D:set><D:prop><A:calendar-color>)" +
        xml_text(color) + "</A:calendar-color></D:prop></D:set></D:propertyupdate>";
    // A PROPPATCH reports its result per property, in a 207 Multi-Status answer.
    if (const int status = request("PROPPATCH", path, patch); status != 207)
        throw std::runtime_error("PROPPATCH " + calendar_id + ": " + std::to_string(status) + "\n" + log());
}

std::string DavServer::log() const {
    // Reads the file from its start on each call; when it cannot be opened, the result is an empty
    // string.
    std::ifstream f(dir_ + "/out.log");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::unique_ptr<DavServer> start_dav_server(std::string_view name) {
    if (name == "radicale") return std::make_unique<RadicaleServer>();
    if (name == "xandikos") return std::make_unique<XandikosServer>();
    throw std::runtime_error("no CalDAV server called " + std::string(name));
}

namespace {

// Gives both functions below the same map, made on first use. std::less<> lets find take a
// string_view without building a string.
std::map<std::string, std::unique_ptr<DavServer>, std::less<>>& shared_dav_servers() {
    static std::map<std::string, std::unique_ptr<DavServer>, std::less<>> servers;
    return servers;
}

}  // namespace

DavServer& shared_dav_server(std::string_view name) {
    auto& servers = shared_dav_servers();
    auto it = servers.find(name);
    // The server is started before emplace inserts anything, so one that fails to start leaves no
    // entry and the next call tries again.
    if (it == servers.end()) it = servers.emplace(std::string(name), start_dav_server(name)).first;
    return *it->second;
}

// Destroying the entries stops the servers. References from shared_dav_server dangle afterwards,
// and a later call for the same name starts a new server on a port picked anew.
void stop_shared_dav_servers() { shared_dav_servers().clear(); }

}  // namespace kelo::test
