// The codecs of the records of model/mail_message.h, compiled once for every user.
#include "model/mail_message.h"

KELO_JSON_INSTANTIATE_CODEC(kelo::model::MailFolder);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::MailAddress);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::MailSummary);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::MailAttachment);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::MailMessage);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::OutgoingMail);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::AccountError);
