/*
 * Calls malloc_trim once the work done reaches the threshold.
 */
#include "mail/messages/memory_release.h"

#include <malloc.h>

namespace kelo::mail {

void release_free_memory_after(std::size_t bytes) {
    if (bytes >= kReleaseAfter) ::malloc_trim(0);
}

}  // namespace kelo::mail
