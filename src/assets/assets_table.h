#pragma once
// The front end carried in the executable: a read-only table of
// Brotli-compressed files keyed by path, with a perfect-hash lookup (one hash,
// one comparison, no allocation), and the script hashes that complete the
// content-security policy of the pages.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::assets {

struct AssetEntry {
    std::string_view path;
    std::size_t offset;         // into the blob
    std::size_t size;           // compressed
    std::size_t original_size;  // decompressed
};
struct PhfDisp {
    uint32_t d1, d2;
};
struct PageHashes {
    std::string_view path;
    const std::string_view* hashes;
    std::size_t count;
};

struct AssetTable {
    const unsigned char* blob;
    const AssetEntry* entries;
    std::size_t count;
    const PhfDisp* disps;
    std::size_t disp_count;
    uint64_t key;
    const std::string_view* every_page;
    std::size_t every_page_count;
    const PageHashes* pages;
    std::size_t page_count;
};

// The table generated at build time from the front end's output.
const AssetTable& embedded_table();

class AssetStore {
public:
    explicit AssetStore(const AssetTable& t = embedded_table()) : t_(&t) {}

    // The entry for exactly this path, or null (case-sensitive, leading "/").
    const AssetEntry* find(std::string_view path) const noexcept;
    // Decompressed bytes of the file; nothing on a miss. Never cached.
    std::optional<std::string> get(std::string_view path) const;
    // Every entry, in table order.
    void for_each(const std::function<void(std::string_view path, std::string bytes)>& f) const;
    // The script-hash sources for a page: those of every page, then the page's own.
    std::vector<std::string_view> csp_hashes(std::string_view path) const;
    std::size_t size() const noexcept { return t_->count; }

private:
    std::string decompress(const AssetEntry& e) const;
    const AssetTable* t_;
};

}  // namespace kelo::assets
