#pragma once
// Memory handed back to the system once a large piece of work is done: the
// allocator keeps what was freed (a large answer's text, grown by doubling
// as it was written, and its copies), and the process would otherwise stay
// at its peak long after.
#include <cstddef>

namespace kelo::platform {

// From kReleaseFrom bytes on, gives the memory the allocator holds free
// back to the system; nothing for less.
inline constexpr std::size_t kReleaseFrom = 4u << 20;
void release_free_memory_after(std::size_t bytes);

}  // namespace kelo::platform
