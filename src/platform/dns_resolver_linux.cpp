#include "platform/dns_resolver.h"

#include <netdb.h>
#include <resolv.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace kelo::platform {

namespace {

// One resolver state for one look-up: res_n* calls on a state of their own
// are safe on any thread.
struct ResolverState {
    struct __res_state st;
    bool open = false;

    ResolverState() { std::memset(&st, 0, sizeof st); }
    ~ResolverState() {
        if (open) res_nclose(&st);
    }
    ResolverState(const ResolverState&) = delete;
    ResolverState& operator=(const ResolverState&) = delete;

    bool init() {
        open = res_ninit(&st) == 0;
        return open;
    }
};

std::string h_error_text(int code) {
    switch (code) {
        case TRY_AGAIN: return "o servidor DNS não respondeu a tempo";
        case NO_RECOVERY: return "o servidor DNS recusou a consulta";
        default: return fmt::format("falha na consulta DNS (código {})", code);
    }
}

Result<std::vector<std::string>> parse_mx_answer(const unsigned char* answer, int length) {
    ns_msg msg;
    if (ns_initparse(answer, length, &msg) < 0) return fail("resposta DNS ilegível");
    std::vector<std::string> hosts;
    int count = ns_msg_count(msg, ns_s_an);
    for (int i = 0; i < count; ++i) {
        ns_rr rr;
        if (ns_parserr(&msg, ns_s_an, i, &rr) < 0) return fail("resposta DNS ilegível");
        if (ns_rr_type(rr) != ns_t_mx || ns_rr_rdlen(rr) < 3) continue;
        char name[NS_MAXDNAME];
        if (dn_expand(ns_msg_base(msg), ns_msg_end(msg), ns_rr_rdata(rr) + 2, name, sizeof name) < 0) {
            return fail("resposta DNS ilegível");
        }
        if (name[0] != '\0') hosts.emplace_back(name);  // "." is the null MX: no mail at all
    }
    return hosts;
}

}  // namespace

Result<DnsResolver> DnsResolver::from_system() {
    ResolverState state;
    if (!state.init()) return fail("não foi possível ler a configuração de DNS do sistema");
    return DnsResolver{};
}

Result<DnsResolver> DnsResolver::with_name_server(NameServer server) {
    in_addr addr{};
    if (inet_pton(AF_INET, server.address.c_str(), &addr) != 1) {
        return fail(fmt::format("endereço de servidor DNS inválido: {}", server.address));
    }
    DnsResolver r;
    r.server_ = std::move(server);
    return r;
}

Result<std::vector<std::string>> DnsResolver::lookup_mx(std::string_view name, std::chrono::milliseconds limit) const {
    ResolverState state;
    if (!state.init()) return fail("não foi possível ler a configuração de DNS do sistema");
    res_state st = &state.st;
    if (server_) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(server_->port);
        inet_pton(AF_INET, server_->address.c_str(), &sa.sin_addr);
        st->nsaddr_list[0] = sa;
        st->nscount = 1;
    }
    if (st->nscount < 1) st->nscount = 1;
    // One try per server; the servers share the time limit, the first one
    // getting `retrans` seconds and the later ones less (see res_send), so
    // the total stays within the limit. Truncated answers are taken as they
    // are instead of retrying over TCP, whose connect has no time limit.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit + std::chrono::milliseconds(999)).count();
    seconds = std::max<long long>(1, seconds);
    st->retry = 1;
    st->retrans = static_cast<int>(std::max<long long>(1, seconds / st->nscount));
    st->options |= RES_IGNTC;
    st->options &= ~static_cast<decltype(st->options)>(RES_USEVC);

    std::string query(name);
    std::array<unsigned char, 4096> answer{};
    int n = res_nquery(st, query.c_str(), ns_c_in, ns_t_mx, answer.data(), static_cast<int>(answer.size()));
    if (n < 0) {
        int code = st->res_h_errno;
        if (code == HOST_NOT_FOUND || code == NO_DATA) return std::vector<std::string>{};
        return fail(h_error_text(code));
    }
    return parse_mx_answer(answer.data(), std::min(n, static_cast<int>(answer.size())));
}

}  // namespace kelo::platform
