/*
 * Keeps uploads and downloads in two maps under one mutex. Uploads grow through receive() and
 * leave through take(); downloads enter through hold() or hold_text() and leave with their last
 * piece(). Both directions count towards one limit on pending bytes. No timer runs: these calls
 * drop idle transfers when they start, and the functions ending in _locked expect the mutex to be
 * held.
 */
#include "framework/byte_transfers.h"

#include <fmt/format.h>

#include <algorithm>

#include "text/base64.h"

namespace kelo::fw {
namespace {

std::string unknown_transfer(std::string_view id) {
    return fmt::format("Transferência de bytes \"{}\" desconhecida ou expirada; envie o arquivo de novo.", id);
}

}  // namespace

Result<void> ByteTransfers::receive(const std::string& id, std::uint64_t offset, std::uint64_t total,
                                    std::string_view base64) {
    // Decoded before the lock is taken, so a large piece does not hold up other transfers.
    auto decoded = text::base64_decode(base64);
    if (!decoded) return fail("Um pedaço do arquivo enviado pela página não é Base64 válido.");
    std::lock_guard lk(mu_);
    drop_idle_locked();
    if (id.empty() || id.size() > 64) return fail("Identificador de transferência de bytes inválido.");
    auto it = incoming_.find(id);
    if (offset == 0) {
        // Offset 0 starts afresh: an unfinished upload under the same id goes first, so its size
        // no longer counts against the limit below.
        if (it != incoming_.end()) incoming_.erase(it);
        if (total > kMaxTransferBytes)
            return fail(fmt::format("O arquivo tem {} MiB; o limite de um envio é {} MiB.", total >> 20,
                                    kMaxTransferBytes >> 20));
        // Announced totals count, not the bytes received so far. Two uploads of 256 MiB reach 512
        // MiB and pass; one more byte is refused.
        if (pending_locked() + total > kMaxPendingBytes)
            return fail("Há arquivos demais em transferência; tente de novo quando terminarem.");
        Entry e;
        e.total = total;
        e.bytes.reserve(total);
        it = incoming_.emplace(id, std::move(e)).first;
    } else if (it == incoming_.end()) {
        return fail(unknown_transfer(id));
    }
    Entry& e = it->second;
    // The offset must equal the bytes held: after a first piece of 1048576 bytes the next one has
    // to say 1048576. A gap, a changed total or too many bytes discards the upload, and the page
    // has to begin again at 0.
    if (offset != e.bytes.size() || total != e.total || e.bytes.size() + decoded->size() > e.total) {
        incoming_.erase(it);
        return fail("Os pedaços do arquivo chegaram fora de ordem; envie o arquivo de novo.");
    }
    e.bytes.insert(e.bytes.end(), decoded->begin(), decoded->end());
    e.touched = std::chrono::steady_clock::now();
    return {};
}

Result<std::vector<std::uint8_t>> ByteTransfers::take(const std::string& id) {
    std::lock_guard lk(mu_);
    drop_idle_locked();
    auto it = incoming_.find(id);
    if (it == incoming_.end()) return fail(unknown_transfer(id));
    // Removed before the size check, so an incomplete upload is gone as well after this call.
    Entry e = std::move(it->second);
    incoming_.erase(it);
    if (e.bytes.size() != e.total) return fail("O arquivo chegou incompleto; envie o arquivo de novo.");
    return std::move(e.bytes);
}

Result<std::string> ByteTransfers::hold(std::vector<std::uint8_t> bytes) {
    std::lock_guard lk(mu_);
    drop_idle_locked();
    if (pending_locked() + bytes.size() > kMaxPendingBytes)
        return fail("Há arquivos demais em transferência; tente de novo quando terminarem.");
    Entry e;
    e.total = bytes.size();
    e.bytes = std::move(bytes);
    return hold_locked(std::move(e));
}

Result<std::string> ByteTransfers::hold_text(std::string& text) {
    std::lock_guard lk(mu_);
    drop_idle_locked();
    if (pending_locked() + text.size() > kMaxPendingBytes)
        return fail("Há respostas demais em transferência; tente de novo quando terminarem.");
    Entry e;
    e.total = text.size();
    e.text = std::move(text);
    e.is_text = true;
    return hold_locked(std::move(e));
}

Result<std::string> ByteTransfers::hold_locked(Entry e) {
    // clear() does not reset the counter, so a late request for a dropped download cannot hit a
    // newer one.
    std::string id = fmt::format("d{}", next_id_++);
    e.touched = std::chrono::steady_clock::now();
    outgoing_.emplace(id, std::move(e));
    return id;
}

Result<std::string> ByteTransfers::piece(const std::string& id, std::uint64_t offset) {
    std::lock_guard lk(mu_);
    drop_idle_locked();
    auto it = outgoing_.find(id);
    if (it == outgoing_.end()) return fail(unknown_transfer(id));
    Entry& e = it->second;
    if (offset > e.total) return fail("Pedaço pedido além do fim do arquivo.");
    // For 2621440 bytes, offsets 0 and 1048576 give 1048576 each and 2097152 gives the last
    // 524288. A full piece is no multiple of 3 bytes, so Base64 pieces have to be decoded one by
    // one, not joined as text first.
    std::size_t n = std::min<std::uint64_t>(kPieceBytes, e.total - offset);
    std::string out =
        e.is_text ? e.text.substr(offset, n)
                  : text::base64_encode(std::string_view(reinterpret_cast<const char*>(e.bytes.data()) + offset, n));
    // Reaching the end releases the entry, so the last piece can be fetched only once, while
    // earlier ones may be asked for again. An empty download ends with its first, empty piece.
    if (offset + n >= e.total)
        outgoing_.erase(it);
    else
        e.touched = std::chrono::steady_clock::now();
    return out;
}

void ByteTransfers::clear() {
    std::lock_guard lk(mu_);
    incoming_.clear();
    outgoing_.clear();
}

std::uint64_t ByteTransfers::pending_bytes() const {
    std::lock_guard lk(mu_);
    return pending_locked();
}

std::uint64_t ByteTransfers::pending_locked() const {
    std::uint64_t n = 0;
    for (auto& [id, e] : incoming_) n += e.total;
    for (auto& [id, e] : outgoing_) n += e.total;
    return n;
}

void ByteTransfers::drop_idle_locked() {
    auto limit = std::chrono::steady_clock::now() - kIdleLimit;
    std::erase_if(incoming_, [&](auto& kv) { return kv.second.touched < limit; });
    std::erase_if(outgoing_, [&](auto& kv) { return kv.second.touched < limit; });
}

}  // namespace kelo::fw
