#pragma once
// The chat screen works inside a company: a window benchmark's child answers
// the session commands as a user signed in to one company with one ERP
// domain. The commands still run (against a closed loopback port), and their
// own answers are dropped.
#include <string>

#include "framework/channel.h"

namespace window_bench {

inline const char* const kSession =
    R"({"username":"ana.souza","database":"empresa_exemplo","user_id":"u-1","ui_theme":null,)"
    R"("accessible_tenants":[{"id":"t-1","name":"Empresa Exemplo","database_name":"empresa_exemplo",)"
    R"("role":"member"}],"role":"member"})";
inline const char* const kDomains = R"([{"name":"vendas","label":"Vendas"}])";

inline void answer_signed_in(kelo::fw::Call& call) {
    const char* answer = call.name == "check_auth" || call.name == "refresh_current_user" ? kSession
                         : call.name == "get_domains"                                     ? kDomains
                                                                                          : nullptr;
    if (!answer) return;
    auto inner = std::move(call.reply);
    call.reply = [inner, answer](kelo::Result<std::string>) { inner(std::string(answer)); };
}

}  // namespace window_bench
