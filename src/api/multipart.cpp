/*
 * Builds the multipart body of a one-file upload. choose_boundary() first searches the content for
 * the boundary, then build_multipart_frame() writes the text before and after the file with it.
 * make_upload_body() copies frame and content into one string, while make_upload_frame() returns
 * the frame alone and leaves the content with the caller.
 */
#include "api/multipart.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <functional>

namespace kelo::api {
namespace {

constexpr std::string_view kCrlf = "\r\n";

bool contains(std::span<const std::uint8_t> content, std::string_view needle) {
    auto hay = std::string_view(reinterpret_cast<const char*>(content.data()), content.size());
    // Settles empty content too, which can hold no boundary.
    if (hay.size() < needle.size()) return false;
    return std::search(hay.begin(), hay.end(), std::boyer_moore_horspool_searcher(needle.begin(), needle.end())) !=
           hay.end();
}

// 24 random letters and digits behind the fixed prefix of the upload
// boundary (70 characters at most are allowed; this gives 46).
std::string random_boundary() {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::array<unsigned char, 24> raw{};
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted, so only what arrived is
    // counted and the rest is asked for again.
    while (got < raw.size()) {
        ssize_t n = ::getrandom(raw.data() + got, raw.size() - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    std::string b = "----KeloClientBoundary";
    // The alphabet has 62 characters, so a byte of 65 gives index 3, 'D'.
    for (unsigned char c : raw) b.push_back(alphabet[c % alphabet.size()]);
    return b;
}

}  // namespace

MultipartFrame build_multipart_frame(std::string_view boundary, std::string_view filename,
                                     std::string_view content_type) {
    MultipartFrame f;
    std::string& out = f.head;
    out.append("--").append(boundary).append(kCrlf);
    out.append("Content-Disposition: form-data; name=\"file\"; filename=\"");
    // A quote would end the quoted file name and a line break would end the header line. A CR LF
    // pair becomes two blanks.
    for (char c : filename) {
        if (c == '"')
            out.append("%22");
        else if (c == '\r' || c == '\n')
            out.push_back(' ');
        else
            out.push_back(c);
    }
    out.append("\"").append(kCrlf);
    // Written as given, so the caller must keep line breaks out of the content type.
    out.append("Content-Type: ").append(content_type).append(kCrlf);
    out.append(kCrlf);
    // The leading CRLF belongs to the closing delimiter, not to the file, so the content needs no
    // line end of its own.
    f.tail.append(kCrlf).append("--").append(boundary).append("--").append(kCrlf);
    return f;
}

std::string build_multipart_body(std::string_view boundary, std::string_view filename, std::string_view content_type,
                                 std::span<const std::uint8_t> content) {
    MultipartFrame f = build_multipart_frame(boundary, filename, content_type);
    std::string out;
    out.reserve(f.head.size() + content.size() + f.tail.size());
    out.append(f.head);
    out.append(reinterpret_cast<const char*>(content.data()), content.size());
    out.append(f.tail);
    return out;
}

std::string choose_boundary(std::span<const std::uint8_t> content) {
    // Looks for the boundary without its leading "--", which is stricter than needed but rules out
    // every delimiter line.
    if (!contains(content, kUploadBoundary)) return std::string(kUploadBoundary);
    for (;;) {
        std::string b = random_boundary();
        if (!contains(content, b)) return b;
    }
}

MultipartBody make_upload_body(std::string_view filename, std::string_view content_type,
                               std::span<const std::uint8_t> content) {
    std::string boundary = choose_boundary(content);
    MultipartBody m;
    m.content_type = "multipart/form-data; boundary=" + boundary;
    m.body = build_multipart_body(boundary, filename, content_type, content);
    return m;
}

// Holds no copy of the content: the bytes sent must be the ones searched here, or the boundary may
// no longer be unique.
MultipartUpload make_upload_frame(std::string_view filename, std::string_view content_type,
                                  std::span<const std::uint8_t> content) {
    std::string boundary = choose_boundary(content);
    MultipartUpload u;
    u.content_type = "multipart/form-data; boundary=" + boundary;
    u.frame = build_multipart_frame(boundary, filename, content_type);
    return u;
}

}  // namespace kelo::api
