// Opening a 10 MB message with attachments (an HTML body with an inline
// logo, a plain alternative, PDFs, photos, a spreadsheet and a forwarded
// message, all base64 as mail programs send them) into the message detail,
// against GMime's own parse of the same bytes; and the peak memory the
// detail adds, against the message size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "mail/message_detail.h"
#include "mail/mime.h"
#include "process_memory.h"
#include "ratio_reporter.h"
#include "text/base64.h"

namespace {

std::string wrapped_base64(std::string_view bytes) {
    std::string b64 = kelo::text::base64_encode(bytes), out;
    for (std::size_t i = 0; i < b64.size(); i += 76) out += b64.substr(i, 76) + "\r\n";
    return out;
}

std::string random_bytes(std::mt19937& rng, std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

std::string message(std::size_t target) {
    std::mt19937 rng(5);
    const char* para[] = {"Segue em anexo o relatório trimestral com as notas fiscais de outubro.",
                          "Conforme combinado na reunião, as fotos da obra estão abaixo.",
                          "Qualquer dúvida sobre o orçamento, fico à disposição.",
                          "Atenciosamente, Márcia Conceição — Departamento Financeiro"};
    std::string html = "<html><body><img src=\"cid:logo@empresa\"><table width=\"600\">";
    for (int i = 0; i < 60; ++i)
        html += "<tr><td><p style=\"color:#333\">" + std::string(para[i % 4]) + "</p></td></tr>";
    html += "</table></body></html>";
    std::string text;
    for (int i = 0; i < 60; ++i) text += std::string(para[i % 4]) + "\r\n";
    std::string m =
        "From: =?UTF-8?Q?M=C3=A1rcia_Concei=C3=A7=C3=A3o?= <marcia@empresa.com.br>\r\nTo: Bruno <bruno@cliente.com>\r\n"
        "Cc: financeiro@empresa.com.br\r\nSubject: =?UTF-8?Q?Relat=C3=B3rio_e_fotos?=\r\nMessage-ID: <r.1@empresa>\r\n"
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"m\"\r\n\r\n--m\r\n"
        "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n--r\r\nContent-Type: multipart/alternative; "
        "boundary=\"a\"\r\n\r\n--a\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: "
        "8bit\r\n\r\n" +
        text + "\r\n--a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html +
        "\r\n--a--\r\n--r\r\nContent-Type: image/png\r\nContent-ID: <logo@empresa>\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        wrapped_base64(random_bytes(rng, 40'000)) + "--r--\r\n";
    const char* names[] = {"nota-fiscal-outubro.pdf", "foto-obra-01.jpg", "planilha-custos.xlsx", "foto-obra-02.jpg",
                           "contrato-revisão.pdf"};
    const char* types[] = {"application/pdf", "image/jpeg",
                           "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "image/jpeg",
                           "application/pdf"};
    for (int i = 0; m.size() < target; ++i) {
        std::uniform_int_distribution<std::size_t> size(200'000, 1'500'000);
        m += "--m\r\nContent-Type: " + std::string(types[i % 5]) + "; name=\"" + names[i % 5] +
             "\"\r\nContent-Disposition: attachment; filename=\"" + names[i % 5] +
             "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + wrapped_base64(random_bytes(rng, size(rng)));
        if (i == 2)
            m += "--m\r\nContent-Type: message/rfc822\r\n\r\nFrom: ana@x.com\r\nSubject: Re: obra\r\n\r\n"
                 "Mensagem encaminhada com o cronograma.\r\n";
    }
    return m + "--m--\r\n";
}

const std::string& input() {
    static const std::string raw = message(10 << 20);
    return raw;
}

void BM_GMimeParse(benchmark::State& state) {
    for (auto _ : state) {
        auto parsed = kelo::mail::parse_mime_message(input());
        benchmark::DoNotOptimize(parsed.get());
    }
}

void BM_MessageDetail(benchmark::State& state) {
    for (auto _ : state) {
        auto detail = kelo::mail::build_message_detail(input(), {}, std::nullopt);
        if (!detail || detail->attachments.empty()) return state.SkipWithError("detail");
        benchmark::DoNotOptimize(detail->attachments.data());
    }
}

BENCHMARK(BM_GMimeParse)->MinTime(3.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessageDetail)->MinTime(3.0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::size_t size = input().size();
    reset_peak();
    const long before = status_kib("VmRSS:");
    auto once = kelo::mail::build_message_detail(input(), {}, std::nullopt);
    const long rise = status_kib("VmHWM:") - before;
    once = {};
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double ours = reporter.times["BM_MessageDetail"], floor = reporter.times["BM_GMimeParse"];
    std::printf("Message detail of %zu bytes: %.2f ms, GMime's parse: %.2f ms: %.2fx (goal: at most 1.5x) %s\n", size,
                ours, floor, ours / floor, ours / floor <= 1.5 ? "OK" : "OVER");
    std::printf("Peak memory added by the detail: %.1f MB, %.2fx the message (goal: at most 4x) %s\n", rise / 1024.0,
                rise * 1024.0 / static_cast<double>(size),
                rise * 1024.0 <= 4.0 * static_cast<double>(size) ? "OK" : "OVER");
    benchmark::Shutdown();
    return 0;
}
