/*
 * Looks up embedded files by path and unpacks them afresh on each request, straight from the
 * read-only table. Both get() and for_each() hand out decompressed copies, while csp_hashes()
 * returns views into the table's own strings.
 */
#include <brotli/decode.h>

#include "assets/assets_table.h"
#include "assets/phf_hash.h"

namespace kelo::assets {

const AssetEntry* AssetStore::find(std::string_view path) const noexcept {
    // Both counts are used as divisors below, so an empty table has to leave here.
    if (t_->count == 0 || t_->disp_count == 0) return nullptr;
    PhfHashes h = phf_hash(path, t_->key);
    const PhfDisp& d = t_->disps[h.g % t_->disp_count];
    const AssetEntry& e = t_->entries[phf_index(h, d.d1, d.d2, t_->count)];
    // The hash sends an unknown path to some entry too; only this comparison tells a hit from a
    // miss.
    return e.path == path ? &e : nullptr;
}

std::string AssetStore::decompress(const AssetEntry& e) const {
    std::string out(e.original_size, '\0');
    size_t out_size = out.size();
    auto r = BrotliDecoderDecompress(e.size, t_->blob + e.offset, &out_size, reinterpret_cast<uint8_t*>(out.data()));
    // A decoding failure gives an empty string, which get() passes on as a found file without
    // bytes, not as a miss.
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return {};
    out.resize(out_size);
    return out;
}

std::optional<std::string> AssetStore::get(std::string_view path) const {
    const AssetEntry* e = find(path);
    if (!e) return std::nullopt;
    return decompress(*e);
}

void AssetStore::for_each(const std::function<void(std::string_view, std::string)>& f) const {
    for (std::size_t i = 0; i < t_->count; ++i) f(t_->entries[i].path, decompress(t_->entries[i]));
}

std::vector<std::string_view> AssetStore::csp_hashes(std::string_view path) const {
    std::vector<std::string_view> out(t_->every_page, t_->every_page + t_->every_page_count);
    for (std::size_t i = 0; i < t_->page_count; ++i) {
        if (t_->pages[i].path != path) continue;
        out.insert(out.end(), t_->pages[i].hashes, t_->pages[i].hashes + t_->pages[i].count);
    }
    return out;
}

}  // namespace kelo::assets
