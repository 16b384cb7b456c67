#pragma once
// A mail cache in a temporary folder for one test, records to fill it with,
// and a second connection to the same file for looking behind the cache's
// back (or for changing the file under it).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "fakes/temp_dir.h"
#include "mail/cache/cache.h"
#include "mail/cache/sqlite.h"
#include "model/mail_message.h"

namespace kelo::test {

inline model::MailSummary summary(std::string account, std::string folder, std::uint32_t uidvalidity, std::uint32_t uid,
                                  std::string date, std::string subject = "Assunto",
                                  model::MailAddress from = {"Ana Souza", "ana@empresa.com.br"}) {
    model::MailSummary s;
    s.account_id = std::move(account);
    s.folder = std::move(folder);
    s.uidvalidity = uidvalidity;
    s.uid = uid;
    s.from = std::move(from);
    s.subject = std::move(subject);
    s.date = std::move(date);
    s.message_id = "<" + std::to_string(uid) + "@empresa.com.br>";
    return s;
}

inline model::MailMessage message(model::MailSummary s, std::string text) {
    model::MailMessage m;
    m.message_id = s.message_id;
    m.summary = std::move(s);
    m.text = std::move(text);
    m.to = {{"", "bruno@empresa.com.br"}};
    return m;
}

class CacheTest : public ::testing::Test {
public:
    std::filesystem::path path() const { return dir_.path() / "data" / "mail-cache.sqlite"; }

    mail::MailCacheHandle open() {
        auto c = mail::open_mail_cache(path());
        EXPECT_TRUE(c) << (c ? "" : c.error());
        return c ? *c : nullptr;
    }

    // A connection of its own to the cache file.
    mail::sqlite::Database raw() {
        auto db = mail::sqlite::Database::open(path());
        EXPECT_TRUE(db) << (db ? "" : db.error().message);
        return std::move(*db);
    }

    void exec(const std::string& sql) {
        auto db = raw();
        auto r = db.exec(sql);
        ASSERT_TRUE(r) << sql << ": " << r.error().message;
    }

    std::int64_t count(const std::string& sql) {
        auto db = raw();
        auto st = db.prepare(sql);
        EXPECT_TRUE(st) << sql;
        if (!st) return -1;
        auto row = st->step();
        EXPECT_TRUE(row && *row) << sql;
        return row && *row ? st->int64(0) : -1;
    }

    TempDir dir_;
};

}  // namespace kelo::test
