// Build step: packs the front end's build output into the executable.
//
//   embed_assets <input-dir> <injected-scripts-dir> <out-dir>
//
// Every file under <input-dir> becomes one Brotli stream; the streams are
// concatenated into <out-dir>/assets.bin, pulled into read-only data by
// assets_blob.S (.incbin), and assets_table.cpp holds the perfect-hash table
// over the paths ("/index.html", ...) plus the script hashes of the
// content-security policy: one for each injected script (every page) and
// one for each inline script of each HTML page.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "assets/phf_hash.h"

namespace fs = std::filesystem;

static std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

static std::string compress(const std::string& data) {
    int quality = data.size() > (1u << 20) ? 9 : BROTLI_MAX_QUALITY;
    size_t out_size = BrotliEncoderMaxCompressedSize(data.size());
    if (out_size == 0) out_size = data.size() + 1024;
    std::string out(out_size, '\0');
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        std::fprintf(stderr, "embed_assets: brotli failed\n");
        std::exit(1);
    }
    out.resize(out_size);
    return out;
}

static std::string hash_source(const std::string& script) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), d);
    unsigned char b64[64];
    int n = EVP_EncodeBlock(b64, d, sizeof d);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

// Inline <script> bodies (no src attribute) of an HTML page.
static std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> out;
    size_t pos = 0;
    for (;;) {
        size_t open = html.find("<script", pos);
        if (open == std::string::npos) break;
        size_t tag_end = html.find('>', open);
        if (tag_end == std::string::npos) break;
        std::string tag = html.substr(open, tag_end - open);
        size_t close = html.find("</script>", tag_end);
        if (close == std::string::npos) break;
        if (tag.find(" src=") == std::string::npos) out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        pos = close + 9;
    }
    return out;
}

static std::string c_string(const std::string& s) {
    std::string o = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char b[8];
            std::snprintf(b, sizeof b, "\\%03o", c);
            o += b;
        } else {
            o += static_cast<char>(c);
        }
    }
    return o + "\"";
}

struct Phf {
    uint64_t key;
    std::vector<std::pair<uint32_t, uint32_t>> disps;
    std::vector<size_t> order;  // slot -> entry index
};

static bool try_build(const std::vector<std::string>& keys, uint64_t seed, Phf& out) {
    const size_t n = keys.size();
    const size_t nb = (n + 4) / 5;
    std::vector<kelo::assets::PhfHashes> hs;
    for (auto& k : keys) hs.push_back(kelo::assets::phf_hash(k, seed));
    std::vector<std::vector<size_t>> buckets(nb);
    for (size_t i = 0; i < n; ++i) buckets[hs[i].g % nb].push_back(i);
    std::vector<size_t> border(nb);
    std::iota(border.begin(), border.end(), 0);
    std::sort(border.begin(), border.end(), [&](size_t a, size_t b) { return buckets[a].size() > buckets[b].size(); });
    std::vector<bool> used(n, false);
    out.key = seed;
    out.disps.assign(nb, {0, 0});
    out.order.assign(n, SIZE_MAX);
    for (size_t b : border) {
        auto& items = buckets[b];
        if (items.empty()) continue;
        bool placed = false;
        for (uint32_t d1 = 0; d1 < n && !placed; ++d1) {
            for (uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                std::vector<size_t> slots;
                bool ok = true;
                for (size_t i : items) {
                    size_t s = kelo::assets::phf_index(hs[i], d1, d2, n);
                    if (used[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
                        ok = false;
                        break;
                    }
                    slots.push_back(s);
                }
                if (!ok) continue;
                for (size_t j = 0; j < items.size(); ++j) {
                    used[slots[j]] = true;
                    out.order[slots[j]] = items[j];
                }
                out.disps[b] = {d1, d2};
                placed = true;
            }
        }
        if (!placed) return false;
    }
    return true;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: embed_assets <input-dir> <injected-scripts-dir> <out-dir>\n");
        return 2;
    }
    fs::path in_dir = argv[1], scripts_dir = argv[2], out_dir = argv[3];
    fs::create_directories(out_dir);

    std::vector<std::string> paths;
    std::vector<std::string> contents;
    for (auto& e : fs::recursive_directory_iterator(in_dir)) {
        if (!e.is_regular_file()) continue;
        std::string rel = fs::relative(e.path(), in_dir).generic_string();
        paths.push_back("/" + rel);
    }
    std::sort(paths.begin(), paths.end());
    for (auto& p : paths) contents.push_back(read_file(in_dir / p.substr(1)));

    std::vector<std::string> every_page;
    std::vector<fs::path> scripts;
    for (auto& e : fs::directory_iterator(scripts_dir))
        if (e.path().extension() == ".js") scripts.push_back(e.path());
    std::sort(scripts.begin(), scripts.end());
    for (auto& s : scripts) every_page.push_back(hash_source(read_file(s)));

    std::map<std::string, std::vector<std::string>> per_page;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!paths[i].ends_with(".html")) continue;
        for (auto& s : inline_scripts(contents[i])) per_page[paths[i]].push_back(hash_source(s));
    }

    Phf phf{};
    bool built = paths.empty();
    for (uint64_t seed = 0x4b656c6f436c6965ULL; !built && seed < 0x4b656c6f436c6965ULL + 10000; ++seed)
        built = try_build(paths, seed, phf);
    if (!built) {
        std::fprintf(stderr, "embed_assets: no perfect hash found\n");
        return 1;
    }

    std::string blob;
    std::vector<std::pair<size_t, size_t>> spans;
    for (auto& c : contents) {
        std::string z = compress(c);
        spans.emplace_back(blob.size(), z.size());
        blob += z;
    }
    {
        std::ofstream o(out_dir / "assets.bin.tmp", std::ios::binary);
        o.write(blob.data(), static_cast<std::streamsize>(blob.size()));
    }
    fs::rename(out_dir / "assets.bin.tmp", out_dir / "assets.bin");

    std::string cpp = "// Generated by tools/embed_assets. Do not edit.\n#include \"assets/assets_table.h\"\n\n";
    cpp += "extern \"C\" const unsigned char kelo_assets_blob[];\n\nnamespace kelo::assets {\nnamespace {\n";
    cpp += "const AssetEntry kEntries[] = {\n";
    size_t n = paths.size();
    for (size_t slot = 0; slot < n; ++slot) {
        size_t i = phf.order[slot];
        cpp += "    {" + c_string(paths[i]) + ", " + std::to_string(spans[i].first) + ", " +
               std::to_string(spans[i].second) + ", " + std::to_string(contents[i].size()) + "},\n";
    }
    if (n == 0) cpp += "    {\"\", 0, 0, 0},\n";
    cpp += "};\nconst PhfDisp kDisps[] = {\n";
    for (auto& d : phf.disps) cpp += "    {" + std::to_string(d.first) + ", " + std::to_string(d.second) + "},\n";
    if (phf.disps.empty()) cpp += "    {0, 0},\n";
    cpp += "};\nconst std::string_view kEveryPage[] = {\n";
    for (auto& h : every_page) cpp += "    " + c_string(h) + ",\n";
    if (every_page.empty()) cpp += "    \"\",\n";
    cpp += "};\nconst PageHashes kPageHashes[] = {\n";
    std::string lists;
    size_t li = 0;
    for (auto& [page, hs] : per_page) {
        std::string name = "kPage" + std::to_string(li++);
        lists += "const std::string_view " + name + "[] = {";
        for (auto& h : hs) lists += c_string(h) + ", ";
        lists += "};\n";
        cpp += "    {" + c_string(page) + ", " + name + ", " + std::to_string(hs.size()) + "},\n";
    }
    if (per_page.empty()) cpp += "    {\"\", nullptr, 0},\n";
    cpp += "};\n}  // namespace\n\n";
    // Page lists must come before the table that points at them.
    size_t at = cpp.find("const PageHashes kPageHashes");
    cpp.insert(at, lists);
    cpp += "const AssetTable& embedded_table() {\n    static const AssetTable table{kelo_assets_blob, kEntries, " +
           std::to_string(n) + ", kDisps, " + std::to_string(phf.disps.size()) + ", " + std::to_string(phf.key) +
           "ULL, kEveryPage, " + std::to_string(every_page.size()) + ", kPageHashes, " +
           std::to_string(per_page.size()) + "};\n    return table;\n}\n\n}  // namespace kelo::assets\n";
    {
        std::ofstream o(out_dir / "assets_table.cpp.tmp");
        o << cpp;
    }
    fs::rename(out_dir / "assets_table.cpp.tmp", out_dir / "assets_table.cpp");
    {
        std::ofstream o(out_dir / "assets_blob.S.tmp");
        o << "    .section .rodata\n    .global kelo_assets_blob\n    .type kelo_assets_blob, @object\n"
             "    .balign 16\nkelo_assets_blob:\n    .incbin \""
          << (out_dir / "assets.bin").string() << "\"\n    .byte 0\n    .section .note.GNU-stack,\"\",@progbits\n";
    }
    fs::rename(out_dir / "assets_blob.S.tmp", out_dir / "assets_blob.S");
    std::printf("embed_assets: %zu files, %zu compressed bytes\n", n, blob.size());
    return 0;
}
