#pragma once
// Memory handed back once a large piece of work is done: glibc's allocator
// keeps what a large message's parse, view or cache write freed, and the
// process would stay at its peak long after.
#include <cstddef>

namespace kelo::mail {

// From kReleaseAfter bytes of work on, gives the memory the allocator holds
// free back to the system; nothing below.
inline constexpr std::size_t kReleaseAfter = 4u << 20;
void release_free_memory_after(std::size_t bytes);

}  // namespace kelo::mail
