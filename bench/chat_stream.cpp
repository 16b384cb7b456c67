// A streamed answer in the real window: 5,000 "chat:chunk" events of a
// Portuguese answer with Markdown and one chart block, dispatched to the page
// at 1,000 chunks a second (several times a fast provider's rate). Measured in
// the page: for each chunk, the frames from its dispatch until the answer's
// DOM holds it (goal: within one frame on average, i.e. the page keeps up
// and draws every chunk in the first frame after it arrives), and the same
// in milliseconds beside the engine's frame interval while streaming and
// when idle, with the longest interval of each (the page's longest stall).
// The list must still show its end, the newest text, when the last chunk is
// drawn. Then the same answer arrives whole in a second turn, and the two
// answers' DOMs must be equal. The chat works inside a company, so the page
// is signed in first (the child answers the session commands).
#include <nlohmann/json.hpp>

#include "chat_signed_in.h"
#include "window_child.h"

namespace {

constexpr std::size_t kChunks = 5000;

// One round of the answer; "{n}" is the round's number, so that no element
// of the answer repeats an earlier one (as in a real answer).
const char* const kSections[] = {
    "## Análise de vendas — filial {n}, região Sudeste\n\n",
    "A **receita líquida** da filial {n} em março cresceu em relação a fevereiro, puxada pelas linhas de *peças "
    "automotivas* e pelos serviços de manutenção. Os pedidos com entrega em São Paulo e Belo Horizonte tiveram prazo "
    "médio menor, e a inadimplência caiu para níveis próximos aos do último trimestre.\n\n",
    "- Ação sugerida para a filial {n}: revisar a política de preços dos itens de giro lento;\n- Atenção ao estoque "
    "de **rolamentos**, que está abaixo do mínimo;\n- Negociação com fornecedores em andamento (`PED-2026-0412`).\n\n",
    "> Observação sobre a filial {n}: os números consideram apenas as notas fiscais emitidas até o fechamento do mês; "
    "devoluções lançadas depois disso aparecem no próximo relatório.\n\n",
    "### Próximos passos da filial {n}\n\n1. Conferir as previsões de demanda da filial {n} com o time comercial.\n2. "
    "Ajustar as metas de cada filial conforme a sazonalidade.\n3. Reavaliar os descontos concedidos acima de 15%.\n\n",
};

// Section `s` of the answer, in its round.
std::string section(std::size_t s) {
    std::string text = kSections[s % std::size(kSections)];
    const std::string round = std::to_string(s / std::size(kSections) + 1);
    for (auto at = text.find("{n}"); at != std::string::npos; at = text.find("{n}", at + round.size()))
        text.replace(at, 3, round);
    return text;
}

const char* const kBlock =
    "```kelo-block\n{\"type\":\"bar_chart\",\"title\":\"Receita por mês (R$ mil)\",\"data\":{\"labels\":[\"Janeiro\","
    "\"Fevereiro\",\"Março\"],\"series\":[{\"name\":\"Filial São Paulo\",\"values\":[812,901,1043]},{\"name\":"
    "\"Filial Belo Horizonte\",\"values\":[455,498,530]}]},\"config\":{\"orientation\":\"vertical\",\"stacked\":"
    "false}}\n```\n\n";

// Cuts after a blank or a line end, or after 12 bytes, never inside a
// character.
void cut(const std::string& text, std::vector<std::string>& out) {
    std::string piece;
    for (std::size_t i = 0; i < text.size(); ++i) {
        piece += text[i];
        bool next_continues = i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80;
        if (!next_continues && (text[i] == ' ' || text[i] == '\n' || piece.size() >= 12)) {
            out.push_back(std::move(piece));
            piece.clear();
        }
    }
    if (!piece.empty()) out.push_back(std::move(piece));
}

struct Answer {
    std::vector<std::string> chunks;
    // The chunks of the block's fence, shown as one pending block until the
    // fence closes.
    std::size_t block_first = 0, block_end = 0;
};

Answer answer_chunks() {
    Answer a;
    auto& chunks = a.chunks;
    bool block = false;
    for (std::size_t s = 0; chunks.size() < kChunks; ++s) {
        if (!block && chunks.size() >= kChunks / 2) {
            a.block_first = chunks.size();
            cut(kBlock, chunks);
            a.block_end = chunks.size();
            block = true;
        }
        cut(section(s), chunks);
    }
    chunks.resize(kChunks);
    return a;
}

// The page's side (body of an async function, after the first ping).
std::string page_script(const Answer& a) {
    return "const chunks = " + nlohmann::json(a.chunks).dump() +
           ";\nconst blockFirst = " + std::to_string(a.block_first) + ", blockEnd = " + std::to_string(a.block_end) +
           ";\n" + R"JS(
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Waits at most `ms` for `f`; the error names what it waited for.
const until = async (what, f, ms = 60000) => {
  const end = performance.now() + ms;
  while (!f()) {
    if (performance.now() > end) throw new Error("timeout: " + what);
    await sleep(5);
  }
};
const send = async (text) => {
  const area = document.querySelector("textarea");
  area.value = text;
  area.dispatchEvent(new Event("input", { bubbles: true }));
  await sleep(20);
  document.querySelector("button.send").click();
};
// The answer's DOM; ECharts' own nodes and marks inside a chart's canvas
// element differ between two charts and are left out.
const answerHtml = async (i) => {
  const live = document.querySelectorAll(".msg.assistant")[i].querySelector(".answer");
  await until("the chart of answer " + i + " drawn", () => !live.querySelector(".chart-wait"));
  const a = live.cloneNode(true);
  a.querySelectorAll(".chart-canvas").forEach((c) => c.replaceWith(Object.assign(document.createElement("div"), { className: c.className })));
  return a.innerHTML;
};
document.querySelector(".nav-button").click();
await until("the chat screen's text area", () => document.querySelector("textarea"));
await send("Como foram as vendas de março?");
await until("the first turn's send_to_llm call", () => window.__benchRequest);
const request = window.__benchRequest;
const list = document.querySelector(".messages");
const sent = new Float64Array(chunks.length);
const sentFrame = new Int32Array(chunks.length);
let n = 0, shown = 0, frames = 0;
const latency = [], waited = [];
const observer = new MutationObserver((records) => {
  if (records.every((r) => r.target.closest && r.target.closest(".chart-canvas"))) return;
  const t = performance.now();
  for (; shown < n; shown++) {
    latency.push(t - sent[shown]);
    // A chunk that changes what is shown: not blank, not inside the fence.
    if (!/^\s*$/.test(chunks[shown]) && (shown < blockFirst || shown >= blockEnd)) waited.push(frames - sentFrame[shown]);
  }
});
observer.observe(list, { subtree: true, childList: true, characterData: true });
// The frame rate of the idle page, for comparison.
let idleFrames = 0, idleLast = 0, idleLongest = 0;
const idleStart = performance.now();
await new Promise((done) => {
  const idle = () => {
    ++idleFrames;
    const t = performance.now();
    if (idleLast) idleLongest = Math.max(idleLongest, t - idleLast);
    idleLast = t;
    if (t - idleStart < 1000) requestAnimationFrame(idle);
    else done();
  };
  requestAnimationFrame(idle);
});
const idleFrame = (performance.now() - idleStart) / idleFrames;
// The page's own work in its frame callbacks (its render and the layout it
// asks for included).
let work = 0;
const raf = window.requestAnimationFrame.bind(window);
window.requestAnimationFrame = (cb) => raf((ts) => {
  const t = performance.now();
  cb(ts);
  queueMicrotask(() => {
    work += performance.now() - t;
  });
});
let pumping = true;
// The frames' times, for the longest interval between two frames while
// streaming: the page's longest stall, which the averages hide.
const frameTimes = [];
const tick = () => {
  frames++;
  frameTimes.push(performance.now());
  if (pumping) requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
const t0 = performance.now();
// Chunk i is due at t0 + i * INTERVAL ms; each timer task dispatches every
// chunk that is due, one event each, as the native side's events arrive.
const INTERVAL = 1;
await new Promise((done) => {
  const pump = () => {
    const now = performance.now();
    while (n < chunks.length && t0 + n * INTERVAL <= now) {
      sent[n] = performance.now();
      sentFrame[n] = frames;
      window.__kelo_dispatch("chat:chunk", { request_id: request, delta: chunks[n] });
      n++;
    }
    if (n >= chunks.length) done();
    else setTimeout(pump, 0);
  };
  pump();
});
await until("all chunks in the DOM", () => shown >= n);
const total = performance.now() - t0;
pumping = false;
let longestFrame = 0;
for (let i = 1; i < frameTimes.length && frameTimes[i] <= t0 + total; i++)
  longestFrame = Math.max(longestFrame, frameTimes[i] - frameTimes[i - 1]);
observer.disconnect();
// The list still shows its end, the newest text (once the frames after the
// last chunk are drawn): a list left behind would draw less.
await new Promise((r) => raf(() => raf(r)));
const endGap = list.scrollHeight - list.scrollTop - list.clientHeight;
await window.kelo.invoke("ping", { bench: "reply" });
await until("the send button after the first answer", () => document.querySelector("button.send"));
const streamed = await answerHtml(0);
await send("A mesma resposta, de uma vez");
await until(
  "the second answer, finished",
  () => document.querySelectorAll(".msg.assistant").length === 2 && document.querySelector("button.send"),
);
const whole = await answerHtml(1);
const sorted = [...latency].sort((a, b) => a - b);
return {
  chunks: latency.length,
  mean_frames: waited.reduce((a, b) => a + b, 0) / waited.length,
  next_frame: waited.filter((w) => w <= 1).length / waited.length,
  mean_ms: latency.reduce((a, b) => a + b, 0) / latency.length,
  p95_ms: sorted[Math.floor(sorted.length * 0.95)],
  max_ms: sorted[sorted.length - 1],
  total_ms: total,
  frame_ms: total / frames,
  longest_frame_ms: longestFrame,
  idle_frame_ms: idleFrame,
  idle_longest_ms: idleLongest,
  work_ms: work / Math.max(1, frames),
  visible: waited.length,
  equal: streamed === whole,
  end_gap: endGap,
  blocks: document.querySelectorAll(".msg.assistant")[0].querySelectorAll("[data-block]").length,
};
)JS";
}

}  // namespace

int main(int argc, char** argv) {
    auto answer = answer_chunks();
    const auto& chunks = answer.chunks;
    std::string whole;
    for (auto& c : chunks) whole += c;
    int code = 0;
    if (window_bench::child_main(argc, argv, code, [&](const std::string&, const std::string& script) {
            std::string reply = nlohmann::json{{"text", whole}, {"tool_calls_count", 0}}.dump();
            int sends = 0;
            std::function<void()> answer_first;
            ::setenv("KELO_API_URL", "http://127.0.0.1:9", 1);
            return window_bench::run_real(script, [&, reply](kelo::fw::Call& call) {
                window_bench::answer_signed_in(call);
                if (call.name == "send_to_llm") {
                    // The turn's own answer (no provider is configured) is
                    // replaced by the whole text: the first turn's when the
                    // page has taken the chunks, the second's at once.
                    auto inner = std::move(call.reply);
                    if (++sends == 1) {
                        answer_first = [inner, reply] { inner(reply); };
                        call.reply = [](kelo::Result<std::string>) {};
                        std::string id = call.args.value("requestId", "");
                        call.window->run_script("window.__benchRequest = " + nlohmann::json(id).dump() + ";",
                                                [](kelo::Result<std::string>) {});
                    } else {
                        call.reply = [inner, reply](kelo::Result<std::string>) { inner(reply); };
                    }
                } else if (call.name == "ping" && call.args.contains("bench")) {
                    auto inner = std::move(call.reply);
                    call.reply = [inner, &answer_first](kelo::Result<std::string> r) {
                        if (answer_first) answer_first();
                        inner(std::move(r));
                    };
                }
            });
        }))
        return code;

    auto run = window_bench::spawn(argv[0], "real", page_script(answer), std::chrono::seconds(300));
    if (!run.result) {
        std::printf("the page gave no result\n");
        return 1;
    }
    auto r = nlohmann::json::parse(*run.result, nullptr, false);
    if (!r.is_object() || !r.contains("mean_ms")) {
        std::printf("the page answered %s\n", run.result->c_str());
        return 1;
    }
    double frames = r["mean_frames"].get<double>();
    double mean = r["mean_ms"].get<double>();
    bool equal = r["equal"].get<bool>();
    bool at_end = r["end_gap"].get<double>() <= 1.0;
    std::printf(
        "streamed answer of %d chunks at 1,000 a second (%zu bytes, one chart block): dispatch to DOM in %.3f frames "
        "on average (goal: within one frame) %s, %.1f%% of the %d chunks that change what is shown in the first frame "
        "after their arrival; "
        "%.2f ms on average, p95 %.1f ms, max %.1f ms, all chunks in %.0f ms; one frame every %.1f ms while "
        "streaming (longest interval %.0f ms), %.1f ms when idle (longest %.0f ms) (%.2fx); %.1f ms of the page's "
        "script a frame; the list %s its end in view; final DOM %s the whole-text rendering (%d blocks)\n",
        r["chunks"].get<int>(), whole.size(), frames, frames <= 1.0 ? "OK" : "OVER",
        100.0 * r["next_frame"].get<double>(), r["visible"].get<int>(), mean, r["p95_ms"].get<double>(),
        r["max_ms"].get<double>(), r["total_ms"].get<double>(), r["frame_ms"].get<double>(),
        r["longest_frame_ms"].get<double>(), r["idle_frame_ms"].get<double>(), r["idle_longest_ms"].get<double>(),
        r["frame_ms"].get<double>() / r["idle_frame_ms"].get<double>(), r["work_ms"].get<double>(),
        at_end ? "kept" : "did NOT keep", equal ? "equals" : "DIFFERS from", r["blocks"].get<int>());
    return equal && at_end && frames <= 1.0 ? 0 : 1;
}
