#pragma once
// Text helpers of the provider code.
#include <string_view>

namespace kelo::providers {

// `text` without every trailing "/".
inline std::string_view trim_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

}  // namespace kelo::providers
