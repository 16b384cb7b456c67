#include "framework/painting.h"

#include <cstdlib>
#include <system_error>

namespace kelo::fw {

namespace {

constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

}  // namespace

bool has_gpu(const std::filesystem::path& dri_dir) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with("renderD")) return true;
    }
    return false;
}

bool choose_painting(const std::filesystem::path& dri_dir) {
    if (std::getenv(kCpuPainting) != nullptr || has_gpu(dri_dir)) return false;
    return ::setenv(kCpuPainting, "1", 0) == 0;
}

}  // namespace kelo::fw
