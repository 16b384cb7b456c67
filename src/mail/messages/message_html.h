#pragma once
// The one sanitiser configuration used for message HTML, and its two passes:
//   - rendering: inline cid: images become their data URLs, data:image URLs
//     stay, remote images become the data URL of their fetched copy when
//     remote images were allowed and fetched, and are otherwise removed (and
//     the message marked as having blocked images);
//   - collecting: the same cleaning, run only to learn which remote image URLs
//     the rendering pass will look up, in document order, each once.
// Beyond the plain allow-lists: links keep only absolute http, https, mailto
// and tel targets and get rel "noopener noreferrer"; a style declaration that
// would load anything but a data: URL (url(), image-set(), image(),
// cross-fade(), element(), @import, or expression() of older engines, after
// CSS comments and escapes are decoded) is removed. Declarations end where
// the style engine ends them: at a ";" outside strings, comments and
// unquoted url()s.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "html/sanitizer.h"

namespace kelo::mail {

using CidImageMap = std::map<std::string, std::string>;      // Content-ID -> data URL
using FetchedImageMap = std::map<std::string, std::string>;  // normalised remote URL -> data URL

// The cleaned HTML; `blocked` is set (never cleared) when a remote image was
// removed because remote images are not allowed (`fetched` absent).
std::string sanitize_message_html(std::string_view html, const CidImageMap& cids,
                                  const std::optional<FetchedImageMap>& fetched, bool& blocked);

// The distinct remote image URLs that sanitize_message_html would look up.
std::vector<std::string> remote_image_urls(std::string_view html);

// "http://…" and "https://…" as given (trimmed); "//host/…" as "https://host/…";
// none for anything else.
std::optional<std::string> normalize_remote_url(std::string_view value);

// Whether a style text (all its declarations) loads nothing but data: URLs.
bool css_declaration_allowed(std::string_view declaration);

// A style attribute's value with every declaration that loads a remote
// resource removed; unchanged when no declaration loads anything.
std::string filter_style_value(std::string_view value);

// The sanitiser configuration of message HTML, with `filter` as its attribute filter.
html::SanitizerConfig message_sanitizer_config(html::AttributeFilter filter);

}  // namespace kelo::mail
