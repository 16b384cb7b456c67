/*
 * Instantiates the one compiled copy of the IdentityStatus codec that its header declares extern.
 */
#include "model/session_results.h"

KELO_JSON_INSTANTIATE_CODEC(kelo::model::IdentityStatus);
