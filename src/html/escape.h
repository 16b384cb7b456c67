#pragma once
// HTML escaping of text and attribute values, written so that a parse gives
// back exactly the characters escaped: "&", "<" and ">" as references (and
// '"' inside attribute values), a carriage return as a reference (a raw one
// would read as a line feed), and the code points a raw parse replaces by
// U+FFFD (controls other than tab, line feed and form feed, noncharacters)
// already replaced. Input that is not well-formed UTF-8 is read as a parse
// reads it, each invalid sequence as U+FFFD.
#include <string>
#include <string_view>

namespace kelo::html {

void append_escaped(std::string& out, std::string_view text, bool attribute);

// Text content escaped (quotes stay as they are).
std::string html_escape(std::string_view text);

}  // namespace kelo::html
