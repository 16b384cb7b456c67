#pragma once
// What the kernel tells of a process's memory and of the machine's load,
// for the benchmarks that report memory: a field of /proc/<pid>/status in
// KiB ("VmRSS:", "VmHWM:"), resetting the peak, a process's name and the
// processes below it, and the load average.
#include <dirent.h>
#include <unistd.h>
#include <sys/types.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

// The name the kernel gives the process (at most 15 characters).
inline std::string process_name(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// This process and every process below it (a web view's helpers), this one
// first.
inline std::vector<pid_t> process_family() {
    std::map<pid_t, pid_t> parent;
    if (DIR* d = ::opendir("/proc")) {
        while (dirent* e = ::readdir(d)) {
            pid_t pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
            std::string stat((std::istreambuf_iterator<char>(in)), {});
            auto close = stat.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(stat.substr(close + 2));
            char state;
            pid_t ppid;
            rest >> state >> ppid;
            parent[pid] = ppid;
        }
        ::closedir(d);
    }
    std::vector<pid_t> out{::getpid()};
    for (std::size_t i = 0; i < out.size(); ++i)
        for (auto [pid, pp] : parent)
            if (pp == out[i]) out.push_back(pid);
    return out;
}

// Each process of this family's resident size when mark() ran, its peak
// reset then: what a benchmark that measures one call through the window
// compares each process's peak with afterwards.
inline std::map<pid_t, long> mark_family() {
    std::map<pid_t, long> before;
    for (pid_t pid : process_family()) {
        reset_peak(std::to_string(pid));
        before[pid] = status_kib(pid, "VmRSS:");
    }
    return before;
}

// "1.23 0.98 0.75": the last 1, 5 and 15 minutes.
inline std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}
