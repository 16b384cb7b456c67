/*
 * Writes each line and its newline in one locked fwrite, so lines from several threads do not mix.
 */
#include "core/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace kelo {

void log_line(std::string_view line) {
    static std::mutex mu;
    std::string s(line);
    s.push_back('\n');
    std::lock_guard lk(mu);
    std::fwrite(s.data(), 1, s.size(), stderr);
    std::fflush(stderr);
}

}  // namespace kelo
