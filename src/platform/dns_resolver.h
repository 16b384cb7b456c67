#pragma once
// MX look-ups through the operating system's resolver, with a bound on the
// time a look-up may take. The name server can be replaced by one given
// explicitly (tests point it at a loopback server).
#include "core/result.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::platform {

struct NameServer {
    std::string address;  // an IPv4 address in dotted form
    std::uint16_t port = 53;
};

class DnsResolver {
public:
    // The system's configuration (/etc/resolv.conf); fails when it cannot
    // be read.
    static Result<DnsResolver> from_system();
    // Asks only `server`; fails when its address is not an IPv4 address.
    static Result<DnsResolver> with_name_server(NameServer server);

    // The exchange names of the MX records of `name` (best written fully
    // qualified, "example.com."), in the order of the answer, without their
    // trailing dot. A name that does not exist or has no MX records gives an
    // empty list. The whole look-up ends within `limit` (counted in whole
    // seconds, at least one); no answer by then is an error, as is any other
    // failure.
    Result<std::vector<std::string>> lookup_mx(std::string_view name, std::chrono::milliseconds limit) const;

private:
    std::optional<NameServer> server_;
};

}  // namespace kelo::platform
