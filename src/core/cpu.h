#pragma once
// What the processor the program runs on can do, for code that picks a
// faster path at run time.
namespace kelo {

// The 32-byte vector instructions (AVX2).
bool has_avx2();

}  // namespace kelo
