#pragma once
// GMime set-up and the parse of one raw message, shared by everything that
// reads MIME here.
#include <gmime/gmime.h>

#include <string_view>

#include "platform/glib_util.h"

namespace kelo::mail {

// Initialises GMime once per process; every use of GMime calls it first.
void ensure_gmime();

// The message parsed from `raw` (default parser settings). Bytes GMime
// cannot read as a message (a text with no header, or one whose first line
// is a folded continuation) give their readable header fields and the rest
// as a plain-text body. Empty only for empty bytes.
platform::glib::Ref<GMimeMessage> parse_mime_message(std::string_view raw);

}  // namespace kelo::mail
