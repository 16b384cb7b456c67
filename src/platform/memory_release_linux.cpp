#include <malloc.h>

#include "platform/memory_release.h"

namespace kelo::platform {

void release_free_memory_after(std::size_t bytes) {
    if (bytes >= kReleaseFrom) ::malloc_trim(0);
}

}  // namespace kelo::platform
