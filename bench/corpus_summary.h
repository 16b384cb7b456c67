#pragma once
// The summary of a generated message (mail_corpus.h) as the mail cache
// keeps it, for the benchmarks that lay the corpus down in a cache: its
// account, folder and UID validity as the benchmark places it, UID i + 1,
// and a seen, flagged share as in a lived-in mailbox.
#include <cstdint>
#include <string>

#include "mail_corpus.h"
#include "model/mail_message.h"

inline kelo::model::MailSummary corpus_summary(const CorpusFacts& f, std::size_t i, std::string account_id,
                                               std::string folder, std::uint32_t uidvalidity) {
    kelo::model::MailSummary s;
    s.account_id = std::move(account_id);
    s.folder = std::move(folder);
    s.uidvalidity = uidvalidity;
    s.uid = static_cast<std::uint32_t>(i + 1);
    s.from = {f.from.name, f.from.email};
    s.subject = f.subject;
    s.date = f.date_rfc3339;
    s.seen = i % 3 != 0;
    s.flagged = i % 29 == 0;
    s.has_attachments = f.has_attachments;
    s.message_id = f.message_id;
    return s;
}
