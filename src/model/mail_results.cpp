/*
 * Compiles the JSON codecs of the mail result records for the program.
 */
#include "model/mail_results.h"

KELO_JSON_INSTANTIATE_CODEC(kelo::model::PickedAttachment);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::UnifiedMailList);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::NewMailReport);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::MailPage);
