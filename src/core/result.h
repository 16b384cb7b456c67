#pragma once
// Failures are values: fallible functions return Result<T>, whose error is the
// text for the user (or an area's own typed error where it needs one).
#include <expected>
#include <string>

namespace kelo {

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace kelo
