// The codec of model/sync_scope.h, compiled once for every user.
#include "model/sync_scope.h"

KELO_JSON_INSTANTIATE_CODEC(kelo::model::SyncScope);
