#pragma once
// Mail as people receive it, for the benchmarks that lay an IMAP folder down:
// varied senders and domains, accented subjects in RFC 2047 words, bodies of
// 200 to 6,000 bytes, one in five with a PDF attachment. The same generator
// and seed give the same messages.
#include <cctype>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

#include "text/base64.h"

struct CorpusPerson {
    std::string name, email;
};

// A sender: a name, often accented, at one of a few domains.
inline CorpusPerson corpus_sender(std::mt19937& rng) {
    static const char* names[] = {"João Silva",    "Ana Beatriz", "Márcia Conceição", "Pedro Álvares", "Luís Gonçalves",
                                  "Fernanda Lima", "Zoë Müller",  "Carlos Eduardo",   "Inês Araújo",   "Bruno Faria"};
    static const char* domains[] = {"exemplo.com.br", "empresa.com", "correio.org", "loja.net"};
    std::uniform_int_distribution<int> pick(0, 9), dom(0, 3);
    const char* name = names[pick(rng)];
    std::string email = "u" + std::to_string(pick(rng)) + "@" + domains[dom(rng)];
    return {name, email};
}

// A subject with its message's number.
inline std::string corpus_subject(std::mt19937& rng, int i) {
    static const char* subjects[] = {"Relatório mensal",   "Reunião de amanhã",         "Proposta comercial",
                                     "Nota fiscal",        "Convite: confraternização", "Atualização do pedido",
                                     "Orçamento aprovado", "Dúvida sobre o contrato",   "Férias de julho",
                                     "Ação necessária"};
    std::uniform_int_distribution<int> pick(0, 9);
    return std::string(subjects[pick(rng)]) + " nº " + std::to_string(i);
}

inline std::string corpus_message(std::mt19937& rng, int i) {
    std::uniform_int_distribution<int> size(200, 6000), day(1, 28), hour(0, 23), att(0, 4);
    // Headers as mail programs write them: non-ASCII text in RFC 2047 words.
    auto word = [](std::string_view t) { return "=?UTF-8?B?" + kelo::text::base64_encode(t) + "?="; };
    CorpusPerson sender = corpus_sender(rng);
    std::string from = word(sender.name) + " <" + sender.email + ">";
    std::string subject = word(corpus_subject(rng, i));
    char date[64];
    std::snprintf(date, sizeof date, "Date: %d Nov 2026 %02d:%02d:00 -0300\r\n", day(rng), hour(rng), i % 60);
    std::string body(static_cast<std::size_t>(size(rng)), 'a' + static_cast<char>(i % 26));
    for (std::size_t k = 70; k < body.size(); k += 72) body[k] = '\n';
    std::string head = "From: " + from + "\r\nTo: ana@exemplo.com.br\r\nSubject: " + subject + "\r\n" + date +
                       "Message-ID: <" + std::to_string(i) + ".bench@exemplo>\r\nMIME-Version: 1.0\r\n";
    if (att(rng) == 0)
        return head +
               "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain; "
               "charset=utf-8\r\n\r\n" +
               body +
               "\r\n--b\r\nContent-Type: application/pdf; name=\"doc.pdf\"\r\nContent-Disposition: "
               "attachment; filename=\"doc.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b--\r\n";
    return head + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
}

// Running text of real words, accents included: sentences of 3 to
// `max_words` words, each ending with a full stop.
inline std::string corpus_sentence(std::mt19937& rng, int max_words = 12) {
    static const char* words[] = {"relatório",  "reunião",    "orçamento",
                                  "pedido",     "entrega",    "cliente",
                                  "fornecedor", "nota",       "fiscal",
                                  "prazo",      "aprovação",  "contrato",
                                  "obra",       "fotos",      "planilha",
                                  "custos",     "segue",      "anexo",
                                  "conforme",   "combinado",  "amanhã",
                                  "próxima",    "semana",     "dúvida",
                                  "à",          "disposição", "atenciosamente",
                                  "equipe",     "financeiro", "revisão",
                                  "cronograma", "ação",       "necessária",
                                  "João",       "Márcia",     "Inês",
                                  "Gonçalves",  "São",        "Paulo",
                                  "março",      "de",         "da",
                                  "do",         "e",          "para",
                                  "com",        "em",         "o",
                                  "a",          "não",        "já",
                                  "também",     "então",      "porém",
                                  "até",        "às"};
    std::uniform_int_distribution<int> count(3, max_words), pick(0, static_cast<int>(std::size(words)) - 1);
    std::string s;
    const int n = count(rng);
    for (int i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += words[pick(rng)];
    }
    s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s + ".";
}

// Base64 as mail programs send it: lines of 76 characters.
inline std::string corpus_wrapped_base64(std::string_view bytes) {
    std::string b64 = kelo::text::base64_encode(bytes), out;
    out.reserve(b64.size() + b64.size() / 76 * 2 + 2);
    for (std::size_t i = 0; i < b64.size(); i += 76) out.append(b64, i, 76).append("\r\n");
    return out;
}

// Bytes of a compressed file (a photo, a PDF): no pattern to them.
inline std::string corpus_file_bytes(std::mt19937& rng, std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// A message of about `target` bytes as a mail program sends it: an HTML
// body with an inline logo and its plain alternative, then PDFs, photos and
// spreadsheets of 200 KB to 3 MB in base64, and a forwarded message.
inline std::string corpus_large_message(std::size_t target, unsigned seed = 5) {
    std::mt19937 rng(seed);
    std::string html = "<html><body><img src=\"cid:logo@empresa\"><table width=\"600\">", text;
    for (int i = 0; i < 80; ++i) {
        const std::string s = corpus_sentence(rng, 30);
        html += "<tr><td><p style=\"color:#333\">" + s + "</p></td></tr>";
        text += s + "\r\n";
    }
    html += "</table></body></html>";
    std::string m =
        "From: =?UTF-8?Q?M=C3=A1rcia_Concei=C3=A7=C3=A3o?= <marcia@empresa.com.br>\r\nTo: Bruno <bruno@cliente.com>\r\n"
        "Cc: financeiro@empresa.com.br\r\nSubject: =?UTF-8?Q?Relat=C3=B3rio_e_fotos?=\r\nMessage-ID: <r.1@empresa>\r\n"
        "Date: Tue, 3 Nov 2026 10:00:00 -0300\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n--m\r\n"
        "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n--r\r\nContent-Type: multipart/alternative; "
        "boundary=\"a\"\r\n\r\n--a\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: "
        "8bit\r\n\r\n" +
        text + "\r\n--a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html +
        "\r\n--a--\r\n--r\r\nContent-Type: image/png\r\nContent-ID: <logo@empresa>\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        corpus_wrapped_base64(corpus_file_bytes(rng, 40'000)) + "--r--\r\n";
    const char* names[] = {"nota-fiscal-outubro.pdf", "foto-obra-01.jpg", "planilha-custos.xlsx", "foto-obra-02.jpg",
                           "contrato-revisão.pdf"};
    const char* types[] = {"application/pdf", "image/jpeg",
                           "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "image/jpeg",
                           "application/pdf"};
    std::uniform_int_distribution<std::size_t> size(200'000, 3'000'000);
    for (int i = 0; m.size() < target; ++i) {
        m += "--m\r\nContent-Type: " + std::string(types[i % 5]) + "; name=\"" + names[i % 5] +
             "\"\r\nContent-Disposition: attachment; filename=\"" + names[i % 5] +
             "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             corpus_wrapped_base64(corpus_file_bytes(rng, size(rng)));
        if (i == 2)
            m += "--m\r\nContent-Type: message/rfc822\r\n\r\nFrom: ana@x.com\r\nSubject: Re: obra\r\n\r\n"
                 "Mensagem encaminhada com o cronograma.\r\n";
    }
    return m + "--m--\r\n";
}

// A plain-text message of `lines` short lines (a log or a listing pasted
// into a mail): a few words each.
inline std::string corpus_many_lines_message(std::size_t lines, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::string m =
        "From: =?UTF-8?Q?Lu=C3=ADs_Gon=C3=A7alves?= <luis@empresa.com>\r\nTo: ana@exemplo.com.br\r\n"
        "Subject: =?UTF-8?Q?Registro_de_opera=C3=A7=C3=B5es?=\r\nMessage-ID: <l.1@empresa>\r\n"
        "Date: Tue, 3 Nov 2026 11:00:00 -0300\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    for (std::size_t i = 0; i < lines; ++i) m += corpus_sentence(rng, 4) + "\r\n";
    return m;
}
