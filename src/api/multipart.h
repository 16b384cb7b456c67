#pragma once
// The multipart/form-data body of a file upload to the back end: one part,
// the form field "file", with the file name and content type the caller
// gives. The boundary is the fixed upload boundary unless the content holds
// it; then a random one is used, so the receiver never sees the part end
// early.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kelo::api {

inline constexpr std::string_view kUploadBoundary = "----KeloClientBoundary7MA4YWxkTrZu0gW";

// The whole body: delimiter, part headers, content, closing delimiter. The
// file name has '"' written as "%22" and CR and LF written as blanks.
std::string build_multipart_body(std::string_view boundary, std::string_view filename, std::string_view content_type,
                                 std::span<const std::uint8_t> content);

// kUploadBoundary when `content` does not contain it, else a random
// boundary that `content` does not contain either.
std::string choose_boundary(std::span<const std::uint8_t> content);

struct MultipartBody {
    std::string content_type;  // "multipart/form-data; boundary=..."
    std::string body;
};

// The body and its Content-Type header value, with choose_boundary().
MultipartBody make_upload_body(std::string_view filename, std::string_view content_type,
                               std::span<const std::uint8_t> content);

}  // namespace kelo::api
