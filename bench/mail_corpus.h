/*
 * Builds a message from nothing but a seed and an index, so no message has to be kept. MailCorpus
 * opens a separate random stream for each aspect of message i (facts, reply target, layout,
 * subject, words), and a reply recomputes the earlier message it quotes from that message's index.
 * message() takes facts(), adds text, headers and MIME parts from the inside out, and fixes the
 * line ends last. The vocabulary and the sender pool are built on first use and shared by all
 * corpora. The free functions at the end draw their seeds from the caller's generator, so their
 * results depend on the order of calls.
 */
#pragma once
// Mail as people receive it, for every benchmark that needs messages: one
// seeded generator (MailCorpus) whose message i is the same on every call
// and every machine that has the word list.
//
// Words follow a Zipf law over a ranked vocabulary: Portuguese function words
// first, then business words and English words spread among the words of
// the Portuguese list (/usr/share/dict/brazilian) in a seeded order. Senders
// come from a pool of a few thousand accented names, a few of them writing
// most of the mail. Subjects and names with accents are RFC 2047 words (B or
// Q, UTF-8 or ISO-8859-1). About a third are replies quoting an earlier
// message, most carry a signature; bodies are 8bit or quoted-printable, UTF-8
// or ISO-8859-1, some with an HTML alternative; some carry attachments of
// log-normal sizes (median tens of KB, a few of several MB). Bodies run to
// about a hundred words, a few to thousands.
//
// The functions below the class (corpus_message, corpus_sender, ...) serve
// the benchmarks written before it and draw from the same generator.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "text/base64.h"

struct CorpusPerson {
    std::string name, email;
};

namespace corpus_detail {

// Words a Portuguese text is mostly made of, most frequent first.
inline constexpr const char* kFunctionWords[] = {
    "de",    "a",      "o",     "que",      "e",     "do",       "da",     "em",    "um",     "para",  "é",
    "com",   "não",    "uma",   "os",       "no",    "se",       "na",     "por",   "mais",   "as",    "dos",
    "como",  "mas",    "foi",   "ao",       "ele",   "das",      "tem",    "à",     "seu",    "sua",   "ou",
    "ser",   "quando", "muito", "há",       "nos",   "já",       "está",   "eu",    "também", "só",    "pelo",
    "pela",  "até",    "isso",  "ela",      "entre", "era",      "depois", "sem",   "mesmo",  "aos",   "ter",
    "seus",  "quem",   "nas",   "me",       "esse",  "eles",     "estão",  "você",  "tinha",  "foram", "essa",
    "num",   "nem",    "suas",  "meu",      "às",    "minha",    "têm",    "numa",  "pelos",  "elas",  "havia",
    "seja",  "qual",   "será",  "nós",      "tenho", "lhe",      "deles",  "essas", "esses",  "pelas", "este",
    "fosse", "dele",   "segue", "conforme", "favor", "obrigado", "então",  "porém", "ainda",  "assim", "agora"};

// Words of an office's mail, spread among the common ranks.
inline constexpr const char* kBusinessWords[] = {
    "relatório",   "reunião",     "proposta",      "orçamento",   "contrato",     "entrega",       "pedido",
    "nota",        "fiscal",      "pagamento",     "vencimento",  "cobrança",     "aprovação",     "revisão",
    "cliente",     "fornecedor",  "estoque",       "produção",    "qualidade",    "auditoria",     "balanço",
    "trimestral",  "mensal",      "semanal",       "diretoria",   "planejamento", "logística",     "transporte",
    "manutenção",  "equipamento", "segurança",     "treinamento", "férias",       "benefícios",    "folha",
    "imposto",     "declaração",  "prazo",         "urgente",     "confirmação",  "agenda",        "apresentação",
    "resultado",   "meta",        "comissão",      "desconto",    "licitação",    "projeto",       "cronograma",
    "implantação", "integração",  "sistema",       "acesso",      "senha",        "atualização",   "versão",
    "ação",        "análise",     "solicitação",   "atendimento", "chamado",      "suporte",       "garantia",
    "devolução",   "planilha",    "anexo",         "boleto",      "fatura",       "reembolso",     "despesas",
    "viagem",      "hotel",       "contratação",   "currículo",   "vaga",         "salário",       "admissão",
    "rescisão",    "jurídico",    "cláusula",      "assinatura",  "procuração",   "cartório",      "filial",
    "matriz",      "unidade",     "obra",          "engenharia",  "medição",      "vistoria",      "laudo",
    "licença",     "alvará",      "prefeitura",    "receita",     "tributação",   "contabilidade", "conciliação",
    "extrato",     "banco",       "transferência", "depósito",    "recibo",       "comprovante",   "inventário"};

// vocabulary() puts these at ranks divisible by 11 that a business word has not taken.
inline constexpr const char* kEnglishWords[] = {
    "invoice",  "meeting",  "schedule", "report",    "quarterly", "budget",  "approval", "shipment", "order",
    "payment",  "reminder", "review",   "contract",  "proposal",  "update",  "release",  "security", "account",
    "customer", "supplier", "delivery", "deadline",  "project",   "roadmap", "summary",  "feedback", "request",
    "support",  "ticket",   "warranty", "return",    "training",  "holiday", "benefits", "payroll",  "tax",
    "audit",    "forecast", "revenue",  "margin",    "pipeline",  "launch",  "agenda",   "minutes",  "follow",
    "urgent",   "pending",  "resolved", "migration", "database",  "server",  "outage",   "incident", "status",
    "the",      "and",      "for",      "with",      "please",    "thanks",  "regards",  "attached", "team"};

// An accented letter in a name needs an entry in ascii_fold's table; without one, it is dropped
// from the sender's address.
inline constexpr const char* kFirstNames[] = {
    "Ana",    "José",    "Maria",   "João",    "Francisca", "Antônio", "Luíza",   "Paulo",    "Márcia",
    "Carlos", "Beatriz", "Sérgio",  "Helena",  "Rafael",    "Júlia",   "Inês",    "Luís",     "Conceição",
    "Fábio",  "Flávia",  "Mônica",  "Cláudia", "Vinícius",  "Lúcia",   "Rogério", "Patrícia", "Márcio",
    "Tânia",  "Débora",  "André",   "Simão",   "Raquel",    "Otávio",  "Cecília", "Élcio",    "Íris",
    "Thomas", "Emily",   "Michael", "Sarah",   "David",     "Olivia",  "Zoë",     "Jürgen",   "Benoît"};
inline constexpr const char* kLastNames[] = {
    "Souza",    "Araújo",  "Gonçalves", "Conceição", "Ribeiro",   "Magalhães", "Lima",    "Falcão",   "Brandão",
    "Nogueira", "Peixoto", "Sant'Ana",  "Guimarães", "Esteves",   "Carvalho",  "Simões",  "Antunes",  "Assunção",
    "Românio",  "Damião",  "Lemos",     "Estêvão",   "Gusmão",    "Frazão",    "Leão",    "Pimentel", "Câmara",
    "Loureiro", "Queirós", "Medeiros",  "Tavares",   "Sebastião", "Veríssimo", "Müller",  "Smith",    "Johnson",
    "Brown",    "Dubois",  "Ferreira",  "Almeida",   "Gomes",     "Monteiro",  "Bezerra", "Aragão",   "Cordeiro"};
// The domain of a sender's address also ends the Message-ID of the mail that person writes.
inline constexpr const char* kDomains[] = {"empresa.com.br",    "fabrica.ind.br",  "cliente.com",      "vendor.example",
                                           "gmail.com",         "contabil.com.br", "logistica.net",    "acme-corp.com",
                                           "prefeitura.gov.br", "uol.com.br",      "escritorio.adv.br"};
inline constexpr const char* kRoles[] = {"Gerente Comercial",
                                         "Analista Financeiro",
                                         "Coordenadora de Logística",
                                         "Diretor de Operações",
                                         "Assistente Administrativa",
                                         "Engenheiro de Obras",
                                         "Contadora",
                                         "Supervisor de Produção"};

// splitmix64: fast, seedable, the same everywhere.
inline std::uint64_t mix(std::uint64_t x) {
    // Unsigned arithmetic wraps at 2^64, and the function relies on it. Neighbouring inputs come
    // out unrelated, which lets stream() pass in plain consecutive numbers.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Makes the local part of an address from a name: "Élcio" gives "elcio" and "Sant'Ana" gives
// "santana". Bytes that match no table entry are taken one at a time and kept when they are ASCII
// letters or digits.
inline std::string ascii_fold(std::string_view utf8) {
    // Enough for the names above: the accented Latin letters of Latin-1.
    static const char* from[] = {"á", "à", "â", "ã", "ä", "é", "ê", "è", "ë", "í", "î", "ï",
                                 "ó", "ô", "õ", "ö", "ú", "ü", "û", "ç", "ñ", "Á", "É", "Í",
                                 "Ó", "Ú", "Â", "Ê", "Ô", "Ã", "Õ", "Ç", "Ü", "Î", "Ö"};
    // Character k here replaces entry k of `from`, so the two must grow together and in the same
    // order.
    static const char* to = "aaaaaeeeeiiioooouuucnAEIOUAEOAOCUIO";
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        bool done = false;
        for (std::size_t k = 0; k < std::size(from); ++k) {
            std::string_view f(from[k]);
            if (utf8.substr(i, f.size()) == f) {
                out += to[k];
                i += f.size();
                done = true;
                break;
            }
        }
        if (done) continue;
        const unsigned char c = static_cast<unsigned char>(utf8[i++]);
        if (std::isalnum(c)) out += static_cast<char>(std::tolower(c));
    }
    // The table maps capitals to capitals ("É" to 'E'), so the whole result is lowered once more.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// UTF-8 text as ISO-8859-1 bytes ('?' for what Latin-1 lacks).
inline std::string to_latin1(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
            // Joins five bits of the lead byte with six of the next: "ã" is C3 A3, which gives
            // 0x03 << 6 | 0x23 = 0xE3, its Latin-1 byte. Two-byte letters above U+00FF become '?'.
            const unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
            out += cp < 0x100 ? static_cast<char>(cp) : '?';
            i += 2;
        } else {
            // Three- and four-byte characters land here, as does a lead byte cut off by the end of
            // the text. The continuation bytes are skipped with it, so one character gives one '?'
            // and not three.
            out += '?';
            ++i;
            while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        }
    }
    return out;
}

inline std::string quoted_printable(std::string_view bytes) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    std::size_t col = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\n') {
            // Mail transport may strip a space at the end of a line, so it is encoded: the
            // signature mark "-- " goes out as "--=20".
            if (!out.empty() && out.back() == ' ') out.replace(out.size() - 1, 1, "=20");
            out += "\r\n";
            col = 0;
            continue;
        }
        // Line ends are written from '\n' alone, so text that already has CRLF does not get a
        // second CR.
        if (c == '\r') continue;
        std::string piece;
        if ((c >= 33 && c <= 126 && c != '=') || c == ' ')
            piece = static_cast<char>(c);
        else
            piece = {'=', hex[c >> 4], hex[c & 15]};
        // Stopping at 75 leaves room for the '=' of the soft break within the 76 characters a line
        // may have. A piece moves as a whole: at column 73 "=E3" would reach 76, so it starts the
        // next line and the escape is not split.
        if (col + piece.size() > 75) {
            out += "=\r\n";
            col = 0;
        }
        out += piece;
        col += piece.size();
    }
    return out;
}

inline bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A header text as mail programs write it: ASCII as it is, anything else in
// one RFC 2047 word (B or Q, UTF-8 or ISO-8859-1, as `style` picks).
inline std::string header_words(std::string_view text, std::uint64_t style) {
    // `style` is a random number read twice: its remainder by 5 picks the charset (one in five
    // Latin-1) and bit 3 picks B or Q. Style 10 gives Latin-1 and Q, so "João" becomes
    // "=?ISO-8859-1?Q?Jo=E3o?=".
    if (is_ascii(text)) return std::string(text);
    const bool latin1 = style % 5 == 0;
    const std::string bytes = latin1 ? to_latin1(text) : std::string(text);
    const std::string charset = latin1 ? "ISO-8859-1" : "UTF-8";
    if ((style >> 3) % 2 == 0) return "=?" + charset + "?B?" + kelo::text::base64_encode(bytes) + "?=";
    static const char* hex = "0123456789ABCDEF";
    std::string q;
    for (unsigned char c : bytes) {
        // An encoded word may not hold a space, so Q writes '_' for it. A real underscore falls to
        // the last branch and becomes =5F, which keeps the two apart, and '?' and '=' are escaped
        // there too.
        if (c == ' ')
            q += '_';
        else if (std::isalnum(c) || c == '.' || c == '-')
            q += static_cast<char>(c);
        else
            q += {'=', hex[c >> 4], hex[c & 15]};
    }
    return "=?" + charset + "?Q?" + q + "?=";
}

// The two vectors run in parallel: cdf[r] is the chance of drawing rank r or a more frequent one.
// It does not decrease, and its last entry is 1.
struct Vocabulary {
    std::vector<std::string> words;  // by rank
    std::vector<double> cdf;         // Zipf-Mandelbrot, one entry per rank
};

inline const char* kWordList = "/usr/share/dict/brazilian";

// The first call reads and shuffles the whole word list, so whoever builds the first text pays for
// it. A benchmark should have that happen before its timed loop.
inline const Vocabulary& vocabulary() {
    static const Vocabulary v = [] {
        std::vector<std::string> list;
        std::ifstream in(kWordList);
        for (std::string w; std::getline(in, w);)
            if (!w.empty()) list.push_back(w);
        // Ends the program rather than go on with a tiny vocabulary, which would change the word
        // statistics that the corpus is there to provide.
        if (list.size() < 1000) {
            std::fprintf(stderr, "mail corpus: the word list %s is missing (Debian package wbrazilian)\n", kWordList);
            std::exit(2);
        }
        // A fixed seed, apart from any corpus seed, so a word has the same rank in all corpora.
        std::mt19937_64 rng(20261216);
        std::shuffle(list.begin(), list.end(), rng);
        Vocabulary out;
        for (const char* w : kFunctionWords) out.words.emplace_back(w);
        std::size_t b = 0, e = 0, l = 0;
        // Runs until the dictionary words are used up. The 99 function words hold ranks 0 to 98,
        // so rank 99 (divisible by 11) gets "invoice", 102 (by 6) gets "relatório" and 110 gets
        // "meeting". Rank 132 divides by both and goes to the business words, which are tried
        // first. A list that has run out leaves its ranks to the branches after it.
        for (std::size_t rank = out.words.size(); l < list.size(); ++rank) {
            if (rank % 6 == 0 && b < std::size(kBusinessWords))
                out.words.emplace_back(kBusinessWords[b++]);
            else if (rank % 11 == 0 && e < std::size(kEnglishWords))
                out.words.emplace_back(kEnglishWords[e++]);
            else
                out.words.push_back(std::move(list[l++]));
        }
        out.cdf.resize(out.words.size());
        // Each entry first holds the running sum of the weights, and the division below scales
        // them to 1. The offset 2.7 flattens the top: rank 1 weighs about 0.71 of rank 0, where an
        // offset of 1 would give 0.47.
        double sum = 0;
        for (std::size_t r = 0; r < out.words.size(); ++r)
            out.cdf[r] = sum += std::pow(static_cast<double>(r) + 2.7, -1.1);
        for (auto& c : out.cdf) c /= sum;
        return out;
    }();
    return v;
}

inline const std::string& zipf_word(std::mt19937_64& rng) {
    const auto& v = vocabulary();
    const double u = std::uniform_real_distribution<double>(0, 1)(rng);
    // A binary search for the first rank whose cumulative share reaches u. With shares 0.5, 0.8
    // and 1.0, a draw of 0.6 picks rank 1. The index is then held to the last word, so the end
    // iterator cannot become an index past the vector.
    auto it = std::lower_bound(v.cdf.begin(), v.cdf.end(), u);
    return v.words[std::min<std::size_t>(static_cast<std::size_t>(it - v.cdf.begin()), v.words.size() - 1)];
}

inline std::string capitalised(std::string s) {
    // Changes the first byte alone. In the default C locale a word that begins with an accented
    // letter, two bytes in UTF-8, stays as it is.
    if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
}

// Sentences of Zipf words, `n` words in all, paragraphs of a few sentences.
inline std::string running_text(std::mt19937_64& rng, std::size_t n) {
    std::string out;
    std::size_t in_sentence = 0, sentence = 0, sentences = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // A sentence draws its length as it begins. The last word of the text closes its sentence
        // whatever length was drawn: 20 words with draws of 12 and 15 give sentences of 12 and 8.
        if (in_sentence == 0) sentence = std::uniform_int_distribution<std::size_t>(5, 18)(rng);
        const std::string& w = zipf_word(rng);
        out += in_sentence == 0 ? capitalised(w) : w;
        if (++in_sentence == sentence || i + 1 == n) {
            out += '.';
            in_sentence = 0;
            // Every fourth sentence ends a paragraph with a blank line, which message() later uses
            // to split the HTML into paragraphs.
            out += ++sentences % 4 == 0 ? "\n\n" : " ";
        } else {
            out += std::uniform_int_distribution<int>(0, 11)(rng) == 0 ? ", " : " ";
        }
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
    // The separator after the last full stop has been trimmed, so the text ends in '.', and zero
    // words give an empty string.
    return out;
}

// Text wrapped at 72 columns, as mail programs send it.
inline std::string wrapped(std::string_view text, std::string_view prefix = {}) {
    // `line` starts as the prefix, so a line longer than the prefix is one that already holds a
    // word. The tests below rely on this to place spaces and breaks.
    std::string out, line(prefix);
    std::size_t start = 0;
    auto flush = [&] {
        out += line + "\n";
        line = std::string(prefix);
    };
    // The <= lets an empty last paragraph through: empty text gives one line holding just the
    // prefix. Blank lines between paragraphs come out the same way, so a quote keeps its "> " on
    // them.
    while (start <= text.size()) {
        const std::size_t nl = text.find('\n', start);
        std::string_view para = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        std::size_t p = 0;
        while (p < para.size()) {
            std::size_t sp = para.find(' ', p);
            std::string_view word = para.substr(p, sp == std::string_view::npos ? std::string_view::npos : sp - p);
            // The width counts bytes, prefix included, so an accented letter counts as two. A word
            // too long for the limit gets a line of its own and is not cut.
            if (line.size() > prefix.size() && line.size() + 1 + word.size() > 72) flush();
            if (line.size() > prefix.size()) line += ' ';
            line += word;
            if (sp == std::string_view::npos) break;
            p = sp + 1;
        }
        flush();
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

// Quotes pass unchanged, so the result fits the text of an element but not an attribute value.
inline std::string html_escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

}  // namespace corpus_detail

// What a benchmark needs to know of a message without parsing it.
struct CorpusFacts {
    // The facts come from the same draws that write the headers, so a benchmark can check a parsed
    // message against them.
    CorpusPerson from;
    std::string subject;       // as the user reads it
    std::time_t date = 0;      // seconds since 1970, UTC
    std::string date_rfc3339;  // "2026-11-03T13:00:00Z"
    std::string message_id;    // "<...>"
    bool reply = false;
    bool has_attachments = false;
};

// `text` has '\n' line ends and stays UTF-8 whatever charset and transfer encoding `raw` uses, so
// a decoded body needs its line ends evened out before the two are compared.
struct CorpusMessage {
    CorpusFacts facts;
    std::string text;  // the plain body as decoded (quote and signature included)
    std::string raw;   // RFC 5322 bytes, CRLF line ends
};

// Neither option disturbs the other draws. For a given seed and index, the sender, subject and
// body stay the same when they change, and raising the share keeps the attachments that a lower
// share already gave.
struct CorpusOptions {
    // Share of messages with attachments, and whether their bytes are
    // written (a benchmark that never reads them may leave them small).
    double attachment_share = 0.15;
    bool full_attachments = true;
};

// Holds no messages and no generator, just the seed and the options, so messages can be asked for
// in any order or more than once with the same result. The price is that facts and texts are
// worked out again whenever they are needed.
class MailCorpus {
public:
    explicit MailCorpus(std::uint64_t seed, CorpusOptions options = {}) : seed_(seed), options_(options) {}

    // The pool of senders: a few thousand people, the first ones writing most.
    static const std::vector<CorpusPerson>& senders() {
        static const std::vector<CorpusPerson> pool = [] {
            using namespace corpus_detail;
            std::vector<CorpusPerson> out;
            // The people do not depend on the corpus seed: all corpora share this pool, and
            // changing any draw in the loop changes everyone after it.
            std::mt19937_64 rng(4242);
            for (int i = 0; i < 3000; ++i) {
                std::string first = kFirstNames[rng() % std::size(kFirstNames)];
                std::string last = kLastNames[rng() % std::size(kLastNames)];
                std::string name = first + " " + last;
                // One person in four shows a second surname, which does not go into the address.
                if (rng() % 4 == 0) name = first + " " + kLastNames[rng() % std::size(kLastNames)] + " " + last;
                // For i = 100 the number is 100 % 97 = 3, so João Souza gets joao.souza3 before
                // the '@'.
                std::string email = ascii_fold(first) + "." + ascii_fold(last) + std::to_string(i % 97) + "@" +
                                    kDomains[rng() % std::size(kDomains)];
                out.push_back({std::move(name), std::move(email)});
            }
            return out;
        }();
        return pool;
    }

    CorpusFacts facts(std::size_t i) const {
        std::mt19937_64 rng = stream(i, 1);
        CorpusFacts f;
        const auto& pool = senders();
        // Zipf over the pool: a few correspondents write much of the mail.
        const double u = std::uniform_real_distribution<double>(0, 1)(rng);
        // The pool size raised to u runs from 1 up to 3000, and taking 1 off gives an index. A u
        // of 0.5 gives 54.8, so index 53: about half of the mail comes from the first 54 people.
        f.from = pool[static_cast<std::size_t>(std::pow(static_cast<double>(pool.size()), u)) - 1];
        // The random part stays below the 600-second step, so dates rise strictly with the index
        // and a reply is later than the message it answers.
        f.date = 1704067200 + static_cast<std::time_t>(i) * 600 +
                 std::uniform_int_distribution<std::time_t>(0, 599)(rng);  // from 2024-01-01, 10 minutes apart
        std::tm tm{};
        ::gmtime_r(&f.date, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
        f.date_rfc3339 = buf;
        f.message_id = "<" + std::to_string(i) + "." + std::to_string(seed_ % 100000) + "@" +
                       f.from.email.substr(f.from.email.find('@') + 1) + ">";
        // Message 0 has nothing before it to answer. The index is tested first because replied(0)
        // would divide by zero.
        f.reply = i > 0 && rng() % 3 == 0;
        f.has_attachments = std::uniform_real_distribution<double>(0, 1)(rng) < options_.attachment_share;
        if (f.reply) {
            // Takes the earlier message's own subject, not the one in its facts, so a reply to a
            // reply has a single "Re: " and the lookup goes back just one step.
            f.subject = "Re: " + own_subject(replied(i));
        } else {
            f.subject = own_subject(i);
        }
        return f;
    }

    CorpusMessage message(std::size_t i) const {
        using namespace corpus_detail;
        CorpusMessage m;
        m.facts = facts(i);
        // Layout choices have a stream of their own, apart from the facts. Draws are used up in
        // order, so a new one placed in the middle changes all that follow in this message but no
        // other message.
        std::mt19937_64 rng = stream(i, 3);
        std::string body = own_text(i);
        std::string quote;
        if (m.facts.reply) {
            // The same index facts() used for the subject, since replied() depends on nothing but
            // the seed and i.
            const std::size_t j = replied(i);
            const CorpusFacts earlier = facts(j);
            std::tm tm{};
            ::gmtime_r(&earlier.date, &tm);
            char when[64];
            std::strftime(when, sizeof when, "%d/%m/%Y %H:%M", &tm);
            // Quotes what the earlier sender wrote, without that message's own quote or signature.
            // Quotes are thus one level deep, and building a reply does not walk back through a
            // thread.
            quote = std::string("Em ") + when + ", " + earlier.from.name + " <" + earlier.from.email + "> escreveu:\n" +
                    wrapped(own_text(j), "> ");
        }
        std::string signature;
        // Three messages in five are signed. The two halves of the phone number lie between 1000
        // and 9999, so they have four digits without padding.
        if (rng() % 5 < 3)
            signature = "-- \n" + m.facts.from.name + "\n" + kRoles[rng() % std::size(kRoles)] + "\nTel.: +55 11 9" +
                        std::to_string(1000 + rng() % 9000) + "-" + std::to_string(1000 + rng() % 9000) + "\n";
        // The pieces end in a newline already, so the extra one before the quote and the signature
        // makes a blank line.
        m.text = wrapped(body) + (quote.empty() ? "" : "\n" + quote) + (signature.empty() ? "" : "\n" + signature);

        // Recipients come evenly from the first 50 people of the pool, who are also among its
        // busiest senders.
        const CorpusPerson to = senders()[rng() % 50];
        // Names and subject draw their styles separately, so one message can mix charsets and
        // encodings in its headers.
        std::string head = "From: " + header_words(m.facts.from.name, rng()) + " <" + m.facts.from.email +
                           ">\r\nTo: " + header_words(to.name, rng()) + " <" + to.email +
                           ">\r\nSubject: " + header_words(m.facts.subject, rng()) +
                           "\r\nDate: " + rfc5322_date(m.facts.date) + "\r\nMessage-ID: " + m.facts.message_id + "\r\n";
        if (m.facts.reply) {
            const std::string ref = facts(replied(i)).message_id;
            head += "In-Reply-To: " + ref + "\r\nReferences: " + ref + "\r\n";
        }
        head += "MIME-Version: 1.0\r\n";

        // `part` is a whole MIME entity at each step, its own headers first. That lets the blocks
        // below wrap it in a multipart, and lets `head`, which ends without a blank line, go
        // straight before it.
        std::string part = text_part(m.text, rng());
        if (rng() % 10 < 3) {
            std::string html = "<html><body>";
            // Paragraphs end at a blank line. For "a\n\nb" the pieces are [0, 1) and [3, 4); then
            // p becomes 6, past the end, and the loop stops.
            for (std::size_t p = 0, q; p < m.text.size(); p = q + 2) {
                q = m.text.find("\n\n", p);
                if (q == std::string::npos) q = m.text.size();
                html += "<p>" + html_escape(m.text.substr(p, q - p)) + "</p>\n";
            }
            html += "</body></html>\n";
            // The two boundaries begin with different words because the alternative can sit inside
            // the mixed part, where equal boundaries would end the wrong one.
            const std::string a = "alt" + std::to_string(i);
            // The plain text goes before the HTML, since multipart/alternative lists its versions
            // from the simplest to the preferred.
            part = "Content-Type: multipart/alternative; boundary=\"" + a + "\"\r\n\r\n--" + a + "\r\n" + part +
                   "\r\n--" + a + "\r\nContent-Type: text/html; charset=utf-8\r\n" +
                   "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + quoted_printable(html) + "\r\n--" + a +
                   "--\r\n";
        }
        if (m.facts.has_attachments) {
            const std::string b = "mix" + std::to_string(i);
            std::string mixed = "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n--" + b + "\r\n" + part;
            // One attachment, with a second in a third of the cases and one more in a ninth, so at
            // most three.
            const int count = 1 + static_cast<int>(rng() % 3 == 0) + static_cast<int>(rng() % 9 == 0);
            for (int k = 0; k < count; ++k) mixed += "\r\n--" + b + "\r\n" + attachment(rng);
            part = mixed + "\r\n--" + b + "--\r\n";
        }
        m.raw = head + part;
        // Line ends as on the wire.
        std::string crlf;
        // The added room, a fortieth of the size, is a guess at how many CRs are missing; a
        // message that needs more just makes the string grow.
        crlf.reserve(m.raw.size() + m.raw.size() / 40);
        for (std::size_t k = 0; k < m.raw.size(); ++k) {
            // Headers and quoted-printable parts already have CRLF while 8bit text has bare '\n',
            // so a CR goes in just where the byte before is not one.
            if (m.raw[k] == '\n' && (k == 0 || m.raw[k - 1] != '\r')) crlf += '\r';
            crlf += m.raw[k];
        }
        m.raw = std::move(crlf);
        return m;
    }

    // Incompressible bytes, as a photo or a PDF holds.
    static std::string file_bytes(std::uint64_t seed, std::size_t n) {
        std::string s(n, '\0');
        std::uint64_t x = seed;
        // Each step mixes the last value again and writes its eight bytes, lowest first, so the
        // result does not depend on the machine's byte order. A length that is not a multiple of 8
        // cuts the last step short, and a shorter file is the beginning of a longer one with the
        // same seed.
        for (std::size_t k = 0; k < n; k += 8) {
            x = corpus_detail::mix(x);
            for (std::size_t b = 0; b < 8 && k + b < n; ++b) s[k + b] = static_cast<char>(x >> (8 * b));
        }
        return s;
    }

    // Base64 as mail programs send it: lines of 76 characters.
    static std::string wrapped_base64(std::string_view bytes) {
        std::string b64 = kelo::text::base64_encode(bytes), out;
        out.reserve(b64.size() + b64.size() / 76 * 2 + 2);
        // The last line takes what is left: 60 bytes make 80 characters, so lines of 76 and 4. It
        // ends in CRLF too, so a boundary can follow directly.
        for (std::size_t k = 0; k < b64.size(); k += 76) out.append(b64, k, 76).append("\r\n");
        return out;
    }

private:
    std::mt19937_64 stream(std::size_t i, std::uint64_t part) const {
        // Gives a message eight numbers, one per part: message 3, part 2 is 26, and message 4
        // starts at 32. Parts 1 to 5 are in use (facts, reply target, layout, subject, words). A
        // new one needs a number of its own below 8, or it would repeat another stream's draws.
        return std::mt19937_64(corpus_detail::mix(seed_ * 0x100000001B3ull ^ (i * 8 + part)));
    }

    // The earlier message a reply answers: one of the last few hundred.
    std::size_t replied(std::size_t i) const {
        std::mt19937_64 rng = stream(i, 2);
        // Message 1 can answer just message 0, and message 1000 answers one from 700 to 999. Needs
        // i of at least 1.
        return i - 1 - static_cast<std::size_t>(rng() % std::min<std::size_t>(i, 300));
    }

    std::string own_subject(std::size_t i) const {
        std::mt19937_64 rng = stream(i, 4);
        // Two to seven words, and in a quarter of the subjects a number after them, whose "º"
        // makes even an otherwise ASCII subject need an encoded word.
        const std::size_t n = std::uniform_int_distribution<std::size_t>(2, 7)(rng);
        std::string s;
        for (std::size_t k = 0; k < n; ++k) s += (k ? " " : "") + corpus_detail::zipf_word(rng);
        s = corpus_detail::capitalised(s);
        if (rng() % 4 == 0) s += " nº " + std::to_string(rng() % 100000);
        return s;
    }

    // The words the sender wrote: about a hundred, a few thousand now and then.
    std::string own_text(std::size_t i) const {
        std::mt19937_64 rng = stream(i, 5);
        // The median is 90 words plus the 5 added, which also keep the text from being empty. One
        // message in forty drops this length for one between 1000 and 5000.
        std::size_t n = static_cast<std::size_t>(std::lognormal_distribution<double>(std::log(90.0), 0.6)(rng)) + 5;
        if (rng() % 40 == 0) n = std::uniform_int_distribution<std::size_t>(1000, 5000)(rng);
        return corpus_detail::running_text(rng, n);
    }

    static std::string rfc5322_date(std::time_t t) {
        // The clock is moved back three hours and labelled -0300, so the header names the same
        // instant as facts.date: 13:00:00 UTC is written 10:00:00 -0300. The day and month names
        // come from the C locale, which gives the English ones that mail dates require.
        t -= 3 * 3600;  // written in Brasília time
        std::tm tm{};
        ::gmtime_r(&t, &tm);
        char buf[64];
        std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S -0300", &tm);
        return buf;
    }

    // The body's text part: 8bit or quoted-printable, UTF-8 or ISO-8859-1.
    static std::string text_part(const std::string& text, std::uint64_t style) {
        // The low two bits pick the charset (a quarter Latin-1) and the bits above them the
        // encoding (two fifths quoted-printable), so one choice does not steer the other. Style 20
        // gives Latin-1, since 20 % 4 is 0, and quoted-printable, since 5 % 5 is below 2.
        const bool latin1 = style % 4 == 0;
        const bool qp = (style >> 2) % 5 < 2;
        const std::string bytes = latin1 ? corpus_detail::to_latin1(text) : text;
        return std::string("Content-Type: text/plain; charset=") + (latin1 ? "iso-8859-1" : "utf-8") +
               "\r\nContent-Transfer-Encoding: " + (qp ? "quoted-printable" : "8bit") + "\r\n\r\n" +
               (qp ? corpus_detail::quoted_printable(bytes) : bytes);
    }

    std::string attachment(std::mt19937_64& rng) const {
        static const char* names[] = {"nota-fiscal.pdf",      "relatório-mensal.pdf",  "foto-obra.jpg",
                                      "planilha-custos.xlsx", "contrato-revisão.docx", "comprovante.png"};
        static const char* types[] = {"application/pdf",
                                      "application/pdf",
                                      "image/jpeg",
                                      "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                                      "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                                      "image/png"};
        // One index for both tables, so a file's name and its type agree.
        const std::size_t k = rng() % std::size(names);
        // Log-normal: median 25 KB, one in five hundred over 1 MB, at most 12 MB.
        std::size_t size = static_cast<std::size_t>(std::lognormal_distribution<double>(std::log(25'000.0), 1.3)(rng));
        size = std::clamp<std::size_t>(size, 200, 12'000'000);
        // Cut after the size is drawn, so the generator moves on just as far as with full files
        // and later attachments keep their names and types. The sizes are those before base64,
        // which adds a third.
        if (!options_.full_attachments) size = std::min<std::size_t>(size, 512);
        const std::string name = corpus_detail::header_words(names[k], rng());
        return std::string("Content-Type: ") + types[k] + "; name=\"" + name +
               "\"\r\nContent-Disposition: attachment; filename=\"" + name +
               "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + wrapped_base64(file_bytes(rng(), size));
    }

    std::uint64_t seed_;
    CorpusOptions options_;
};

// ------------------------------------------------ the older entry points

// A sender from the pool.
inline CorpusPerson corpus_sender(std::mt19937& rng) {
    // People are picked evenly here, unlike in facts(), where the first ones write most.
    const auto& pool = MailCorpus::senders();
    return pool[rng() % pool.size()];
}

// A subject with its message's number.
inline std::string corpus_subject(std::mt19937& rng, int i) {
    // A fresh seed is drawn on each call, so the same i gives another subject the next time unless
    // `rng` is in the same state.
    MailCorpus corpus(rng());
    return corpus.facts(static_cast<std::size_t>(i)).subject + " nº " + std::to_string(i);
}

// Message i of a corpus seeded from `rng`.
inline std::string corpus_message(std::mt19937& rng, int i) {
    // The corpus lives for this call alone, so a reply names and quotes a message of that corpus
    // and not one returned by an earlier call. For threads that hold together, keep one MailCorpus
    // and ask it for message(i).
    return MailCorpus(rng()).message(static_cast<std::size_t>(i)).raw;
}

// Running text of real words, accents included: sentences of 3 to
// `max_words` words, each ending with a full stop.
inline std::string corpus_sentence(std::mt19937& rng, int max_words = 12) {
    std::mt19937_64 r(rng());
    // A limit below 3 counts as 3, since the distribution needs its lower bound to be no greater
    // than its upper one.
    const auto n = std::uniform_int_distribution<std::size_t>(3, static_cast<std::size_t>(std::max(3, max_words)))(r);
    std::string s = corpus_detail::running_text(r, n);
    // Paragraph breaks become spaces, so callers can use the result as a single line.
    for (auto& c : s)
        if (c == '\n') c = ' ';
    return s;
}

inline std::string corpus_wrapped_base64(std::string_view bytes) { return MailCorpus::wrapped_base64(bytes); }

inline std::string corpus_file_bytes(std::mt19937& rng, std::size_t n) { return MailCorpus::file_bytes(rng(), n); }

// A message of about `target` bytes as a mail program sends it: an HTML
// body with an inline logo and its plain alternative, then PDFs, photos and
// spreadsheets of 200 KB to 3 MB in base64, and a forwarded message.
inline std::string corpus_large_message(std::size_t target, unsigned seed = 5) {
    // The seed has a default, so two calls with the same target give the same bytes.
    std::mt19937 rng(seed);
    std::string html = "<html><body><img src=\"cid:logo@empresa\"><table width=\"600\">", text;
    for (int i = 0; i < 80; ++i) {
        // One sentence goes into both versions, escaped in the HTML, so the two alternatives say
        // the same.
        const std::string s = corpus_sentence(rng, 30);
        html += "<tr><td><p style=\"color:#333\">" + corpus_detail::html_escape(s) + "</p></td></tr>";
        text += s + "\r\n";
    }
    html += "</table></body></html>";
    // Three multiparts inside one another: mixed "m" holds related "r", which holds alternative
    // "a" and the logo. The logo's Content-ID has to match the cid: address in the HTML above for
    // the image to resolve.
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
    // The size is tested before a part is added, so the message ends past the target by up to
    // about 4.1 MB, a 3 MB file in base64. A target smaller than the opening part gives no
    // attachments at all.
    for (int i = 0; m.size() < target; ++i) {
        m += "--m\r\nContent-Type: " + std::string(types[i % 5]) + "; name=\"" + names[i % 5] +
             "\"\r\nContent-Disposition: attachment; filename=\"" + names[i % 5] +
             "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             corpus_wrapped_base64(corpus_file_bytes(rng, size(rng)));
        // The forwarded message comes once, after the third attachment, so a target reached sooner
        // leaves it out.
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
    // With a limit of 4 a line has three or four words. No line holds a newline of its own, so the
    // body has exactly `lines` lines, and none for zero.
    for (std::size_t i = 0; i < lines; ++i) m += corpus_sentence(rng, 4) + "\r\n";
    return m;
}
