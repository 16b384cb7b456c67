#include "fakes/radicale_server.h"

#include "fakes/free_port.h"
#include "fakes/service_process.h"
#include "fakes/temp_dir.h"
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
#include <sstream>
#include <stdexcept>
#include <vector>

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
        while (::poll(&p, 1, 5000) == 1) {
            auto n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            answer.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    // "HTTP/1.1 201 Created"
    if (answer.size() < 12 || answer.compare(0, 5, "HTTP/") != 0) return 0;
    return std::atoi(answer.c_str() + answer.find(' ') + 1);
}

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

RadicaleServer::RadicaleServer() {
    if (!fs::exists(kPython) || ::access("/usr/lib/python3/dist-packages/radicale/__init__.py", R_OK) != 0)
        throw std::runtime_error("radicale is not installed (scripts/bootstrap installs it)");
    char tmpl[] = "/tmp/kelo-radicale-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    fs::create_directories(fs::path(dir_) / "collections");
    port_ = free_port();
    write_text(fs::path(dir_) / "users",
               std::string(kUser) + ":" + kPassword + "\n" + kReader + ":" + kReaderPassword + "\n");
    write_text(fs::path(dir_) / "rights",
               "[reader]\nuser: leo@example\\.com\ncollection: kelo(/.*)?\npermissions: Rr\n\n"
               "[member]\nuser: .+\ncollection: kelo(/.*)?\npermissions: RrWw\n\n"
               "[root]\nuser: .*\ncollection:\npermissions: R\n");
    const std::string conf = dir_ + "/config";
    write_text(conf, "[server]\nhosts = 127.0.0.1:" + std::to_string(port_) +
                         "\n[auth]\ntype = htpasswd\nhtpasswd_filename = " + dir_ +
                         "/users\nhtpasswd_encryption = plain\ndelay = 0\n"
                         "[rights]\ntype = from_file\nfile = " +
                         dir_ + "/rights\n[storage]\nfilesystem_folder = " + dir_ +
                         "/collections\n[web]\ntype = none\n"
                         "[logging]\nlevel = warning\nmask_passwords = True\n");

    // Debian's interpreter and its own modules: no PYTHON* setting of the
    // caller's environment reaches it.
    std::vector<std::string> env_texts;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "PYTHON", 6) != 0) env_texts.emplace_back(*e);
    std::vector<char*> env;
    for (auto& e : env_texts) env.push_back(e.data());
    env.push_back(nullptr);

    pid_ = spawn_service({kPython, "-m", "radicale", "--config", conf}, dir_ + "/out.log", env.data());
    wait_until_ready(
        pid_, [&] { return request("OPTIONS", "/") != 0; }, "radicale", [&] { return log(); });
}

RadicaleServer::~RadicaleServer() {
    stop_service(pid_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::string RadicaleServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/kelo"; }

int RadicaleServer::request(const std::string& method, const std::string& path, const std::string& body,
                            const std::string& content_type) const {
    const std::string credentials = text::base64_encode(std::string(kUser) + ":" + kPassword);
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                      "\r\nAuthorization: Basic " + credentials + "\r\nConnection: close\r\n";
    if (!body.empty()) req += "Content-Type: " + content_type + "\r\n";
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return http_exchange(port_, req);
}

void RadicaleServer::make_calendar(const std::string& calendar_id, const std::string& display_name,
                                   const std::string& color) const {
    const std::string id = text::percent_encode_segment(calendar_id);
    // The plain collections above it; those that exist already answer 405.
    for (const std::string& path : {std::string("/kelo/"), std::string("/kelo/calendar/"),
                                    std::string("/kelo/calendar/dav/"), "/kelo/calendar/dav/" + id + "/"})
        request("MKCOL", path);
    std::string props;
    if (!display_name.empty()) props += "<D:displayname>" + xml_text(display_name) + "</D:displayname>";
    if (!color.empty()) props += "<A:calendar-color>" + xml_text(color) + "</A:calendar-color>";
    const std::string body =
        R"(<?xml version="1.0" encoding="utf-8"?><C:mkcalendar xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav")"
        R"( xmlns:A="http://apple.com/ns/ical/"><D:set><D:prop>)" +
        props + "</D:prop></D:set></C:mkcalendar>";
    const int status = request("MKCALENDAR", "/kelo/calendar/dav/" + id + "/events/", body);
    if (status != 201)
        throw std::runtime_error("MKCALENDAR " + calendar_id + ": " + std::to_string(status) + "\n" + log());
}

std::string RadicaleServer::log() const {
    std::ifstream f(dir_ + "/out.log");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace kelo::test
