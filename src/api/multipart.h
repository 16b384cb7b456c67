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

// What goes around the content: `head` (delimiter and part headers) before
// it, `tail` (closing delimiter) after it. The file name has '"' written as
// "%22" and CR and LF written as blanks.
struct MultipartFrame {
    std::string head;
    std::string tail;
};
MultipartFrame build_multipart_frame(std::string_view boundary, std::string_view filename,
                                     std::string_view content_type);

// The whole body: head, content, tail of build_multipart_frame().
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

// The same body left in three pieces, for a sender that sends `content`
// from where it is: frame.head + content + frame.tail equals
// make_upload_body()'s body (with the same boundary).
struct MultipartUpload {
    std::string content_type;  // "multipart/form-data; boundary=..."
    MultipartFrame frame;
};
MultipartUpload make_upload_frame(std::string_view filename, std::string_view content_type,
                                  std::span<const std::uint8_t> content);

}  // namespace kelo::api
