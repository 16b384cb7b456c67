#pragma once
// Plain text of an HTML document, for a message that has no text part: the
// text a reader sees, with white space collapsed as a browser collapses it,
// a line break for <br> and around blocks, a blank line around paragraphs and
// headings, "- " before list items, cells of a row separated by a tab, and
// preformatted text kept as it is. Scripts, styles, the head and template
// contents give nothing. Any input is accepted.
#include <string>
#include <string_view>

namespace kelo::html {

std::string html_to_text(std::string_view html);

}  // namespace kelo::html
