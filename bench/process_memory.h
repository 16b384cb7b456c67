#pragma once
// What the kernel tells of a process's memory and of the machine's load,
// for the benchmarks that report memory: a field of /proc/<pid>/status in
// KiB ("VmRSS:", "VmHWM:"), resetting the peak, and the load average.
#include <sys/types.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

// The field's value in KiB, 0 when the file or the field is missing.
inline long status_kib(const char* field, const std::string& pid = "self") {
    std::ifstream in("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

inline long status_kib(pid_t pid, const char* field) { return status_kib(field, std::to_string(pid)); }

// Sets the process's VmHWM back to its VmRSS.
inline void reset_peak(const std::string& pid = "self") { std::ofstream("/proc/" + pid + "/clear_refs") << "5"; }

// "1.23 0.98 0.75": the last 1, 5 and 15 minutes.
inline std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}
