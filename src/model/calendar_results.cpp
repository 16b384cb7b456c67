/*
 * Holds the single instantiation of the JSON codecs that the header declares extern for the
 * calendar records.
 */
#include "model/calendar_results.h"

KELO_JSON_INSTANTIATE_CODEC(kelo::model::CalendarEventItem);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::CalSyncReport);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::CalendarChoice);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::CalGoogleStatus);
