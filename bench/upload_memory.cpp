// Memory of a 20 MB upload_file_to_collection in the running window: the
// page holds the file as a Uint8Array and hands it to window.kelo.invoke;
// the upload goes to a loopback sink that reads and drops the body. Measured
// by /proc in our process and in the web view's processes: the peak of
// each (VmHWM, reset just before the upload) less what it held before,
// summed. Goal: both together at most 4 times the file. Run under a display
// (xvfb-run); bench/upload_memory.sh does so.
#include <nlohmann/json.hpp>

#include <map>

#include "loopback_server.h"
#include "process_memory.h"
#include "window_child.h"

namespace {

constexpr std::size_t kFileBytes = 20u << 20;

std::map<pid_t, long> rss_before;

void mark() { rss_before = mark_family(); }

void measure(const nlohmann::json& upload) {
    nlohmann::json procs = nlohmann::json::array();
    long total = 0;
    for (auto [pid, before] : rss_before) {
        long rise = status_kib(pid, "VmHWM:") - before;
        procs.push_back({{"name", process_name(pid)}, {"rise_kib", rise}, {"before_kib", before}});
        total += std::max(0L, rise);
    }
    window_bench::say("result " +
                      nlohmann::json{{"total_kib", total}, {"processes", procs}, {"upload", upload}}.dump());
    std::_Exit(0);
}

int upload_child(const std::string&, const std::string& script) {
    LoopbackServer sink(201, "application/json", R"({"file_id":"65f0a1b2c3d4e5f6a7b8c9d0"})");
    std::string body = "const BASE = '" + sink.base_url() + "';" + script;
    return window_bench::run_real(body, [](kelo::fw::Call& c) {
        if (c.name == "bench_mark") mark();
        if (c.name == "bench_measure") measure(c.args.value("upload", nlohmann::json()));
    });
}

const char* kScript =
    "const size = 20 << 20, b = new Uint8Array(size);"
    "for (let i = 0; i < size; i += 65536) crypto.getRandomValues(b.subarray(i, i + 65536));"
    "await window.kelo.invoke('set_api_url', {url: BASE});"
    "await new Promise(r => setTimeout(r, 300));"
    "await window.kelo.invoke('bench_mark').catch(() => {});"
    "const r = await window.kelo.invoke('upload_file_to_collection',"
    "    {collection: 'docs', filename: 'big.bin', bytes: b}).catch(e => ({error: String(e)}));"
    "await window.kelo.invoke('bench_measure', {upload: r}).catch(() => {});"
    "return r;";

}  // namespace

int main(int argc, char** argv) {
    int code = 0;
    if (window_bench::child_main(argc, argv, code, &upload_child)) return code;
    auto run = window_bench::spawn(argv[0], "upload", kScript);
    auto v = nlohmann::json::parse(run.result.value_or("null"), nullptr, false);
    if (!v.is_object() || !v.contains("total_kib")) {
        std::printf("upload benchmark failed: %s\n", run.result.value_or("no answer").c_str());
        return 1;
    }
    // A failed upload would hold little: only a stored file counts.
    if (!v["upload"].is_object() || !v["upload"].contains("file_id")) {
        std::printf("the upload failed: %s\n", v["upload"].dump().c_str());
        return 1;
    }
    const double file_kib = kFileBytes / 1024.0;
    for (auto& p : v["processes"])
        std::printf("  %-20s before %7.1f MiB, rise to peak %7.1f MiB\n", p["name"].get<std::string>().c_str(),
                    p["before_kib"].get<double>() / 1024, p["rise_kib"].get<double>() / 1024);
    double total = v["total_kib"].get<double>();
    std::printf(
        "upload of %zu MiB from a Uint8Array: both processes rose by %.1f MiB = %.2fx the file "
        "(goal: at most 4x) %s\n",
        kFileBytes >> 20, total / 1024, total / file_kib, total <= 4 * file_kib ? "OK" : "OVER");
    return 0;
}
