#pragma once
// A loopback SMTP sink (Debian's aiosmtpd, tests/fakes/smtp_sink.py) for the
// sending tests: implicit TLS or STARTTLS with the tests' CA, or plain; a
// password user and an XOAUTH2 token; scripted failures. Every message it
// accepted can be read back with its envelope.
#include <sys/types.h>

#include <string>
#include <vector>

namespace kelo::test {

struct SmtpSinkOptions {
    std::string mode = "tls";              // "tls", "starttls" or "plain"
    std::vector<std::string> reject_rcpt;  // answered 550
    bool starttls_454 = false;             // STARTTLS answered 454
    double slow_data = 0;                  // seconds before DATA is answered
    std::string password = "segredo";      // of the user SmtpSink::kUser
};

struct SmtpReceived {
    std::string from;
    std::vector<std::string> to;
    std::string data;
};

// The path of smtp_sink.py in the source tree.
std::string smtp_sink_script();

class SmtpSink {
public:
    static constexpr const char* kUser = "ana";
    static constexpr const char* kPassword = "segredo";
    static constexpr const char* kToken = "token-bom";

    // `script`: the path of smtp_sink.py.
    SmtpSink(const std::string& script, SmtpSinkOptions options = {});
    ~SmtpSink();
    SmtpSink(const SmtpSink&) = delete;
    SmtpSink& operator=(const SmtpSink&) = delete;

    int port() const { return port_; }
    // The temporary folder the server runs in, removed by the destructor.
    const std::string& dir() const { return dir_; }
    std::vector<SmtpReceived> received() const;  // in no particular order

private:
    std::string dir_;
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int port_ = 0;
};

}  // namespace kelo::test
