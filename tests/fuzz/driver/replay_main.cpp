// Replay driver for fuzz targets in the normal test build: runs every file of
// the corpus folder given as argv[1], then a fixed number of deterministic
// mutations of them (byte flips, cuts, splices), so the targets run in CTest
// without a fuzzing engine. KELO_FUZZ_ITERATIONS overrides the count.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    std::vector<std::string> corpus;
    if (argc > 1 && std::filesystem::is_directory(argv[1])) {
        for (auto& e : std::filesystem::recursive_directory_iterator(argv[1])) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    if (corpus.empty()) corpus.emplace_back();
    for (auto& c : corpus) LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(c.data()), c.size());

    long iterations = 20000;
    if (const char* n = std::getenv("KELO_FUZZ_ITERATIONS")) iterations = std::atol(n);
    std::mt19937_64 rng(0x6b656c6f);
    for (long i = 0; i < iterations; ++i) {
        std::string s = corpus[rng() % corpus.size()];
        int edits = 1 + static_cast<int>(rng() % 8);
        for (int k = 0; k < edits; ++k) {
            switch (rng() % 5) {
                case 0:
                    if (!s.empty()) s[rng() % s.size()] = static_cast<char>(rng());
                    break;
                case 1:
                    if (!s.empty()) s.erase(rng() % s.size(), 1 + rng() % 16);
                    break;
                case 2: s.insert(s.empty() ? 0 : rng() % s.size(), 1, static_cast<char>(rng())); break;
                case 3: {
                    const std::string& o = corpus[rng() % corpus.size()];
                    if (!o.empty()) s.insert(s.empty() ? 0 : rng() % s.size(), o.substr(rng() % o.size(), 32));
                    break;
                }
                case 4:
                    if (!s.empty()) s.resize(rng() % s.size());
                    break;
            }
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    std::printf("fuzz replay: %zu corpus files, %ld mutations, no crash\n", corpus.size(), iterations);
    return 0;
}
