#pragma once
// GMime set-up and the parse of one raw message, shared by everything that
// reads MIME here.
#include <gmime/gmime.h>

#include <string_view>

#include "platform/glib_util.h"

namespace kelo::mail {

// Initialises GMime once per process; every use of GMime calls it first.
void ensure_gmime();

// The message parsed from `raw` (default parser settings); empty when GMime
// cannot read it.
platform::glib::Ref<GMimeMessage> parse_mime_message(std::string_view raw);

}  // namespace kelo::mail
