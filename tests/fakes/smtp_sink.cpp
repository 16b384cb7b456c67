#include "fakes/smtp_sink.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <nlohmann/json.hpp>

#include "fakes/child_process.h"
#include "fakes/source_tree.h"
#include "fakes/temp_dir.h"
#include "fakes/tls_ca.h"

extern char** environ;

namespace kelo::test {

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

std::string smtp_sink_script() { return source_dir() + "/tests/fakes/smtp_sink.py"; }

SmtpSink::SmtpSink(const std::string& script, SmtpSinkOptions options) {
    char tmpl[] = "/tmp/kelo-smtp-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    fs::create_directories(fs::path(dir_) / "mail");
    const auto& ca = shared_test_ca();
    write_text(fs::path(dir_) / "cert.pem", ca.server_cert);
    write_text(fs::path(dir_) / "key.pem", ca.server_key);
    const std::string port_file = dir_ + "/port", mail_dir = dir_ + "/mail", cert = dir_ + "/cert.pem",
                      key = dir_ + "/key.pem", slow = std::to_string(options.slow_data);
    std::vector<std::string> args = {
        "/usr/bin/python3", script,    "--mode",      options.mode, "--cert", cert,  "--key",      key,
        "--port-file",      port_file, "--mail-dir",  mail_dir,     "--user", kUser, "--password", options.password,
        "--token",          kToken,    "--slow-data", slow};
    for (const auto& r : options.reject_rcpt) {
        args.push_back("--reject-rcpt");
        args.push_back(r);
    }
    if (options.starttls_454) args.push_back("--starttls-454");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const std::string log = dir_ + "/out.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int err = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    stdin_fd_ = in[1];
    if (err != 0) throw std::runtime_error("could not start the SMTP sink");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(port_file)) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("the SMTP sink ended at start: " + read_file(log));
        }
        if (std::chrono::steady_clock::now() > until) throw std::runtime_error("the SMTP sink did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    port_ = std::stoi(read_file(port_file));
}

SmtpSink::~SmtpSink() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);  // the sink ends when its input closes
    if (pid_ > 0) wait_for_child(pid_, std::chrono::seconds(5));
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::vector<SmtpReceived> SmtpSink::received() const {
    std::vector<SmtpReceived> out;
    for (const auto& e : fs::directory_iterator(fs::path(dir_) / "mail")) {
        if (e.path().extension() != ".json") continue;
        auto j = nlohmann::json::parse(read_file(e.path()));
        out.push_back({j.at("from").get<std::string>(), j.at("to").get<std::vector<std::string>>(),
                       j.at("data").get<std::string>()});
    }
    return out;
}

}  // namespace kelo::test
