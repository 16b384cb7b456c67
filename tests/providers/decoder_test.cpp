// Whole streamed answers through the vendors' decoders: each stream, fed
// whole and in pieces of every awkward size, gives the same events and the
// same end, and that end is the one the vendor's rules call for.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "stream_outcome.h"

namespace kelo::providers {
namespace {

using stream_test::decode_stream;
using stream_test::Vendor;

const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD
const std::string kCut = ": a resposta terminou antes do fim (a conexão foi encerrada no meio da transmissão)";

// ------------------------------------------------------------ Anthropic

std::string sse(std::string_view event, std::string_view data) {
    return fmt::format("event: {}\ndata: {}\n\n", event, data);
}
std::string a_text(std::string_view json_string, int index = 0) {
    return sse("content_block_delta",
               fmt::format(R"({{"type":"content_block_delta","index":{},"delta":{{"type":"text_delta","text":{}}}}})",
                           index, json_string));
}
std::string a_tool(int index, std::string_view id, std::string_view name) {
    return sse("content_block_start",
               fmt::format(R"({{"type":"content_block_start","index":{},"content_block":{{"type":"tool_use","id":"{}",)"
                           R"("name":"{}","input":{{}}}}}})",
                           index, id, name));
}
std::string a_input(int index, std::string_view json_string) {
    return sse("content_block_delta", fmt::format(R"({{"type":"content_block_delta","index":{},"delta":)"
                                                  R"({{"type":"input_json_delta","partial_json":{}}}}})",
                                                  index, json_string));
}
const std::string kAStart =
    sse("message_start",
        R"({"type":"message_start","message":{"id":"msg_1","usage":{"input_tokens":12,"output_tokens":1}}})");
std::string a_end(std::string_view stop = "end_turn") {
    return sse("message_delta",
               fmt::format(R"({{"type":"message_delta","delta":{{"stop_reason":"{}"}},"usage":{{"output_tokens":7}}}})",
                           stop)) +
           sse("message_stop", R"({"type":"message_stop"})");
}

// ------------------------------------------------------------ chat completions

std::string chunk(std::string_view delta, std::string_view finish = "null") {
    return fmt::format(
        "data: {{\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"choices\":[{{\"index\":0,"
        "\"delta\":{},\"finish_reason\":{}}}],\"usage\":null}}\n\n",
        delta, finish);
}
std::string c_text(std::string_view json_string) { return chunk(fmt::format(R"({{"content":{}}})", json_string)); }
std::string c_tool(int index, std::string_view head, std::string_view args) {
    return chunk(fmt::format(R"({{"tool_calls":[{{"index":{}{},"function":{{{}"arguments":{}}}}}]}})", index, head,
                             head.empty() ? "" : R"("name":"busca",)", args));
}
const std::string kCUsage =
    "data: {\"id\":\"c1\",\"choices\":[],\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":7}}\n\n";
const std::string kDone = "data: [DONE]\n\n";

// ------------------------------------------------------------ Ollama

std::string o_line(std::string_view json_string, bool done = false) {
    return fmt::format(R"({{"model":"llama3","created_at":"2024-05-01T10:00:00Z","message":{{"role":"assistant",)"
                       R"("content":{}}},"done":{}}})"
                       "\n",
                       json_string, done);
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
    return s;
}

struct Case {
    const char* name;
    Vendor vendor;
    std::string stream;
    std::string outcome;  // as stream_test::decode_stream writes it down
};

std::vector<Case> cases() {
    const std::string normal = kAStart + a_text(R"("Olá, ")") + a_text(R"("\"mundo\"\n")") + ": ping\n\n" +
                               a_text(R"("\ud83d\ude00")") + a_end();
    const std::string normal_out = "[usage 12 1]Olá, \"mundo\"\n😀[usage 12 7]#Olá, \"mundo\"\n😀|end_turn|12/7";
    const std::string chat = c_text(R"("Olá")") + c_text(R"(" você")") + chunk("{}", R"("stop")") + kCUsage + kDone;
    return {
        {"Anthropic answer", Vendor::Anthropic, normal, normal_out},
        {"Anthropic CR LF line ends", Vendor::Anthropic, replace_all(normal, "\n", "\r\n"), normal_out},
        {"Anthropic CR line ends", Vendor::Anthropic, replace_all(normal, "\n", "\r"), normal_out},
        {"Anthropic data without blank", Vendor::Anthropic, replace_all(normal, "data: ", "data:"), normal_out},
        {"Anthropic payload over two data lines", Vendor::Anthropic,
         kAStart +
             "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\ndata: "
             "\"delta\":{\"type\":\"text_delta\",\"text\":\"dividido\"}}\n\n" +
             a_end(),
         "[usage 12 1]dividido[usage 12 7]#dividido|end_turn|12/7"},
        {"Anthropic damaged payloads skipped", Vendor::Anthropic,
         kAStart + a_text(R"("a")") +
             sse("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{)") +
             a_text(R"("\ud83d")") + sse("content_block_delta", "[1,2") + a_text(R"("b")") + a_end(),
         "[usage 12 1]ab[usage 12 7]#ab|end_turn|12/7"},
        {"Anthropic invalid UTF-8", Vendor::Anthropic, kAStart + a_text("\"ol\xC3\x28\xFF\"") + a_end(),
         "[usage 12 1]ol" + kBad + "(" + kBad + "[usage 12 7]#ol" + kBad + "(" + kBad + "|end_turn|12/7"},
        {"Anthropic tool calls in block order", Vendor::Anthropic,
         kAStart + a_text(R"("Vou buscar.")") + a_tool(2, "toolu_b", "conta") + a_tool(1, "toolu_a", "busca") +
             a_input(2, R"("{\"n\":")") + a_input(1, R"("{\"q\":\"ação\"}")") + a_input(2, R"("2}")") +
             a_end("tool_use"),
         "[usage 12 1]Vou buscar.[usage 12 7]#Vou "
         "buscar.|tool_use|toolu_a:busca:{\"q\":\"ação\"}|toolu_b:conta:{\"n\":2}|12/7"},
        {"Anthropic broken tool input", Vendor::Anthropic,
         kAStart + a_tool(0, "t", "busca") + a_input(0, R"("{\"q\":")") + a_end("tool_use"),
         "[usage 12 1][usage 12 7]#error: Anthropic parse failed: os argumentos da ferramenta busca não são JSON "
         "válido"},
        {"Anthropic error event", Vendor::Anthropic,
         kAStart + a_text(R"("parcial")") +
             sse("error", R"({"type":"error","error":{"type":"overloaded_error","message":"Sobrecarregado"}})") +
             a_text(R"("x")"),
         "[usage 12 1]parcial#error: Anthropic interrompeu a resposta com um erro: Sobrecarregado (overloaded_error)"},
        {"Anthropic stream ends early", Vendor::Anthropic,
         kAStart + a_text(R"("meio")") + "event: message_stop\ndata: {\"type\":",
         "[usage 12 1]meio#error: Anthropic" + kCut},

        {"OpenAI answer", Vendor::OpenAi, chat, "Olá você[usage 12 7]#Olá você|stop|12/7"},
        {"OpenAI CR LF and no blank", Vendor::OpenAi, replace_all(replace_all(chat, "data: ", "data:"), "\n", "\r\n"),
         "Olá você[usage 12 7]#Olá você|stop|12/7"},
        {"OpenAI closes after the finish chunk", Vendor::OpenAi, c_text(R"("Olá")") + chunk("{}", R"("length")"),
         "Olá#Olá|length"},
        {"OpenAI closes after the usage chunk", Vendor::OpenAi, c_text(R"("Olá")") + chunk("{}", R"("stop")") + kCUsage,
         "Olá[usage 12 7]#Olá|stop|12/7"},
        {"OpenAI stream ends early", Vendor::OpenAi, c_text(R"("Olá")") + c_text(R"(" vo")"),
         "Olá vo#error: OpenAI" + kCut},
        {"OpenAI tool fragments in index order", Vendor::OpenAi,
         c_tool(1, R"(,"id":"call_b")", R"("")") + c_tool(0, R"(,"id":"call_a")", R"("{\"q\":")") +
             c_tool(1, "", R"("{}")") + c_tool(0, "", R"("\"é\"}")") + chunk("{}", R"("tool_calls")") + kDone,
         R"(#|tool_calls|call_a:busca:{"q":"é"}|call_b:busca:{})"},
        {"OpenAI damaged chunk and invalid UTF-8", Vendor::OpenAi,
         c_text("\"a\xE2\x82\"") + "data: {\"choices\":[{\"delta\":{\"content\":\"x\"\n\n" + c_text(R"("b")") + kDone,
         "a" + kBad + "b#a" + kBad + "b|stop"},
        {"OpenAI error object", Vendor::OpenAi,
         c_text(R"("antes")") +
             "data: {\"error\":{\"message\":\"The server had an error\",\"type\":\"server_error\"}}\n\n",
         "antes#error: OpenAI interrompeu a resposta com um erro: The server had an error"},

        {"LM Studio closes after the finish chunk", Vendor::LmStudio, c_text(R"("Olá")") + chunk("{}", R"("stop")"),
         "Olá#Olá|end_turn"},
        {"LM Studio empty answer", Vendor::LmStudio, c_text(R"("")") + kDone,
         "#error: LM Studio retornou resposta vazia"},
        {"LM Studio stream ends early", Vendor::LmStudio, c_text(R"("Olá")"), "Olá#error: LM Studio" + kCut},

        {"Ollama answer", Vendor::Ollama, o_line(R"("Olá ")") + o_line(R"("mundo\n")") + o_line(R"("")", true),
         "Olá mundo\n#Olá mundo\n|end_turn"},
        {"Ollama CR LF, blank line, last line without its end", Vendor::Ollama,
         replace_all(o_line(R"("a")") + "\n" + o_line(R"("b")"), "\n", "\r\n") +
             o_line(R"("c")", true).substr(0, o_line(R"("c")", true).size() - 1),
         "abc#abc|end_turn"},
        {"Ollama damaged line and invalid UTF-8", Vendor::Ollama,
         o_line("\"\xF0\x9F\x98\"") + "{\"message\":{\"content\":\"x\"\n" + o_line(R"("ok")", true),
         kBad + "ok#" + kBad + "ok|end_turn"},
        {"Ollama error line", Vendor::Ollama,
         o_line(R"("a")") +
             R"({"error":"model 'x' not found"})"
             "\n" +
             o_line(R"("b")"),
         "a#error: Ollama interrompeu a resposta com um erro: model 'x' not found"},
        {"Ollama stream ends early", Vendor::Ollama, o_line(R"("a")") + o_line(R"("b")"), "ab#error: Ollama" + kCut},
    };
}

TEST(StreamDecoders, EveryChunkingGivesTheVendorsOutcome) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_stream(c.vendor, c.stream, 0), c.outcome);
        for (std::size_t step = 1; step <= 17; ++step) {
            auto got = decode_stream(c.vendor, c.stream, step);
            EXPECT_EQ(got, c.outcome) << "pieces of " << step << " bytes";
            if (got != c.outcome) break;
        }
        EXPECT_EQ(decode_stream(c.vendor, c.stream, 64), c.outcome);
    }
}

}  // namespace
}  // namespace kelo::providers
