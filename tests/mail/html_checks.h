#pragma once
// Reads cleaned message HTML back as the web view reads it (HTML5, a
// fragment of a body) and names the first thing in it that could run script
// or load anything from outside: an SVG or MathML element, an element that
// runs, embeds or loads (script, iframe, link, meta, base, form, ...), an
// event handler or loading attribute, a link or citation to a scheme other
// than http, https, mailto and tel, an image source other than a data:image
// URL, a style that loads (url() of anything but data:, image-set(), ...).
// Written apart from the sanitiser's own checks, so that it does not share
// their blind spots.
#include <string>
#include <string_view>

namespace kelo::test {

// Empty when nothing unsafe was found.
std::string unsafe_markup(std::string_view html);

}  // namespace kelo::test
