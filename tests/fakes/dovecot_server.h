#pragma once
// A real Dovecot IMAP server for tests, started by the test on loopback ports
// with its own configuration in a temporary folder: plain IMAP (with
// STARTTLS) and IMAP over TLS, both with the shared test CA's certificate; a
// password user; XOAUTH2 checked against a token introspection endpoint
// that the test names (a loopback fake); maildir storage with the special-use
// folders Drafts, Sent, Trash, Junk and Archive. Stopped and removed by the
// destructor.
#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>

namespace kelo::test {

struct DovecotOptions {
    // "http://127.0.0.1:PORT/path" of an introspection endpoint; empty: no XOAUTH2.
    std::string introspection_url;
};

class DovecotServer {
public:
    explicit DovecotServer(DovecotOptions options = {});  // throws std::runtime_error when it cannot start
    ~DovecotServer();
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;

    int imap_port() const { return imap_port_; }    // plain, STARTTLS offered
    int imaps_port() const { return imaps_port_; }  // TLS from the first byte
    static constexpr const char* kUser = "ana";
    static constexpr const char* kPassword = "s3nh\"a\\ segura";
    // The maildir of kUser's INBOX ("…/Maildir"), for tests that lay messages down directly.
    std::string maildir() const;
    // Writes `message` (a whole RFC 5322 message) as a new file in a folder
    // of kUser's maildir ("" for INBOX), owned by the mail user. With
    // `received`, the file's time (the message's arrival as IMAP reports it)
    // is set to that moment.
    void drop_message(const std::string& message, const std::string& folder = "",
                      std::optional<std::chrono::system_clock::time_point> received = std::nullopt) const;
    std::string log() const;
    // The temporary folder the server runs in, removed by the destructor.
    const std::string& dir() const { return dir_; }
    // Ends every IMAP connection of kUser from the server's side (doveadm
    // kick); false when there was none to end.
    bool kick_user() const;

private:
    std::string dir_;
    int imap_port_ = 0, imaps_port_ = 0;
    pid_t pid_ = -1;
    unsigned mail_uid_ = 0, mail_gid_ = 0;
};

}  // namespace kelo::test
