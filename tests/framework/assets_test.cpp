#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "assets/assets_table.h"
#include "fakes/source_tree.h"

using kelo::assets::AssetStore;

namespace {

std::string source_file(const std::string& rel) {
    std::ifstream in(kelo::test::binary_dir() + "/frontend/dist" + rel, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Assets, GetReturnsTheFileAsBuilt) {
    AssetStore store;
    auto page = store.get("/index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(*page, source_file("/index.html"));
    auto logo = store.get("/assets/logo.png");
    ASSERT_TRUE(logo);
    EXPECT_EQ(*logo, source_file("/assets/logo.png"));
}

TEST(Assets, LookupIsExactAndCaseSensitive) {
    AssetStore store;
    for (const char* miss : {"index.html", "/INDEX.html", "/index.htm", "/index.html/", "", "/", "/assets/"})
        EXPECT_FALSE(store.get(miss)) << miss;
}

TEST(Assets, IterationCoversEveryEntryAndEachIsFound) {
    AssetStore store;
    size_t n = 0;
    store.for_each([&](std::string_view path, std::string bytes) {
        ++n;
        EXPECT_EQ(store.find(path)->path, path);
        EXPECT_EQ(bytes, source_file(std::string(path)));
    });
    EXPECT_EQ(n, store.size());
    EXPECT_GE(n, 4u);
}

TEST(Assets, PageHashes) {
    AssetStore store;
    auto every = store.csp_hashes("/assets/app.js");
    auto index = store.csp_hashes("/index.html");
    ASSERT_FALSE(every.empty());
    // The entry page has no inline script: it gets the injected scripts' hashes.
    ASSERT_EQ(index.size(), every.size());
    for (size_t i = 0; i < every.size(); ++i) EXPECT_EQ(index[i], every[i]);
    for (auto h : index) {
        EXPECT_EQ(h.size(), 53u);
        EXPECT_TRUE(h.starts_with("'sha256-"));
        EXPECT_TRUE(h.ends_with("'"));
    }
}

}  // namespace
