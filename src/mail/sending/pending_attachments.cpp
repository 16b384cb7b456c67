/*
 * Holds the attachments picked for a mail between the pick and the send, under random ids, and
 * reads local files when their bytes are needed. Registering stores a name, a type, a size and
 * where the bytes come from, not the bytes themselves. A send takes copies by id, and the entries
 * stay in the table until forget removes them. The table is guarded by one mutex; the size limit
 * is applied to each local file at the pick and to the sum in take.
 */
#include "mail/sending/pending_attachments.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/random.h"
#include "text/control_chars.h"
#include "text/unicode_space.h"
#include "text/utf8.h"

namespace kelo::mail {

const char* const kAttachmentGone = "Um dos anexos não está mais disponível; remova-o e anexe de novo.";

namespace {

constexpr std::uint64_t kMiB = 1'048'576;

// `bytes` in MiB with one decimal, rounded to the nearest tenth, an exact
// half to the even digit.
std::string mebibytes(std::uint64_t bytes) {
    // Integer arithmetic keeps the rounding exact. 27,000,000 bytes give 257 tenths and a rest
    // below half: "25.7". Exact halves go to the even tenth: 262,144 bytes (0.25) give "0.2",
    // 786,432 (0.75) give "0.8".
    const std::uint64_t scaled = bytes * 10;
    std::uint64_t tenths = scaled / kMiB;
    const std::uint64_t rest = scaled % kMiB;
    if (rest * 2 > kMiB || (rest * 2 == kMiB && tenths % 2 == 1)) ++tenths;
    return fmt::format("{}.{}", tenths / 10, tenths % 10);
}

// Removes control characters instead of blanking them, since a blank inside a MIME type would
// spoil it. The length returned covers a control of several bytes, so none is left half removed.
std::string without_controls(std::string_view s) {
    std::string out;
    for (std::size_t at = 0; at < s.size();) {
        if (std::size_t n = text::control_char_length(s, at)) {
            at += n;
            continue;
        }
        out.push_back(s[at++]);
    }
    return out;
}

std::string read_failure(const std::filesystem::path& path, std::string_view reason) {
    return fmt::format("Não consegui ler o anexo {}: {}", path_text(path), reason);
}

}  // namespace

std::string attachments_too_large_text(std::uint64_t total) {
    return fmt::format("Os anexos somam {} MB; o limite de um envio é 25 MB.", mebibytes(total));
}

model::PickedAttachment PendingAttachments::add(PendingAttachment entry) {
    // Must come before the move below, which empties the entry's file name. The id made here is
    // the caller's only handle to the entry.
    model::PickedAttachment picked{platform::uuid_v4(), entry.filename, entry.size};
    std::lock_guard lock(mu_);
    entries_.insert_or_assign(picked.id, std::move(entry));
    return picked;
}

// All or nothing, in the order of `ids`: one unknown id fails the call. An id given twice is
// returned and counted twice.
Result<std::vector<PendingAttachment>> PendingAttachments::take(const std::vector<std::string>& ids) const {
    std::vector<PendingAttachment> out;
    out.reserve(ids.size());
    std::uint64_t total = 0;
    std::lock_guard lock(mu_);
    for (const auto& id : ids) {
        auto it = entries_.find(id);
        if (it == entries_.end()) return fail(kAttachmentGone);
        out.push_back(it->second);
        total += it->second.size;
    }
    // Adds up the sizes recorded at registration, without looking at the files again; a sum equal
    // to the limit passes.
    if (total > kSendAttachmentLimit) return fail(attachments_too_large_text(total));
    return out;
}

void PendingAttachments::forget(const std::vector<std::string>& ids) {
    std::lock_guard lock(mu_);
    // Erasing an unknown id does nothing, so forgetting the same ids twice is harmless.
    for (const auto& id : ids) entries_.erase(id);
}

Result<std::vector<model::PickedAttachment>> register_picked_files(PendingAttachments& pending,
                                                                   const std::vector<std::filesystem::path>& paths) {
    // Every path is checked before the first one is registered; otherwise a bad path late in the
    // list would leave entries whose ids the caller never got.
    std::vector<PendingAttachment> entries;
    for (const auto& path : paths) {
        std::error_code ec;
        auto status = std::filesystem::status(path, ec);
        if (ec || !std::filesystem::exists(status)) {
            // A missing file may be reported by its status alone, with no error set, so one is
            // made to give the message its reason.
            if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
            return fail(fmt::format("Não consegui ler {}: {}", path_text(path), ec.message()));
        }
        if (!std::filesystem::is_regular_file(status))
            return fail(fmt::format("{} não é um arquivo.", path_text(path)));
        const std::uint64_t size = std::filesystem::file_size(path, ec);
        // Has to precede the limit test: on failure file_size returns the largest possible value,
        // which would read as a file too big.
        if (ec) return fail(fmt::format("Não consegui ler {}: {}", path_text(path), ec.message()));
        if (size > kSendAttachmentLimit)
            return fail(fmt::format("{} tem {} MB; o limite de um envio é 25 MB.", path_text(path), mebibytes(size)));
        std::string name = path.has_filename() ? path_text(path.filename()) : "anexo";
        std::string mime(mime_type_for_name(name));
        entries.push_back({std::move(name), std::move(mime), LocalFileSource{path}, size});
    }
    std::vector<model::PickedAttachment> out;
    for (auto& entry : entries) out.push_back(pending.add(std::move(entry)));
    return out;
}

// Reads nothing and cannot refuse a part: size and name are taken as the message gives them. The
// declared type wins, and the name's extension decides only when that type is blank.
std::vector<model::PickedAttachment> register_message_parts(PendingAttachments& pending, const MessageKey& message,
                                                            const std::vector<model::MailAttachment>& parts) {
    std::vector<model::PickedAttachment> out;
    for (const auto& part : parts) {
        MessagePartSource source{message, part.index};
        std::string mime = text::trim_unicode_space(part.mime).empty() ? std::string(mime_type_for_name(part.filename))
                                                                       : without_controls(part.mime);
        out.push_back(pending.add({part.filename, std::move(mime), std::move(source), part.size}));
    }
    return out;
}

std::string_view mime_type_for_name(std::string_view name) {
    constexpr std::string_view kUnknown = "application/octet-stream";
    // Only the last extension counts: "a.tar.gz" is looked up as "gz" and is unknown, while ".pdf"
    // is found as "pdf". The views returned point to literals, so they stay valid after the call.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return kUnknown;
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"pdf", "application/pdf"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain"},
        {"log", "text/plain"},
        {"csv", "text/csv"},
        {"htm", "text/html"},
        {"html", "text/html"},
        {"json", "application/json"},
        {"xml", "application/xml"},
        {"zip", "application/zip"},
        {"eml", "message/rfc822"},
        {"doc", "application/msword"},
        {"xls", "application/vnd.ms-excel"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"odt", "application/vnd.oasis.opendocument.text"},
        {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    };
    for (const auto& [e, type] : kTypes)
        if (e == ext) return type;
    return kUnknown;
}

// For display only: a path's native bytes need not be UTF-8, and replaced bytes would no longer
// open the file. That is why the source of an entry keeps the path itself.
std::string path_text(const std::filesystem::path& path) { return text::utf8_lossy(path.native()); }

Result<std::uint64_t> attachment_file_size(const std::filesystem::path& path) {
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) return fail(read_failure(path, ec.message()));
    return size;
}

// A result longer than `limit` means the file is too large, and the caller has to test for it.
// Reading stops at most one buffer past the limit: with a limit of 100,000 it stops at 131,072
// bytes.
Result<std::string> read_attachment_file(const std::filesystem::path& path, std::uint64_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(read_failure(path, std::generic_category().message(errno)));
    std::string data;
    char buffer[64 * 1024];
    // "<=" because a file of exactly `limit` bytes needs one more read to meet its end.
    while (data.size() <= limit) {
        in.read(buffer, sizeof buffer);
        // The last read is usually short and sets the end and fail bits together. So its bytes are
        // appended first, and the end is tested before failure, or a normal end of file would
        // count as an error.
        data.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (in.eof()) return data;
        if (!in) return fail(read_failure(path, std::generic_category().message(errno)));
    }
    return data;
}

}  // namespace kelo::mail
