// The mail servers of the window's end-to-end test, run as a child of the
// Python test: the loopback Dovecot and the SMTP sink of the test fakes (TLS
// with the shared test CA; the sink takes Dovecot's password, so that one
// account's secret serves both), and the fake Ollama whose answer the mail
// assistant's draft is. Once all listen it prints one JSON line:
//   {"imap_port", "imaps_port", "smtp_port", "user", "password", "ca_file",
//    "ollama_url", "ai_draft"}
// then answers one JSON line for each request line on stdin:
//   {"drop": {"folder": "" for INBOX, "message": RFC 5322 text}} -> {"ok": true}
//   {"received": true} -> {"received": [{"from", "to", "data"}, ...]}
//   {"stop_imap": true} -> {"ok": true}: Dovecot stops (the mail is then
//   reachable only through the app's local copy)
// Anything else, or a failed request, is answered {"error": text}. Both
// servers stop when stdin closes.
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <nlohmann/json.hpp>

#include "fakes/dovecot_server.h"
#include "fakes/ollama_fake.h"
#include "fakes/smtp_sink.h"
#include "fakes/tls_ca.h"

namespace {

using kelo::test::DovecotServer;
using kelo::test::OllamaFake;
using kelo::test::SmtpSink;
using nlohmann::json;

json answer(std::optional<DovecotServer>& dovecot, const SmtpSink& sink, const std::string& line) {
    auto request = json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object()) return {{"error", "not a JSON object"}};
    if (auto drop = request.find("drop"); drop != request.end()) {
        if (!dovecot) return {{"error", "Dovecot was stopped"}};
        dovecot->drop_message(drop->at("message").get<std::string>(), drop->value("folder", ""));
        return {{"ok", true}};
    }
    if (request.contains("stop_imap")) {
        dovecot.reset();
        return {{"ok", true}};
    }
    if (request.contains("received")) {
        json list = json::array();
        for (const auto& r : sink.received()) list.push_back({{"from", r.from}, {"to", r.to}, {"data", r.data}});
        return {{"received", list}};
    }
    return {{"error", "unknown request"}};
}

void say(const json& line) {
    std::cout << line.dump() << std::endl;  // flushed: the test waits for each line
}

}  // namespace

int main() {
    try {
        std::optional<DovecotServer> dovecot(std::in_place);
        SmtpSink sink(kelo::test::smtp_sink_script(), {.mode = "tls", .password = DovecotServer::kPassword});
        const std::string draft = "Olá, obrigado pela oferta: tenho interesse.";
        OllamaFake model;
        model.set_answer({.deltas = {draft}});
        say({{"imap_port", dovecot->imap_port()},
             {"imaps_port", dovecot->imaps_port()},
             {"smtp_port", sink.port()},
             {"user", DovecotServer::kUser},
             {"password", DovecotServer::kPassword},
             {"ca_file", kelo::test::shared_test_ca().ca_file},
             {"ollama_url", model.base_url()},
             {"ai_draft", draft}});
        for (std::string line; std::getline(std::cin, line);) {
            try {
                say(answer(dovecot, sink, line));
            } catch (const std::exception& e) {
                say({{"error", e.what()}});
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mail services: %s\n", e.what());
        return 1;
    }
    return 0;
}
