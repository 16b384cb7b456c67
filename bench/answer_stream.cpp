// A whole streamed answer over loopback, through the real HTTP client and a
// provider (request, event stream, payload parsing, chunk events, tool calls,
// usage), against the same bytes read by a bare libcurl transfer in the same
// run. The streams are built once: varied Portuguese text with accents and
// escapes in deltas of one to a few words, the vendors' real event shapes,
// two tool calls in fragments and the usage figures. The server writes them
// in pieces of about one network packet.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fakes/http_server.h"
#include "providers/anthropic.h"
#include "providers/ollama.h"
#include "providers/openai.h"

namespace {

using nlohmann::json;
using namespace kelo::providers;

constexpr std::size_t kDeltas = 3000;  // a long answer: some 20,000 words
// The cuts ignore event boundaries, so an event, or even one accented letter, can arrive split
// over two writes and the reader has to join it again.
constexpr std::size_t kWriteBytes = 1400;

// Text deltas as models send them: one to four words, punctuation, the odd
// line break, quotes and emoji; drawn from a fixed seed, never one repeated
// item.
std::vector<std::string> answer_deltas() {
    static const char* words[] = {"A",         "proposta",    "de",         "integração", "do",
                                  "módulo",    "financeiro",  "inclui",     "três",       "etapas",
                                  "análise",   "implantação", "suporte",    "contábil",   "fiscal",
                                  "notas",     "emitidas",    "no",         "período",    "conciliação",
                                  "bancária",  "é",           "necessária", "para",       "que",
                                  "o",         "balanço",     "feche",      "sem",        "divergências",
                                  "ações",     "próximas",    "reunião",    "às",         "14h",
                                  "com",       "a",           "diretoria",  "orçamento",  "revisado",
                                  "“urgente”", "pedido",      "nº",         "1.234",      "R$",
                                  "5.678,90",  "cliente",     "São",        "Paulo",      "logística",
                                  "estoque",   "mínimo",      "produção",   "índice",     "eficiência",
                                  "😀"};
    // Three of the ten entries are empty, so about three deltas in ten end without a mark. The
    // line breaks and quotes force escapes in the JSON.
    static const char* marks[] = {"", "", "", ",", ".", ":", "\n", "\n\n", " \"citação\"", ";"};
    // The standard fixes the output of mt19937, and the draws below use a plain remainder instead
    // of a library distribution, so the text is the same with every standard library.
    std::mt19937 rng(20261215);
    std::vector<std::string> out;
    out.reserve(kDeltas);
    for (std::size_t i = 0; i < kDeltas; ++i) {
        std::string d;
        // A remainder of 2 gives three words. Each word brings its own leading space, so the
        // deltas can be joined without a separator.
        for (unsigned n = 1 + rng() % 4; n > 0; --n) {
            d += ' ';
            d += words[rng() % std::size(words)];
        }
        d += marks[rng() % std::size(marks)];
        out.push_back(std::move(d));
    }
    return out;
}

// The arguments are JSON kept as text, because the streams send them as pieces of a string and not
// as an object.
struct Tool {
    std::string id, name, arguments;
};
// The builders cut the arguments by bytes, and dump() throws on a string that ends inside a UTF-8
// character. The first text has 53 bytes: a third cuts at 17, just after "São ", and a half at 26,
// just before the "í". Check both cuts again when changing an accented text here.
const std::vector<Tool> kTools = {
    {"call_1", "buscar_pedidos", R"({"cliente":"São Paulo Logística","status":"aberto"})"},
    {"call_2", "calcular_total", R"({"itens":[12,7,3],"moeda":"BRL"})"}};

// The text is content block 0 and each tool call is a block of its own after it, opened and
// stopped before the next begins.
std::string anthropic_stream(const std::vector<std::string>& deltas) {
    // dump() without an indent escapes line breaks, so each payload stays on a single data line
    // and the blank line after it ends the event.
    auto ev = [](std::string_view name, const json& data) {
        return fmt::format("event: {}\ndata: {}\n\n", name, data.dump());
    };
    std::string s = ev("message_start", {{"type", "message_start"},
                                         {"message",
                                          {{"id", "msg_01"},
                                           {"type", "message"},
                                           {"role", "assistant"},
                                           {"model", "claude-test"},
                                           {"usage", {{"input_tokens", 812}, {"output_tokens", 1}}}}}});
    s += ev("content_block_start",
            {{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}});
    for (std::size_t i = 0; i < deltas.size(); ++i) {
        // A ping goes before deltas 0, 40, 80 and so on, 75 of them for 3,000 deltas, so the
        // reader must also skip events that carry no text.
        if (i % 40 == 0) s += "event: ping\ndata: {\"type\": \"ping\"}\n\n";
        s += ev(
            "content_block_delta",
            {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", deltas[i]}}}});
    }
    s += ev("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
    for (std::size_t t = 0; t < kTools.size(); ++t) {
        // Index 0 belongs to the text block, so the two tools get 1 and 2.
        int index = static_cast<int>(t) + 1;
        s += ev("content_block_start",
                {{"type", "content_block_start"},
                 {"index", index},
                 {"content_block",
                  {{"type", "tool_use"}, {"id", kTools[t].id}, {"name", kTools[t].name}, {"input", json::object()}}}});
        const auto& a = kTools[t].arguments;
        // Neither piece is valid JSON by itself: the 53 bytes of the first tool go out as 17 and
        // 36, and only the joined text can be parsed.
        for (auto piece : {a.substr(0, a.size() / 3), a.substr(a.size() / 3)})
            s += ev("content_block_delta", {{"type", "content_block_delta"},
                                            {"index", index},
                                            {"delta", {{"type", "input_json_delta"}, {"partial_json", piece}}}});
        s += ev("content_block_stop", {{"type", "content_block_stop"}, {"index", index}});
    }
    // The input count came with message_start; the final output count comes only here.
    s +=
        ev("message_delta",
           {{"type", "message_delta"}, {"delta", {{"stop_reason", "tool_use"}}}, {"usage", {{"output_tokens", 4711}}}});
    s += ev("message_stop", {{"type", "message_stop"}});
    return s;
}

// Text, tool calls and finish reason share one chunk shape. The usage figures come in a chunk of
// their own near the end.
std::string openai_stream(const std::vector<std::string>& deltas) {
    auto chunk = [](const json& delta, const json& finish) {
        json c = {{"id", "chatcmpl-9x"},
                  {"object", "chat.completion.chunk"},
                  {"created", 1765800000},
                  {"model", "gpt-test"},
                  {"system_fingerprint", "fp_a1b2"},
                  {"choices",
                   json::array({{{"index", 0}, {"delta", delta}, {"logprobs", nullptr}, {"finish_reason", finish}}})},
                  {"usage", nullptr}};
        return "data: " + c.dump() + "\n\n";
    };
    // The opening chunk names the role and has an empty content, so it adds no text to the answer.
    std::string s = chunk({{"role", "assistant"}, {"content", ""}, {"refusal", nullptr}}, nullptr);
    for (const auto& d : deltas) s += chunk({{"content", d}}, nullptr);
    for (std::size_t t = 0; t < kTools.size(); ++t) {
        // Only this first fragment has the id and the name, with empty arguments. The two that
        // follow carry nothing but the index and a piece of the text, so the index is what ties
        // them together.
        s += chunk({{"tool_calls", json::array({{{"index", t},
                                                 {"id", kTools[t].id},
                                                 {"type", "function"},
                                                 {"function", {{"name", kTools[t].name}, {"arguments", ""}}}}})}},
                   nullptr);
        const auto& a = kTools[t].arguments;
        for (auto piece : {a.substr(0, a.size() / 2), a.substr(a.size() / 2)})
            s += chunk({{"tool_calls", json::array({{{"index", t}, {"function", {{"arguments", piece}}}}})}}, nullptr);
    }
    // An empty delta with a finish reason closes the choice.
    s += chunk(json::object(), "tool_calls");
    // This chunk has an empty choices array, so a reader must not count on a first choice being
    // there. The total is the sum of the other two: 812 + 4711 = 5523.
    s += "data: " +
         json{{"id", "chatcmpl-9x"},
              {"object", "chat.completion.chunk"},
              {"choices", json::array()},
              {"usage", {{"prompt_tokens", 812}, {"completion_tokens", 4711}, {"total_tokens", 5523}}}}
             .dump() +
         "\n\n";
    // The end mark is not JSON and has to be recognised before parsing.
    return s + "data: [DONE]\n\n";
}

// One JSON object per line, without event names or blank lines. This stream carries text and
// closing figures, but none of kTools.
std::string ollama_stream(const std::vector<std::string>& deltas) {
    std::string s;
    // The times are computed from the index, so the bytes do not change from run to run: delta
    // 2999 gets second 29 and the fraction 749081.
    for (std::size_t i = 0; i < deltas.size(); ++i)
        s += json{{"model", "llama3"},
                  {"created_at", fmt::format("2026-12-15T12:00:{:02}.{:06}Z", i / 100 % 60, i * 7919 % 1000000)},
                  {"message", {{"role", "assistant"}, {"content", deltas[i]}}},
                  {"done", false}}
                 .dump() +
             "\n";
    // The last line has done set, an empty content and the token count.
    s += json{{"model", "llama3"},
              {"created_at", "2026-12-15T12:01:00Z"},
              {"message", {{"role", "assistant"}, {"content", ""}}},
              {"done_reason", "stop"},
              {"done", true},
              {"total_duration", 5043500667LL},
              {"eval_count", 4711}}
             .dump() +
         "\n";
    return s;
}

struct Streams {
    std::string anthropic, openai, ollama;
    // Every path other than the first two gets the Ollama stream, so a mistyped path yields a
    // valid answer of the wrong kind instead of an error.
    const std::string& at(const std::string& path) const {
        if (path == "/v1/messages") return anthropic;
        if (path == "/v1/chat/completions") return openai;
        return ollama;
    }
};

// All three streams are made from the same deltas, so the vendors differ only in their wrapping.
// The object lives until the process ends, which lets the server's handler and the size checks
// hold references to it.
const Streams& streams() {
    static const Streams s = [] {
        auto d = answer_deltas();
        return Streams{anthropic_stream(d), openai_stream(d), ollama_stream(d)};
    }();
    return s;
}

// Started on first use and shared by all benchmarks. The handler looks only at the path, so the
// "{}" of the bare transfer and a provider's full request get the same bytes.
kelo::test::FakeHttpServer& server() {
    static kelo::test::FakeHttpServer srv([](const kelo::test::FakeRequest& req, kelo::test::FakeResponder& res) {
        const std::string& body = streams().at(req.path);
        res.begin_stream(200,
                         {{"Content-Type", req.path == "/api/chat" ? "application/x-ndjson" : "text/event-stream"}});
        // substr shortens the last piece to what is left. A failed write ends the handler at once,
        // without end_stream().
        for (std::size_t off = 0; off < body.size(); off += kWriteBytes)
            if (!res.write(std::string_view(body).substr(off, kWriteBytes))) return;
        res.end_stream();
    });
    return srv;
}

// The first two vendors get the loopback address through the environment, set before the provider
// is built and replacing any value already there. Ollama takes it as an argument.
std::unique_ptr<HttpProvider> provider(int vendor) {
    std::string base = server().base_url();
    switch (vendor) {
        case 0:
            setenv("ANTHROPIC_BASE_URL", base.c_str(), 1);
            return std::make_unique<AnthropicProvider>("sk-bench", "claude-test");
        case 1:
            setenv("OPENAI_BASE_URL", (base + "/v1").c_str(), 1);
            return std::make_unique<OpenAiProvider>("sk-bench", "gpt-test");
        default: return std::make_unique<OllamaProvider>(base, "llama3");
    }
}

// Indexed by the vendor number, so the order must match the cases in provider().
const char* kPaths[] = {"/v1/messages", "/v1/chat/completions", "/api/chat"};

void provider_answer(benchmark::State& state) {
    int vendor = static_cast<int>(state.range(0));
    // The provider is built once, outside the loop, so its construction is not timed.
    auto p = provider(vendor);
    std::vector<LlmMessage> msgs{{"user", std::string("Resuma os pedidos em aberto.")}};
    std::size_t chunks = 0, text = 0;
    StreamCallback cb = [&](StreamEvent e) {
        if (const auto* c = std::get_if<ChunkEvent>(&e)) {
            ++chunks;
            text += c->delta.size();
        }
    };
    for (auto _ : state) {
        auto r = p->chat(msgs, std::nullopt, std::nullopt, &cb, std::nullopt, nullptr);
        // An answer without text counts as a failure; otherwise a broken parse would show up as a
        // fast run.
        if (!r || r->text.empty()) {
            state.SkipWithError(r ? "empty answer" : r.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(r->text.data());
    }
    // The rate counts the raw stream and not the decoded text, as bare_curl does, so the two
    // figures can be compared directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * streams().at(kPaths[vendor]).size()));
    // The counter runs over all iterations of this call, hence the division. Set against kDeltas,
    // the result shows whether deltas reach the callback one by one.
    state.counters["chunk_events_per_answer"] = static_cast<double>(chunks) / static_cast<double>(state.iterations());
    state.counters["stream_kB"] = static_cast<double>(streams().at(kPaths[vendor]).size()) / 1000.0;
}

// libcurl aborts the transfer when a write callback returns less than it was handed, so the full
// size is returned.
std::size_t count_bytes(char*, std::size_t size, std::size_t n, void* total) {
    *static_cast<std::size_t*>(total) += size * n;
    return size * n;
}

// The floor for provider_answer: the same server, path and bytes, only counted and never parsed.
void bare_curl(benchmark::State& state) {
    int vendor = static_cast<int>(state.range(0));
    std::string url = server().base_url() + kPaths[vendor];
    CURL* h = curl_easy_init();
    std::size_t total = 0;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Setting this option turns the request into a POST. libcurl keeps the pointer without
    // copying, which a literal allows.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "{}");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, count_bytes);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &total);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);  // a new connection per answer, like the provider
    for (auto _ : state) {
        // The callback only adds, so the count must start again for each answer.
        total = 0;
        // libcurl reports success for an HTTP error status too, so the size is compared as well.
        if (curl_easy_perform(h) != CURLE_OK || total != streams().at(kPaths[vendor]).size()) {
            state.SkipWithError("bare transfer failed");
            break;
        }
    }
    curl_easy_cleanup(h);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * streams().at(kPaths[vendor]).size()));
}

// Wall time is used because much of an answer is spent waiting on the socket, which the CPU time
// of this thread would leave out.
void vendors(benchmark::internal::Benchmark* b) {
    b->ArgName("vendor")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(bare_curl)->Apply(vendors);
BENCHMARK(provider_answer)->Apply(vendors);

}  // namespace

int main(int argc, char** argv) {
    // Done first, while no server or client thread exists yet: the server only starts when a
    // benchmark asks for its address.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    streams();  // built once, outside the timed runs
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
