// The codecs of the records of model/mail_ai_records.h, compiled once for
// every user.
#include "model/mail_ai_records.h"

KELO_JSON_INSTANTIATE_CODEC(kelo::model::MailCardLink);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::MailRequestLink);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::MailAiSource);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::MailDraftRequest);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::BoardClass);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::BoardPerson);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::BoardOption);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::CardSuggestRequest);
