// RestClient GET of a JSON answer (a back-end list answer of 200 varied
// records, about 90 KB) from a loopback keep-alive server, against a bare
// libcurl loop that reuses one handle and parses the same body with
// nlohmann. Goal: at most 1.1 times the bare loop.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <random>

#include "api/rest_client.h"
#include "loopback_server.h"
#include "ratio_reporter.h"

namespace {

// The fixed seed makes a given build produce the same records on every run, so timings from
// separate runs compare like with like.
std::string list_answer() {
    std::mt19937 rng(3);
    // Returns one of the listed pointers. They point to string literals, so the result stays valid
    // after the initializer list is gone.
    auto pick = [&](std::initializer_list<const char*> from) { return *(from.begin() + rng() % from.size()); };
    nlohmann::json docs = nlohmann::json::array();
    for (int i = 0; i < 200; ++i) {
        // Three 32-bit values at eight hex digits each make 24 characters, plus the terminating
        // null.
        char id[25];
        std::snprintf(id, sizeof id, "%08x%08x%08x", static_cast<unsigned>(rng()), static_cast<unsigned>(rng()),
                      static_cast<unsigned>(rng()));
        // The random draws vary the shape as well as the values: zero to three copies of one tag,
        // and null notes in about a third of records. The day is 10 + (0 to 17), so it always has
        // two digits.
        docs.push_back({{"_id", id},
                        {"name", std::string(pick({"Pedido", "Nota fiscal", "Cliente", "Ordem de serviço"})) + " " +
                                     std::to_string(rng() % 100000)},
                        {"status", pick({"aberto", "em andamento", "concluído", "cancelado"})},
                        {"total", static_cast<double>(rng() % 10000000) / 100.0},
                        {"quantity", rng() % 500},
                        {"active", rng() % 2 == 0},
                        {"tags", std::vector<std::string>(rng() % 4, pick({"urgente", "revisar", "vip", "atraso"}))},
                        {"customer",
                         {{"name", pick({"Ana Souza", "João Pereira", "Márcia Lima", "Carlos Andrade"})},
                          {"email", "cliente" + std::to_string(i) + "@exemplo.com.br"},
                          {"city", pick({"São Paulo", "Curitiba", "Belo Horizonte", "Recife"})}}},
                        {"notes", rng() % 3 == 0 ? nlohmann::json(nullptr)
                                                 : nlohmann::json(std::string(rng() % 200, 'x') + " observação")},
                        {"created_at", "2026-11-" + std::to_string(10 + rng() % 18) + "T10:15:30.000Z"}});
    }
    // The total repeats the loop's count of 200; change both together.
    return nlohmann::json{{"docs", docs}, {"total", 200}, {"page", 1}}.dump();
}

const std::string& body() {
    static const std::string b = list_answer();
    return b;
}

// Built on first use and shared by both benchmarks. The body string is completed during this
// construction, so at exit it is destroyed after the server.
LoopbackServer& server() {
    static LoopbackServer s(200, "application/json", body());
    return s;
}

void BM_RestClientGet(benchmark::State& state) {
    kelo::api::RestClient client(server().base_url());
    client.set_token("tok-bench");
    for (auto _ : state) {
        auto r = client.get_json("/orders");
        // SkipWithError does not leave the loop by itself, hence the break.
        if (!r) {
            state.SkipWithError(kelo::api::rest_error_text(r.error()).c_str());
            break;
        }
        benchmark::DoNotOptimize(r->size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body().size()));
}

// libcurl may deliver one body in several pieces, so each is appended. Returning a count other
// than the one received would make the transfer fail.
size_t collect(char* p, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, size * n);
    return size * n;
}

void BM_BareCurlGet(benchmark::State& state) {
    CURL* h = curl_easy_init();
    std::string url = server().base_url() + "/orders", got;
    // libcurl does not copy the header list, so it must live until the last transfer and is freed
    // only after the loop.
    curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer tok-bench");
    headers = curl_slist_append(headers, "Accept: application/json");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &got);
    for (auto _ : state) {
        // Without this, the second answer would be appended to the first and the parse would fail
        // on two joined documents.
        got.clear();
        if (curl_easy_perform(h) != CURLE_OK) {
            state.SkipWithError("curl failed");
            break;
        }
        // Parsing stays inside the timed loop because get_json also hands back a parsed value.
        auto v = nlohmann::json::parse(got);
        benchmark::DoNotOptimize(v.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body().size()));
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
}

BENCHMARK(BM_BareCurlGet)->MinTime(2.0);
BENCHMARK(BM_RestClientGet)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The reporter's keys leave out the minimum-time suffix, so the bare function names match.
    // Times are in nanoseconds, the default unit: 105000 against 100000 prints 105.0 us, 100.0 us
    // and 1.05x, OK.
    double ours = reporter.times["BM_RestClientGet"], bare = reporter.times["BM_BareCurlGet"];
    std::printf(
        "RestClient GET of a %zu-byte JSON list: %.1f us, bare libcurl + nlohmann: %.1f us: %.2fx "
        "(goal: at most 1.1x) %s\n",
        body().size(), ours / 1000, bare / 1000, ours / bare, ours / bare <= 1.1 ? "OK" : "OVER");
    benchmark::Shutdown();
    return 0;
}
