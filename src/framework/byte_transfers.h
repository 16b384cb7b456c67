#pragma once
// Bytes between the page and the native side. The web view's script
// messages carry only JSON-like values (a typed array arrives as an object
// with one key per element), so a file crosses in pieces of Base64 text:
//   - an upload: the page sends piece after piece under an id it chose; the
//     call that follows names the id, and its argument becomes the bytes;
//   - a download: the answer of a call holds the bytes under an id, and the
//     page pulls them piece by piece; the last piece releases them. The text
//     of a long answer goes the same way, its pieces as they are (it is
//     ASCII JSON text), so that the web view never carries it whole.
// Either side holds the whole file once, plus one piece. Thread-safe.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kelo::fw {

class ByteTransfers {
public:
    // Bytes per piece (before Base64).
    static constexpr std::size_t kPieceBytes = 1u << 20;
    // The largest file one transfer carries, and all transfers together.
    static constexpr std::uint64_t kMaxTransferBytes = 256ull << 20;
    static constexpr std::uint64_t kMaxPendingBytes = 512ull << 20;
    // A transfer untouched for this long is dropped.
    static constexpr std::chrono::seconds kIdleLimit{120};

    // Appends one piece of upload `id`; pieces come in order, the first at
    // offset 0 announces the total.
    Result<void> receive(const std::string& id, std::uint64_t offset, std::uint64_t total, std::string_view base64);
    // The bytes of a complete upload, which is forgotten.
    Result<std::vector<std::uint8_t>> take(const std::string& id);

    // Holds bytes for the page to pull; the id of the download.
    Result<std::string> hold(std::vector<std::uint8_t> bytes);
    // Holds a text for the page to pull, moved from `text` only when it is
    // held (else left as it was); the id of the download.
    Result<std::string> hold_text(std::string& text);
    // The piece at `offset` in Base64, or of a held text the text itself;
    // the last one releases the download.
    Result<std::string> piece(const std::string& id, std::uint64_t offset);

    // Drops every transfer (the page was reloaded or its process ended).
    void clear();
    std::uint64_t pending_bytes() const;

private:
    struct Entry {
        std::vector<std::uint8_t> bytes;
        std::string text;  // a held text, instead of bytes
        bool is_text = false;
        std::uint64_t total = 0;
        std::chrono::steady_clock::time_point touched;
    };
    Result<std::string> hold_locked(Entry e);
    void drop_idle_locked();
    std::uint64_t pending_locked() const;

    mutable std::mutex mu_;
    std::map<std::string, Entry, std::less<>> incoming_;
    std::map<std::string, Entry, std::less<>> outgoing_;
    std::uint64_t next_id_ = 1;
};

}  // namespace kelo::fw
