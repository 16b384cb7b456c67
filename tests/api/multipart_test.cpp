/*
 * Compares multipart upload bodies byte for byte with fixture files and checks how the boundary is
 * chosen. The fixed boundary is kept unless the content holds it, so most bodies can be compared
 * directly. For the other case the fixture has a placeholder, filled in with the boundary taken
 * from the returned content type.
 */
#include "api/multipart.h"
#include "fakes/source_tree.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kelo::api {
namespace {

std::string fixture(const std::string& name) {
    // Binary mode keeps CR LF as it is on every platform. A file that cannot be opened fails the
    // test and gives an empty string, so the caller still runs on.
    std::ifstream in(kelo::test::source_dir() + "/tests/api/fixtures/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

struct GoldenCase {
    const char* fixture;
    std::string filename;
    std::string content_type;
    std::string content;
};

class MultipartGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(MultipartGolden, BodyMatchesByteForByte) {
    const auto& c = GetParam();
    auto content = bytes(c.content);
    auto m = make_upload_body(c.filename, c.content_type, content);
    EXPECT_EQ(m.body, fixture(c.fixture));
    EXPECT_EQ(m.content_type, "multipart/form-data; boundary=----KeloClientBoundary7MA4YWxkTrZu0gW");
    // The fixed texts and the escaped name, type and content, nothing else.
    EXPECT_LE(m.body.size(), 162 + 3 * c.filename.size() + c.content_type.size() + c.content.size());
}

std::string all_bytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    // All 256 byte values, then a line that looks like a boundary but is not the one in use, so
    // the content must pass through unchanged.
    return s + "\r\n--x\r\n";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MultipartGolden,
                         ::testing::Values(GoldenCase{"multipart_plain.bin", "a.txt", "text/plain", "hi"},
                                           GoldenCase{"multipart_escaped_name.bin", "r\"e%22port\r\nx\\y;.pdf", "", ""},
                                           GoldenCase{"multipart_accented.bin", "relatório ação.pdf", "application/pdf",
                                                      all_bytes()}));

TEST(Multipart, PlainBodyIs162BytesMoreThanItsParts) {
    auto content = bytes("hi");
    // 162 fixed bytes plus 5 for the name, 10 for the type and 2 for the content make 179.
    EXPECT_EQ(build_multipart_body(kUploadBoundary, "a.txt", "text/plain", content).size(), 179u);
}

TEST(Multipart, SameArgumentsGiveIdenticalBodies) {
    auto content = bytes("conteúdo");
    EXPECT_EQ(make_upload_body("x.txt", "text/plain", content).body,
              make_upload_body("x.txt", "text/plain", content).body);
}

TEST(Multipart, ContentHoldingTheBoundaryGetsAnotherBoundary) {
    std::string content_text = std::string("before\r\n--") + std::string(kUploadBoundary) + "\r\nafter";
    auto content = bytes(content_text);
    auto m = make_upload_body("b.bin", "application/octet-stream", content);

    const std::string prefix = "multipart/form-data; boundary=";
    ASSERT_TRUE(m.content_type.starts_with(prefix));
    std::string boundary = m.content_type.substr(prefix.size());
    EXPECT_NE(boundary, kUploadBoundary);
    // 70 characters is the longest boundary that MIME allows.
    EXPECT_LE(boundary.size(), 70u);
    EXPECT_EQ(content_text.find(boundary), std::string::npos);

    std::string expected = fixture("multipart_boundary_in_content.bin");
    // 10 is the length of `{BOUNDARY}`; the loop runs until no placeholder is left.
    for (std::size_t p; (p = expected.find("{BOUNDARY}")) != std::string::npos;) expected.replace(p, 10, boundary);
    EXPECT_EQ(m.body, expected);
}

TEST(Multipart, BoundaryOnlyChangesWhenNeeded) {
    // The first 36 of the boundary's 37 characters: all but the last one is still no match.
    auto near_miss = bytes(std::string(kUploadBoundary.substr(0, 36)));
    EXPECT_EQ(choose_boundary(near_miss), kUploadBoundary);
    auto empty = std::vector<std::uint8_t>{};
    EXPECT_EQ(choose_boundary(empty), kUploadBoundary);
}

}  // namespace
}  // namespace kelo::api
