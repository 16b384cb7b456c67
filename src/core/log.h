#pragma once
// Diagnostic lines on standard error. Each line starts with its area tag
// ("[mail]", "[api_request]"); callers redact credentials before logging
// (text/redact.h).
#include <fmt/format.h>

#include <string_view>

namespace kelo {

void log_line(std::string_view line);

template <class... Args>
void logf(fmt::format_string<Args...> f, Args&&... args) {
    log_line(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace kelo
