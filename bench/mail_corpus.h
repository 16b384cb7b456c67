#pragma once
// Mail as people receive it, for the benchmarks that lay an IMAP folder down:
// varied senders and domains, accented subjects in RFC 2047 words, bodies of
// 200 to 6,000 bytes, one in five with a PDF attachment. The same generator
// and seed give the same messages.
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
