// Messages stored whole and the full-text search over the cache: words with
// and without accents, e-mail addresses, and query syntax typed by the user,
// which is searched for as plain words and never reaches SQLite as syntax.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "cache_fixture.h"
#include "json/json.h"
#include "mail/cache/cache_messages.h"
#include "mail/cache/cache_order.h"
#include "mail/cache/cache_summaries.h"
#include "mail/cache/search_parts.h"
#include "mail/messages/message_detail.h"

using namespace kelo::mail;
using kelo::model::MailSummary;
using kelo::test::CacheTest;
using kelo::test::message;
using kelo::test::summary;

namespace {

TEST(MailSearchQuery, WordsBecomeQuotedPrefixTerms) {
    using namespace std::literals;
    const std::pair<std::string_view, const char*> cases[] = {
        {"relatório mensal", "\"relatório\"* \"mensal\"*"},
        {"  \t,;!?  ", ""},
        {"", ""},
        {"ana.souza@empresa.com.br", "\"ana.souza@empresa.com.br\"*"},
        {"\"NOT\" OR (a* ^b) c:d NEAR/2", "\"NOT\"* \"OR\"* \"a\"* \"b\"* \"c\"* \"d\"* \"NEAR\"* \"2\"*"},
        {"nº 2024-05 x_y ½", "\"nº\"* \"2024-05\"* \"x_y\"* \"½\"*"},
        {"cafe\xcc\x81 \xcc\x81x", "\"cafe\xcc\x81\"* \"x\"*"},  // a mark stays with its letter
        {"a\0b"sv, "\"a\"* \"b\"*"},
        {"\xff\xfeok", "\"ok\"*"},
    };
    for (const auto& [query, expected] : cases) EXPECT_EQ(search_match_expression(query), expected) << query;
}

class CacheSearchTest : public CacheTest {
protected:
    void SetUp() override {
        cache_ = open();
        ASSERT_TRUE(cache_);
        const std::vector<kelo::model::MailMessage> mail{
            message(summary("a1", "INBOX", 7, 1, "2024-05-01T10:00:00Z", "Relatório mensal de vendas",
                            {"José Araújo", "jose@fabrica.com.br"}),
                    "Segue o relatório com os números de maio."),
            message(summary("a1", "INBOX", 7, 2, "2024-05-03T10:00:00Z", "Reuniao de diretoria",
                            {"", "diretoria@fabrica.com.br"}),
                    "Pauta: orçamento, contratações e NOT applicable items."),
            message(summary("a1", "Arquivo", 3, 5, "2024-04-20T10:00:00Z", "Invoice OR receipt",
                            {"Billing Team", "billing@vendor.example"}),
                    "Your invoice (INV-2024-77) is attached; total: 1.250,00."),
            message(summary("a2", "INBOX", 1, 1, "2024-05-02T10:00:00Z", "Relatorio semanal",
                            {"Ana Souza", "ana.souza@empresa.com.br"}),
                    "Resumo da semana."),
        };
        ASSERT_TRUE(cache_put_messages(*cache_, mail));
    }

    std::vector<std::string> found(const std::string& query, std::vector<std::string> accounts = {}) {
        auto r = cache_search(*cache_, query, accounts);
        EXPECT_TRUE(r) << query << ": " << (r ? "" : r.error());
        std::vector<std::string> out;
        if (r)
            for (const auto& s : *r) out.push_back(s.account_id + "/" + s.folder + "/" + std::to_string(s.uid));
        return out;
    }

    void expect_found(std::span<const std::pair<const char*, std::vector<std::string>>> cases) {
        for (const auto& [query, expected] : cases) EXPECT_EQ(found(query), expected) << query;
    }

    MailCacheHandle cache_;
};

TEST_F(CacheSearchTest, FindsWordsAsPrefixesIgnoringAccentsAndCase) {
    using V = std::vector<std::string>;
    const std::pair<const char*, V> cases[] = {
        {"relatorio", {"a2/INBOX/1", "a1/INBOX/1"}},  // newest first
        {"RELATÓRIO", {"a2/INBOX/1", "a1/INBOX/1"}},
        {"reunião", {"a1/INBOX/2"}},
        {"orcamento contrata", {"a1/INBOX/2"}},
        {"maio relatório", {"a1/INBOX/1"}},
        {"relatório maio", {"a1/INBOX/1"}},
        {"relatório orçamento", {}},
        {"araujo", {"a1/INBOX/1"}},
        {"jose@fabrica.com.br", {"a1/INBOX/1"}},
        {"ana.souza@empresa.com", {"a2/INBOX/1"}},
        {"INV-2024", {"a1/Arquivo/5"}},
        {"sem", {"a2/INBOX/1"}},
        {"xyzzy", {}},
    };
    expect_found(cases);
}

TEST_F(CacheSearchTest, QuerySyntaxTypedByTheUserIsPlainText) {
    using V = std::vector<std::string>;
    const std::pair<const char*, V> cases[] = {
        {"NOT", {"a1/INBOX/2"}},
        {"invoice OR receipt", {"a1/Arquivo/5"}},
        {"\"invoice", {"a1/Arquivo/5"}},
        {"(invoice) AND", {}},  // "AND" is a word that no message holds
        {"invoice*", {"a1/Arquivo/5"}},
        {"subject:invoice", {}},  // "subject" is a word too
        {"NEAR(invoice receipt)", {}},
        {"^invoice -receipt", {"a1/Arquivo/5"}},
        {"' OR 1=1 --", {"a1/Arquivo/5"}},  // the words "or" and "1" of subject and body
        {"  ;; ()\"\" ", {}},
    };
    expect_found(cases);
}

TEST_F(CacheSearchTest, AccountsLimitTheSearch) {
    EXPECT_EQ(found("relatorio", {"a2"}), std::vector<std::string>{"a2/INBOX/1"});
    EXPECT_EQ(found("relatorio", {"a2", "a1"}), (std::vector<std::string>{"a2/INBOX/1", "a1/INBOX/1"}));
    ASSERT_TRUE(cache_purge_account(*cache_, "a2"));
    EXPECT_TRUE(found("relatorio", {"a2"}).empty());
    EXPECT_EQ(found("relatorio"), std::vector<std::string>{"a1/INBOX/1"});
}

TEST_F(CacheSearchTest, StoredMessageReadsBackWithoutOfflineText) {
    auto s = summary("a1", "INBOX", 7, 1, "2024-05-01T10:00:00Z", "Relatório mensal de vendas",
                     {"José Araújo", "jose@fabrica.com.br"});
    auto stored = cache_get_message(*cache_, MessageKey::of(s)).value();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->summary, s);
    EXPECT_EQ(stored->text, "Segue o relatório com os números de maio.");

    auto again = message(s, "texto novo");
    again.offline = "IMAP (entrada): sem conexão";
    again.html = "<p>texto novo</p>";
    ASSERT_TRUE(cache_put_message(*cache_, again));
    stored = cache_get_message(*cache_, MessageKey::of(s)).value();
    again.offline.reset();
    EXPECT_EQ(stored, again);
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE json LIKE '%sem conex%'"), 0);
    EXPECT_TRUE(found("maio").empty());
    EXPECT_EQ(found("texto novo"), std::vector<std::string>{"a1/INBOX/1"});

    EXPECT_EQ(cache_get_message(*cache_, {"a1", "INBOX", 8, 1}).value(), std::nullopt);
    exec("UPDATE messages SET json='[]' WHERE uid=1 AND account_id='a1' AND folder='INBOX'");
    EXPECT_EQ(cache_get_message(*cache_, MessageKey::of(s)).value(), std::nullopt);
}

// The text of a body with a NUL in it is stored whole: the words after the
// NUL are found, and the stored text reads back as the view showed it.
TEST_F(CacheSearchTest, WordsAfterANulAreFound) {
    using namespace std::literals;
    auto s = summary("a1", "INBOX", 7, 9, "2024-05-04T10:00:00Z", "Nulo", {"", "x@fabrica.com.br"});
    auto m = build_message_detail("Subject: Nulo\r\n\r\nantes-do-nulo\0palavradepois\r\n"sv, s, std::nullopt);
    ASSERT_TRUE(m) << m.error();
    ASSERT_TRUE(cache_put_message(*cache_, *m));
    EXPECT_EQ(found("palavradepois"), std::vector<std::string>{"a1/INBOX/9"});
    auto stored = cache_get_message(*cache_, MessageKey::of(s)).value();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->text, "antes-do-nulo\xEF\xBF\xBDpalavradepois\r\n");
}

// A summary listed again with another date moves to that date's place in
// the results, its stored body with it.
TEST_F(CacheSearchTest, ASummaryWhoseDateChangesIsFoundAtItsNewDate) {
    EXPECT_EQ(found("relatorio"), (std::vector<std::string>{"a2/INBOX/1", "a1/INBOX/1"}));
    auto moved = summary("a1", "INBOX", 7, 1, "2024-06-01T10:00:00Z", "Relatório mensal de vendas",
                         {"José Araújo", "jose@fabrica.com.br"});
    ASSERT_TRUE(cache_replace_folder_page(*cache_, "a1", "INBOX", std::vector{moved}));
    EXPECT_EQ(found("relatorio"), (std::vector<std::string>{"a1/INBOX/1", "a2/INBOX/1"}));
    EXPECT_EQ(found("numeros maio"), std::vector<std::string>{"a1/INBOX/1"});
    // And back to a date older than the others.
    moved.date = "2024-01-01T10:00:00Z";
    ASSERT_TRUE(cache_replace_folder_page(*cache_, "a1", "INBOX", std::vector{moved}));
    EXPECT_EQ(found("relatorio"), (std::vector<std::string>{"a2/INBOX/1", "a1/INBOX/1"}));
    EXPECT_EQ(found("numeros maio"), std::vector<std::string>{"a1/INBOX/1"});
}

// Messages of the same second come in the folder page's order, the higher
// UID first, however the listing that stored them ordered them.
TEST_F(CacheSearchTest, MessagesOfOneSecondAreFoundInThePagesOrder) {
    const std::string second = "2024-07-01T09:00:00Z";
    const std::vector<MailSummary> newest_first{summary("a4", "INBOX", 1, 11, second, "Fatura julho"),
                                                summary("a4", "INBOX", 1, 10, second, "Fatura julho")};
    ASSERT_TRUE(cache_replace_folder_page(*cache_, "a4", "INBOX", newest_first));
    EXPECT_EQ(found("fatura"), (std::vector<std::string>{"a4/INBOX/11", "a4/INBOX/10"}));
    auto page = cache_page_summaries(*cache_, "a4", "INBOX", 0, 10).value();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->messages.front().uid, 11u);
}

TEST_F(CacheSearchTest, AtMostTheNewestHundredMatches) {
    std::vector<MailSummary> many;
    for (std::uint32_t uid = 1; uid <= 130; ++uid)
        many.push_back(
            summary("a3", "INBOX", 1, uid,
                    "2024-06-01T10:" + std::to_string(10 + uid / 60) + ":" + std::to_string(10 + uid % 60) + "Z",
                    "Boletim diário"));
    ASSERT_TRUE(cache_replace_folder_page(*cache_, "a3", "INBOX", many));
    auto r = cache_search(*cache_, "boletim", std::vector<std::string>{"a3"}).value();
    ASSERT_EQ(r.size(), 100u);
    for (std::size_t i = 1; i < r.size(); ++i) EXPECT_GE(r[i - 1].date, r[i].date);
    EXPECT_EQ(r.back().date, many[30].date);
}

// The words of a text as the index finds them.
struct IndexWords {
    kelo::mail::sqlite::Database db = kelo::mail::sqlite::Database::open(":memory:").value();
    kelo::mail::sqlite::WordTokenizer tokenizer = search_tokenizer(db).value();
    WordsOf of() {
        return [this](std::string_view text) { return tokenizer.words(text); };
    }
};

// Where each part lies in the body.
std::vector<std::pair<std::size_t, std::size_t>> spans_of(std::string_view body, const std::vector<SearchPart>& parts) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const auto& p : parts) {
        const auto at = static_cast<std::size_t>(p.text.data() - body.data());
        out.emplace_back(at, at + p.text.size());
    }
    return out;
}

// A body longer than one part of the index is cut only where the index
// separates words (a run of letters longer than a part at a character
// boundary, the part after it marked), and nothing of it is lost: each part
// begins within the one before it and after that one's start.
TEST(SearchParts, CutWhereTheIndexSeparatesWordsWithoutLosingABody) {
    IndexWords words;
    struct Case {
        std::string body;
        std::size_t part_bytes;
        std::vector<std::string> parts;
        std::vector<bool> inside_word;
    };
    const Case cases[] = {
        {"curto", 8, {"curto"}, {false}},
        {"", 8, {""}, {false}},
        {"uma frase comprida\nde verdade", 8, {"uma ", "frase ", "comprida", "\nde ", "verdade"}, {}},
        {"ação ação", 7, {"ação ", "ação"}, {}},
        // No-break spaces and punctuation separate words as white space does.
        {"ação\u00a0ação", 8, {"ação\u00a0", "ação"}, {}},
        {"ana.souza-lima", 8, {"ana.", "souza-", "lima"}, {}},
        // No separator: cut before the character that would not fit.
        {"açãoação", 4, {"aç", "ãoa", "çã", "o"}, {false, true, true, true}},
        {"ab\xc3\xa7", 3, {"ab", "\xc3\xa7"}, {false, true}},
    };
    for (const auto& c : cases) {
        auto parts = search_parts_of(c.body, words.of(), {c.part_bytes, 0, 64}).value();
        std::vector<std::string> texts;
        std::vector<bool> inside;
        for (const auto& p : parts) {
            texts.emplace_back(p.text);
            inside.push_back(p.inside_word);
        }
        EXPECT_EQ(texts, c.parts) << c.body;
        const auto expected_inside = c.inside_word.empty() ? std::vector<bool>(parts.size(), false) : c.inside_word;
        EXPECT_EQ(inside, expected_inside) << c.body;
    }
    // With an overlap, each part begins inside the one before, at a word.
    std::string body;
    for (int i = 0; body.size() < 5000; ++i) body += "palavra" + std::to_string(i) + (i % 7 ? " " : ".\n");
    auto parts = search_parts_of(body, words.of(), {600, 5, 200}).value();
    auto spans = spans_of(body, parts);
    ASSERT_GT(spans.size(), 8u);
    EXPECT_EQ(spans.front().first, 0u);
    EXPECT_EQ(spans.back().second, body.size());
    for (std::size_t i = 1; i < spans.size(); ++i) {
        EXPECT_GT(spans[i].first, spans[i - 1].first);
        EXPECT_LT(spans[i].first, spans[i - 1].second);
        EXPECT_LE(spans[i - 1].second - spans[i - 1].first, 600u);
        EXPECT_EQ(body.substr(spans[i].first, 7), "palavra") << i;
        // Five words of the part before, so four blanks or more.
        const std::string repeated = body.substr(spans[i].first, spans[i - 1].second - spans[i].first);
        EXPECT_GE(
            std::count(repeated.begin(), repeated.end(), ' ') + std::count(repeated.begin(), repeated.end(), '\n'), 4)
            << repeated;
    }
}

// Text of `n` bytes, Portuguese words separated by `sep`, ending with it.
std::string filler(std::size_t n, std::string_view sep, unsigned seed) {
    static constexpr std::string_view kWords[] = {"relatório", "reunião", "orçamento", "fábrica", "prazo",
                                                  "entrega",   "cliente", "contrato",  "nota",    "pedido"};
    std::string out;
    for (unsigned x = seed;; x = x * 1103515245 + 12345) {
        std::string_view w = kWords[(x >> 16) % std::size(kWords)];
        if (out.size() + w.size() + 2 * sep.size() > n) break;
        out += w;
        out += sep;
    }
    out.append(n - sep.size() - out.size(), 'x');
    return out += sep;
}

// A long body is found as the same text in one row would be, whatever the
// cut: for bodies of words separated by blanks or by no-break spaces only,
// with phrases ("-", ".", "@", "_" join words into one) across the cut, and
// for one run of letters longer than a part, every query made of the words
// around the cut finds the message exactly when it finds the body alone in
// one row of the index.
TEST_F(CacheSearchTest, LongBodiesAreFoundAsInOneRowWhereverTheCutFalls) {
    const std::string nbsp = "\u00a0";
    struct Case {
        std::string sep;
        std::size_t lead;  // bytes of `at_cut` before the first cut's limit
        std::string at_cut;
    };
    const Case cases[] = {
        {" ", 4, "ana souza empresa com br fim"},
        {" ", 12, "ana.souza@empresa.com.br nota_fiscal-2024 fim"},
        {nbsp, 6, "atravessando" + nbsp + "ana" + nbsp + "souza" + nbsp + "ana.souza@empresa.com.br"},
        {nbsp, 10, "ana.souza@empresa.com.br" + nbsp + "nota_fiscal-2024"},
    };
    auto one_row = kelo::mail::sqlite::Database::open(":memory:").value();
    ASSERT_TRUE(
        one_row.exec("CREATE VIRTUAL TABLE whole USING fts5(body, tokenize = 'unicode61 remove_diacritics 2', "
                     "prefix = '2 3 4')"));
    auto check = [&](std::uint32_t uid, const std::string& body, const std::vector<std::string>& queries) {
        auto s = summary("a1", "Longos", 2, uid, "2024-05-07T10:00:00Z", "Longo", {"", "longo@fabrica.com.br"});
        ASSERT_TRUE(cache_put_message(*cache_, message(s, body)));
        ASSERT_GE(count("SELECT COUNT(*) FROM search_parts"), 2);
        ASSERT_TRUE(one_row.exec("DELETE FROM whole"));
        auto put = one_row.prepare("INSERT INTO whole (body) VALUES (?1)").value();
        ASSERT_TRUE(put.bind(1, body) && put.run());
        const std::string key = "a1/Longos/" + std::to_string(uid);
        for (const auto& q : queries) {
            auto st = one_row.prepare("SELECT COUNT(*) FROM whole WHERE whole MATCH ?1").value();
            ASSERT_TRUE(st.bind(1, search_match_expression(q)) && st.step().value());
            const auto hits = found(q);
            EXPECT_EQ(std::ranges::find(hits, key) != hits.end(), st.int64(0) == 1) << "query " << q << ", uid " << uid;
        }
        ASSERT_TRUE(cache_delete_message(*cache_, MessageKey::of(s)));
    };
    std::uint32_t uid = 1;
    for (const auto& c : cases) {
        const std::string body =
            filler(kSearchPartBytes - c.lead, c.sep, uid) + c.at_cut + c.sep + filler(4096, c.sep, uid + 100);
        // The queries: each word near the cut, each two neighbours joined
        // by each of "-", ".", "@", "_" and " ", and in the other order.
        std::vector<std::string> near;
        std::string word;
        for (char ch : body.substr(kSearchPartBytes - 120, 240) + " ") {
            const bool joins = std::isalnum(static_cast<unsigned char>(ch)) ||
                               (static_cast<unsigned char>(ch) >= 0x80 && ch != nbsp[0] && ch != nbsp[1]);
            if (joins) {
                word += ch;
            } else if (!word.empty()) {
                near.push_back(std::exchange(word, {}));
            }
        }
        std::vector<std::string> queries(near.begin() + 1, near.end() - 1);  // the ends may be cut off
        for (std::size_t i = 2; i + 1 < near.size(); ++i) {
            for (const char* join : {"-", ".", "@", "_", " "}) queries.push_back(near[i - 1] + join + near[i]);
            queries.push_back(near[i] + "-" + near[i - 1]);
        }
        check(uid++, body, queries);
    }
    // One run of letters longer than a part: its start is a word, the
    // letters at the cut are not.
    std::string run;
    for (unsigned x = 7; run.size() < kSearchPartBytes + kSearchPartBytes / 2; x = x * 1103515245 + 12345)
        run += static_cast<char>('a' + (x >> 16) % 26);
    check(uid++, run,
          {run.substr(0, 12), run.substr(kSearchPartBytes, 12), run.substr(kSearchPartBytes - 6, 12),
           run.substr(kSearchPartBytes + 100, 12)});
}

// A long body is indexed in parts: a message is found when each word of the
// query is in its subject, its sender or any part, and its parts move and go
// with its summary.
TEST_F(CacheSearchTest, LongBodiesAreFoundWordByWordAcrossTheirParts) {
    std::string body;
    for (int i = 0; body.size() < 3 * kSearchPartBytes; ++i) body += "linha " + std::to_string(i) + " do registro\n";
    body = "abertura " + body + " fechamento";
    auto s =
        summary("a1", "Registros", 4, 8, "2024-05-05T10:00:00Z", "Registro de operações", {"", "log@fabrica.com.br"});
    ASSERT_TRUE(cache_put_message(*cache_, message(s, body)));
    EXPECT_GE(count("SELECT COUNT(*) FROM search_parts"), 3);
    EXPECT_EQ(count("SELECT length(body) FROM search WHERE rowid = (SELECT rowid FROM summaries WHERE uid = 8)"), 0);

    using V = std::vector<std::string>;
    const std::pair<const char*, V> cases[] = {
        {"abertura fechamento", {"a1/Registros/8"}},   // first and last part
        {"operacoes fechamento", {"a1/Registros/8"}},  // subject and last part
        {"fecha log@fabrica", {"a1/Registros/8"}},     // prefix, sender
        {"relatorio", {"a2/INBOX/1", "a1/INBOX/1"}},   // the others as before
        {"registro relatorio", {}},
        {"abertura xyzzy", {}},
    };
    expect_found(cases);
    EXPECT_EQ(found("registro", {"a2"}), V{});

    s.date = "2024-01-05T10:00:00Z";  // its date moves it, parts with it
    ASSERT_TRUE(cache_replace_folder_page(*cache_, "a1", "Registros", std::vector{s}));
    EXPECT_EQ(found("abertura fechamento"), V{"a1/Registros/8"});

    ASSERT_TRUE(cache_put_message(*cache_, message(s, "agora curto")));  // read again, short
    EXPECT_EQ(count("SELECT COUNT(*) FROM search_parts"), 0);
    EXPECT_EQ(found("agora"), V{"a1/Registros/8"});
    EXPECT_EQ(found("fechamento"), V{});

    ASSERT_TRUE(cache_put_message(*cache_, message(s, body)));
    ASSERT_TRUE(cache_delete_message(*cache_, MessageKey::of(s)));
    EXPECT_EQ(count("SELECT COUNT(*) FROM search_parts"), 0);
    EXPECT_EQ(found("fechamento"), V{});

    ASSERT_TRUE(cache_put_message(*cache_, message(s, body)));
    ASSERT_TRUE(cache_purge_account(*cache_, "a1"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM search_parts"), 0);
}

// A file of version 2 kept a part's owner only in the full-text table: on
// opening, the owners move into their indexed table, and the parts are
// found, moved and removed with their message as before.
TEST_F(CacheSearchTest, PartsOfAVersion2FileKeepTheirOwners) {
    std::string body;
    for (int i = 0; body.size() < 2 * kSearchPartBytes; ++i) body += "entrada " + std::to_string(i) + " do diário\n";
    body += " encerramento";
    auto s = summary("a1", "Diario", 4, 3, "2024-05-06T10:00:00Z", "Diário de bordo", {"", "bordo@fabrica.com.br"});
    ASSERT_TRUE(cache_put_message(*cache_, message(s, body)));
    cache_.reset();
    // As version 2 wrote it: the owner in the parts' own column.
    exec(
        "UPDATE search_parts SET owner = (SELECT o.owner FROM search_part_owners o WHERE o.part = search_parts.rowid);"
        "DROP TABLE search_part_owners; PRAGMA user_version = 2;");
    cache_ = open();
    ASSERT_TRUE(cache_);
    EXPECT_EQ(count("PRAGMA user_version"), kCacheSchemaVersion);
    const auto parts = count("SELECT COUNT(*) FROM search_parts");
    EXPECT_GE(parts, 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM search_part_owners o JOIN summaries s ON s.rowid = o.owner WHERE s.uid = 3"),
              parts);
    EXPECT_EQ(found("encerramento bordo"), std::vector<std::string>{"a1/Diario/3"});
    s.date = "2024-01-06T10:00:00Z";
    ASSERT_TRUE(cache_replace_folder_page(*cache_, "a1", "Diario", std::vector{s}));
    EXPECT_EQ(found("encerramento bordo"), std::vector<std::string>{"a1/Diario/3"});
    ASSERT_TRUE(cache_delete_message(*cache_, MessageKey::of(s)));
    EXPECT_EQ(count("SELECT COUNT(*) FROM search_parts"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM search_part_owners"), 0);
}

// An import gives thousands of messages one date: past the 65,536 rows a
// second's band holds, the rows of that second take rowids above every
// band, and the search still gives the newest messages first.
TEST_F(CacheSearchTest, ASecondWithMoreMessagesThanItsBandKeepsTheNewestFirst) {
    const std::string second = "2024-03-01T08:00:00Z";
    const std::int64_t band = date_band(second);
    const std::string row = kelo::json::to_text(summary("a5", "Importados", 1, 0, second, "Importado"));
    // The band's last rows, written behind the cache's back: a new row of
    // that second finds no free rowid after them.
    exec(
        fmt::format("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9)\n"
                    "INSERT INTO summaries (rowid, account_id, folder, uidvalidity, uid, date, json)\n"
                    "SELECT {0} - i, 'a5', 'Importados', 1, 100000 + i, '{1}', json_set('{2}', '$.uid', 100000 + i)\n"
                    "FROM n;\n"
                    "INSERT INTO search (rowid, subject, sender, body) SELECT rowid, 'Importado', '', ''\n"
                    "FROM summaries WHERE account_id = 'a5';",
                    band + (std::int64_t{1} << kDateBandBits) - 1, second, row));
    std::vector<MailSummary> listed;
    for (std::uint32_t uid = 1; uid <= 30; ++uid)
        listed.push_back(summary("a5", "Importados", 1, uid, second, "Importado"));
    for (std::uint32_t uid = 31; uid <= 50; ++uid)
        listed.push_back(
            summary("a5", "Importados", 1, uid, fmt::format("2024-03-{:02}T09:00:00Z", uid - 28), "Importado"));
    ASSERT_TRUE(cache_replace_folder_page(*cache_, "a5", "Importados", listed));
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM summaries WHERE rowid >= {}", kOverflowRowids)), 30);

    auto r = cache_search(*cache_, "importado", std::vector<std::string>{"a5"}).value();
    ASSERT_EQ(r.size(), 60u);
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(r[i].uid, 50 - i) << i;
    for (std::size_t i = 20; i < r.size(); ++i) EXPECT_EQ(r[i].date, second) << i;
}

}  // namespace
