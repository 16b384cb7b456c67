#pragma once
// The one hash of the embedded asset table, shared by the build-time
// generator and the run-time lookup: a seeded FNV-1a over the path, finished
// with a splitmix64 mix, split into a bucket part and two displacement parts.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelo::assets {

struct PhfHashes {
    uint32_t g, f1, f2;
};

constexpr PhfHashes phf_hash(std::string_view s, uint64_t key) {
    uint64_t h = 0xcbf29ce484222325ULL ^ key;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    h += 0x9e3779b97f4a7c15ULL;
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
    h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
    h ^= h >> 31;
    return {static_cast<uint32_t>(h >> 42), static_cast<uint32_t>((h >> 21) & 0x1fffff),
            static_cast<uint32_t>(h & 0x1fffff)};
}

constexpr std::size_t phf_index(PhfHashes h, uint32_t d1, uint32_t d2, std::size_t n) {
    return static_cast<std::size_t>((static_cast<uint64_t>(h.f2) + static_cast<uint64_t>(h.f1) * d1 + d2) % n);
}

}  // namespace kelo::assets
