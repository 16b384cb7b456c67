#pragma once
// An attachment of a fetched message saved to a file: its bytes go to the
// file as they are decoded, so a large attachment is never held in memory
// whole, and the file is replaced only once all of them are written.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace kelo::mail {

// The attachment at `index` (as build_message_detail lists it for `raw`)
// as the new contents of `path` (mode 0644). The errors of find_attachment,
// or the file's own.
Result<void> save_attachment(std::string_view raw, std::uint32_t index, const std::filesystem::path& path);

}  // namespace kelo::mail
