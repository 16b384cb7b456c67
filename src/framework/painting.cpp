/*
 * Looks for a render node and, when there is none, switches WebKit to simpler painting through
 * environment variables.
 */
#include "framework/painting.h"

#include <cstdlib>
#include <system_error>

namespace kelo::fw {

namespace {

constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
constexpr const char* kNoCompositing = "WEBKIT_DISABLE_COMPOSITING_MODE";

// Sets `name` to "1" unless the user has set it; true when it set it.
bool choose(const char* name) { return std::getenv(name) == nullptr && ::setenv(name, "1", 0) == 0; }

}  // namespace

bool has_gpu(const std::filesystem::path& dri_dir) {
    std::error_code ec;
    // A directory that is missing or cannot be read ends the loop, and so counts as no GPU.
    for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with("renderD")) return true;
    }
    return false;
}

bool choose_painting(const std::filesystem::path& dri_dir) {
    if (has_gpu(dri_dir)) return false;
    // Kept apart from the return, since `||` would skip the second variable once the first was
    // set.
    const bool cpu = choose(kCpuPainting);
    const bool flat = choose(kNoCompositing);
    return cpu || flat;
}

}  // namespace kelo::fw
