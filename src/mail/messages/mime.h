#pragma once
// GMime set-up and the parse of one raw message, shared by everything that
// reads MIME here.
#include <gmime/gmime.h>

#include <functional>
#include <string_view>

#include "platform/glib_util.h"

namespace kelo::mail {

// Initialises GMime once per process; every use of GMime calls it first.
void ensure_gmime();

// A write-only stream that hands every write to `put`; a false from `put`
// fails the write (with errno as `put` left it, EIO when it left none).
platform::glib::Ref<GMimeStream> sink_stream(std::function<bool(std::string_view)> put);

// The message parsed from `raw` (default parser settings). Bytes GMime
// cannot read as a message (a text with no header, or one whose first line
// is a folded continuation) give their readable header fields and the rest
// as a plain-text body. Empty only for empty bytes. The message reads its
// parts' contents from `raw` itself, which must outlive it.
platform::glib::Ref<GMimeMessage> parse_mime_message(std::string_view raw);

}  // namespace kelo::mail
