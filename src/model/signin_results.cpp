/*
 * Instantiates the single compiled copy of both sign-in result codecs that the header declares
 * extern.
 */
#include "model/signin_results.h"

KELO_JSON_INSTANTIATE_CODEC(kelo::model::OAuthSignInResult);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::GoogleClientInfo);
