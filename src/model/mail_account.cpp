// The codecs of the records of model/mail_account.h, compiled once for every user.
#include "model/mail_account.h"

KELO_JSON_INSTANTIATE_CODEC(kelo::model::MailServer);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::MailAccount);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::MailAccountInput);
