/*
 * Runs a private Dovecot IMAP server on two loopback ports and delivers mail to it by writing
 * Maildir files. The constructor sets everything up in order: folders and their owner, certificate
 * and login files, ports, configuration, process, and then the wait for the greeting. After that,
 * drop_message works on the file system alone, without a connection to the server, and kick_user
 * runs doveadm with the same configuration file. The server's files share one temporary folder,
 * which the destructor removes once the process has been stopped.
 */
#include "fakes/dovecot_server.h"

#include "fakes/free_port.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "fakes/child_process.h"
#include "fakes/service_process.h"
#include "fakes/temp_dir.h"
#include "fakes/tls_ca.h"

namespace kelo::test {
namespace {

namespace fs = std::filesystem;

// True once the server greets with its "ready" line (not the "waiting for
// authentication" one it sends while starting).
bool greets_ready(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        pollfd p{fd, POLLIN, 0};
        char buf[512];
        // One read is enough for the short greeting line. A refused connection, or two seconds of
        // silence, counts as not ready.
        if (::poll(&p, 1, 2000) == 1) {
            auto n = ::recv(fd, buf, sizeof buf - 1, 0);
            ok = n > 0 && std::string(buf, static_cast<std::size_t>(n)).find("ready") != std::string::npos;
        }
    }
    ::close(fd);
    return ok;
}

// Without an introspection URL the xoauth2 mechanism and its passdb are left out altogether. With
// one, each passdb is bound to its own mechanisms, so a token is not checked against the password
// file, nor a password against the introspection service.
std::string config(const std::string& dir, int imap_port, int imaps_port, unsigned uid, unsigned gid,
                   const DovecotOptions& options) {
    std::ostringstream c;
    // A "<" before a path makes Dovecot take the content of that file as the value.
    // disable_plaintext_auth = no lets clients log in with a password on the port without TLS too.
    c << "protocols = imap\nlisten = 127.0.0.1\n"
      << "base_dir = " << dir << "/run\nstate_dir = " << dir << "/state\n"
      << "log_path = " << dir << "/dovecot.log\n"
      << "ssl = yes\nssl_cert = <" << dir << "/cert.pem\nssl_key = <" << dir << "/key.pem\n"
      << "disable_plaintext_auth = no\nauth_failure_delay = 0\nmail_fsync = never\n"
      << "auth_mechanisms = plain login" << (options.introspection_url.empty() ? "" : " xoauth2") << "\n"
      << "mail_location = maildir:" << dir << "/home/%u/Maildir\n"
      << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " << dir << "/passwd\n"
      << (options.introspection_url.empty() ? "" : "  mechanisms = plain login\n") << "}\n";
    if (!options.introspection_url.empty())
        c << "passdb {\n  driver = oauth2\n  mechanisms = xoauth2\n  args = " << dir << "/oauth2.conf\n}\n";
    // Dovecot puts the full user name in place of %u, which for kUser gives the home folder that
    // maildir() builds. The two must stay in step, or dropped mail lands where the server does not
    // look.
    c << "userdb {\n  driver = static\n  args = uid=" << uid << " gid=" << gid << " home=" << dir << "/home/%u\n}\n"
      << "service imap-login {\n"
      << "  inet_listener imap {\n    address = 127.0.0.1\n    port = " << imap_port << "\n  }\n"
      << "  inet_listener imaps {\n    address = 127.0.0.1\n    port = " << imaps_port << "\n    ssl = yes\n  }\n}\n"
      << "service anvil {\n  chroot =\n}\n"
      << "namespace inbox {\n  inbox = yes\n  separator = /\n";
    // Each mailbox gets the special-use flag of its own name, such as \Drafts, and exists without
    // a client creating it.
    for (const char* box : {"Drafts", "Sent", "Trash", "Junk", "Archive"})
        c << "  mailbox " << box << " {\n    special_use = \\" << box << "\n    auto = create\n  }\n";
    c << "}\n";
    return c.str();
}

}  // namespace

DovecotServer::DovecotServer(DovecotOptions options) {
    if (!fs::exists("/usr/sbin/dovecot"))
        throw std::runtime_error("dovecot is not installed (scripts/bootstrap installs dovecot-imapd)");
    char tmpl[] = "/tmp/kelo-dovecot-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    // mkdtemp makes the folder with mode 0700. It is opened to others next because, in a test run
    // as root, the mail user must be able to pass through it to reach its mailbox.
    dir_ = tmpl;
    ::chmod(dir_.c_str(), 0755);
    // Dovecot gives no mailbox to uid 0; a test run as root stores mail as nobody.
    mail_uid_ = ::getuid() == 0 ? 65534 : ::getuid();
    mail_gid_ = ::getuid() == 0 ? 65534 : ::getgid();
    for (const char* sub : {"run", "state", "home"}) fs::create_directories(fs::path(dir_) / sub);
    fs::create_directories(fs::path(maildir()) / "new");
    fs::create_directories(fs::path(maildir()) / "cur");
    fs::create_directories(fs::path(maildir()) / "tmp");
    // The iterator visits what lies below "home" but not "home" itself, which is why that folder
    // gets a chown of its own after the loop.
    for (auto& e : fs::recursive_directory_iterator(fs::path(dir_) / "home"))
        [[maybe_unused]] int rc = ::chown(e.path().c_str(), mail_uid_, mail_gid_);
    [[maybe_unused]] int rc = ::chown((fs::path(dir_) / "home").c_str(), mail_uid_, mail_gid_);
    const auto& ca = shared_test_ca();
    write_text(fs::path(dir_) / "cert.pem", ca.server_cert);
    write_text(fs::path(dir_) / "key.pem", ca.server_key);
    // {PLAIN} names the scheme of the password. The fields behind it stay empty, as the static
    // userdb supplies uid, gid and home.
    write_text(fs::path(dir_) / "passwd", std::string(kUser) + ":{PLAIN}" + kPassword + ":::::\n");
    // Must be the same condition as in config(), which refers to this file.
    if (!options.introspection_url.empty())
        write_text(fs::path(dir_) / "oauth2.conf",
                   "introspection_mode = post\nintrospection_url = " + options.introspection_url +
                       "\ntokeninfo_url =\nusername_attribute = username\nactive_attribute = active\n"
                       "active_value = true\n");
    imap_port_ = free_port();
    // Nothing listens on the first port yet, so a second call may return it again; the loop draws
    // until the two differ.
    imaps_port_ = free_port();
    while (imaps_port_ == imap_port_) imaps_port_ = free_port();
    const std::string conf = dir_ + "/dovecot.conf";
    write_text(conf, config(dir_, imap_port_, imaps_port_, mail_uid_, mail_gid_, options));

    // -F keeps Dovecot in the foreground. Otherwise it would detach, and pid_ would name a process
    // that has already ended.
    pid_ = spawn_service({"/usr/sbin/dovecot", "-F", "-c", conf}, dir_ + "/out.log");
    wait_until_ready(
        pid_, [&] { return greets_ready(imap_port_); }, "dovecot", [&] { return log(); });
}

DovecotServer::~DovecotServer() {
    stop_service(pid_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::string DovecotServer::maildir() const { return dir_ + "/home/" + kUser + "/Maildir"; }

void DovecotServer::drop_message(const std::string& message, const std::string& folder,
                                 std::optional<std::chrono::system_clock::time_point> received) const {
    // Shared by all servers of the test process, so two drops within the same microsecond still
    // get different names.
    static std::atomic<unsigned> serial{0};
    // Subfolders lie beside the inbox's own folders with a dot in front: "Sent" is stored in
    // ".Sent", and an empty name means the inbox.
    fs::path box = folder.empty() ? fs::path(maildir()) : fs::path(maildir()) / ("." + folder);
    fs::create_directories(box / "new");
    fs::create_directories(box / "tmp");
    // A folder made here belongs to the mail user too (a test run as root
    // serves mail as another user, who must be able to write it).
    for (const auto& dir : {box, box / "new", box / "tmp"})
        [[maybe_unused]] int owned = ::chown(dir.c_str(), mail_uid_, mail_gid_);
    // Dovecot hands out UIDs to new files in the order of the seconds and
    // microseconds at the front of their names ("<sec>.M<usec>P<pid>Q<n>"),
    // so the names follow that form: a count of nanoseconds there overflows
    // its comparison and reorders drops made more than two seconds apart.
    const auto now =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
    char name_buf[96];
    // A time of 5000042 microseconds gives "5.M000042": the remainder is padded to six digits.
    std::snprintf(name_buf, sizeof name_buf, "%lld.M%06lldP%dQ%010u.kelo",
                  static_cast<long long>(now.count() / 1000000), static_cast<long long>(now.count() % 1000000),
                  static_cast<int>(::getpid()), ++serial);
    const std::string name = name_buf;
    auto tmp = box / "tmp" / name;
    write_text(tmp, message);
    [[maybe_unused]] int rc = ::chown(tmp.c_str(), mail_uid_, mail_gid_);
    // Dovecot takes a message's received date from the file's modification time, so that is set
    // here, to the whole second. The rename below leaves it unchanged.
    if (received) {
        const std::time_t at = std::chrono::system_clock::to_time_t(*received);
        const timespec times[2] = {{at, 0}, {at, 0}};
        [[maybe_unused]] int timed = ::utimensat(AT_FDCWD, tmp.c_str(), times, 0);
    }
    // The rename comes last because the server may pick the file up as soon as it is in "new".
    // Within one file system it is atomic, so the message appears there complete, with its owner
    // and time already set.
    fs::rename(tmp, box / "new" / name);
}

bool DovecotServer::kick_user() const {
    const std::string conf = dir_ + "/dovecot.conf";
    const pid_t pid = spawn_service({"/usr/bin/doveadm", "-c", conf, "kick", kUser}, "/dev/null");
    // When doveadm takes longer than ten seconds it is killed and there is no status. That gives
    // false, as does an end by a signal or an exit code other than 0.
    auto status = wait_for_child(pid, std::chrono::seconds(10));
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

std::string DovecotServer::log() const {
    std::ifstream a(dir_ + "/dovecot.log"), b(dir_ + "/out.log");
    std::stringstream s;
    s << a.rdbuf() << b.rdbuf();
    return s.str();
}

}  // namespace kelo::test
