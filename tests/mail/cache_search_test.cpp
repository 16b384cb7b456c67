// Messages stored whole and the full-text search over the cache: words with
// and without accents, e-mail addresses, and query syntax typed by the user,
// which is searched for as plain words and never reaches SQLite as syntax.
#include <gtest/gtest.h>

#include "cache_fixture.h"
#include "mail/cache/cache_messages.h"
#include "mail/cache/cache_summaries.h"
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

}  // namespace
