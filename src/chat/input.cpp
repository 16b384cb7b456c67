/*
 * Turns the JSON arguments of a chat message into typed lists and folds the attachments, in their
 * order, into one user message that ends with the user's own text. The provider's type picks the
 * form, and the form decides how each attachment is worded. In the files form, PDFs and images are
 * decoded to disk and the message carries only their paths, so the TurnFiles object must outlive
 * the agent's reading of them. A failed save becomes a notice in the text and the turn goes on.
 */
#include "chat/input.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "chat/previews.h"
#include "providers/catalogue.h"
#include "text/base64.h"

KELO_JSON_INSTANTIATE_CODEC(kelo::chat::HistoryMsg);
KELO_JSON_INSTANTIATE_CODEC(kelo::chat::Attachment);

namespace kelo::chat {

namespace fs = std::filesystem;
using providers::LlmMessage;

namespace {

constexpr std::size_t kTextLimit = 50'000;
constexpr std::size_t kAgentTextLimit = 100'000;

template <class T>
Result<std::vector<T>> read_list(const std::optional<nlohmann::json>& value) {
    // The optional is tested first because reaching through an empty one is undefined.
    if (!value || value->is_null()) return std::vector<T>{};
    return json::from_value<std::vector<T>>(*value);
}

// The limit counts bytes, not characters: with 50'000, a text of exactly 50'000 bytes passes whole
// and one of 50'001 is cut. The marker is added after the cut, on top of the limit.
std::string limited(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    return fmt::format("{}...\n[truncado]", cut_utf8(text, limit));
}

using Form = model::AttachmentForm;

// One attachment's piece of the message; the plain and agent pieces end in
// a blank line, the parts-form pieces do not.
std::string piece(Form form, std::size_t index, const Attachment& a, TurnFiles& files) {
    const std::string_view end = form == Form::Parts ? "" : "\n\n";
    if (a.kind == "text") {
        // The files form allows twice the text of the other forms and leaves the MIME type out.
        if (form == Form::Files)
            return fmt::format("Arquivo {}:\n```\n{}\n```\n\n", a.name, limited(a.data, kAgentTextLimit));
        return fmt::format("Arquivo {} ({}):\n```\n{}\n```{}", a.name, a.mime, limited(a.data, kTextLimit), end);
    }
    if (a.kind == "pdf") {
        if (form == Form::Files) {
            // The index goes into the file name, so two attachments with the same name get
            // different paths.
            auto path = files.save(index, a);
            if (!path) return fmt::format("[Falha ao salvar PDF {} em temp]\n\n", a.name);
            return fmt::format("PDF anexado em `{}` — use a tool Read para extrair o conteudo.\n\n", *path);
        }
        return fmt::format("[PDF anexado: {} — leitura de PDF requer provider Claude Code]{}", a.name, end);
    }
    if (a.kind == "image") {
        if (form == Form::Files) {
            auto path = files.save(index, a);
            if (!path) return fmt::format("[Falha ao salvar imagem {} em temp]\n\n", a.name);
            return fmt::format("Imagem anexada em `{}` — use a tool Read para analisa-la.\n\n", *path);
        }
        if (form == Form::Parts) return fmt::format("[Imagem anexada: {}]", a.name);
        // Only the plain form gets this far, so the blank line is written out instead of taken
        // from `end`.
        return fmt::format("[Imagem anexada: {} — este provider nao suporta imagens]\n\n", a.name);
    }
    if (form == Form::Files) return fmt::format("[Arquivo {} ({} bytes)]\n\n", a.name, a.size);
    return fmt::format("[Arquivo anexado: {} ({}, {} bytes)]{}", a.name, a.mime, a.size, end);
}

// A single write may take only part of the data, so the loop drops what was written and goes on
// with the rest. An interrupted call is repeated; a result of 0 counts as failure, which keeps the
// loop from spinning. Empty data succeeds without a write.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

Result<std::vector<HistoryMsg>> read_history(const std::optional<nlohmann::json>& value) {
    return read_list<HistoryMsg>(value);
}

Result<std::vector<Attachment>> read_attachments(const std::optional<nlohmann::json>& value) {
    return read_list<Attachment>(value);
}

// "relatório 1.pdf" becomes "relat_rio_1.pdf": the two bytes of "ó" give one '_'. A '/' is
// replaced too, so the result is always a single path component.
std::string sanitize_file_name(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        auto c = static_cast<unsigned char>(name[i]);
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        out += keep ? static_cast<char>(c) : '_';
        // One '_' per character: skip the continuation bytes of a UTF-8 sequence.
        ++i;
        if (c >= 0x80)
            while (i < name.size() && (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) ++i;
    }
    return out;
}

TurnFiles::~TurnFiles() { remove_all(); }

// Clearing both members makes a second call harmless, such as the destructor's after an explicit
// one, and lets a later save start a new folder.
void TurnFiles::remove_all() {
    std::error_code ec;
    for (const auto& p : paths_) fs::remove(p, ec);
    paths_.clear();
    if (!folder_.empty()) fs::remove_all(folder_, ec);
    folder_.clear();
}

Result<std::string> TurnFiles::save(std::size_t index, const Attachment& attachment) {
    // Decoding comes first, so invalid Base64 leaves neither a folder nor a file behind.
    auto bytes = text::base64_decode(attachment.data);
    if (!bytes) return fail("");
    if (folder_.empty()) {
        std::error_code ec;
        fs::path parent = parent_.empty() ? fs::temp_directory_path(ec) : parent_;
        if (ec) return fail("");
        // mkdtemp overwrites the X's in place, hence a writable string; folder_ is set only once
        // it succeeds, so after a failure the next save tries again.
        std::string templ = (parent / "kelo-turn-XXXXXX").string();
        if (!::mkdtemp(templ.data())) return fail("");  // mkdtemp makes it 0700
        folder_ = templ;
    }
    fs::path path = folder_ / fmt::format("kelo-{}-{}-{}", ::getpid(), index, sanitize_file_name(attachment.name));
    // O_EXCL makes a second save with the same index and name fail instead of overwriting the
    // first file.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail("");
    bool ok = write_all(fd, *bytes);
    // close stands before `&&` so that it runs even after a failed write; its own error also
    // counts as a failed save.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        std::error_code ec;
        fs::remove(path, ec);
        return fail("");
    }
    paths_.push_back(path.string());
    return path.string();
}

LlmMessage build_user_turn(std::string_view user_text, const std::vector<Attachment>& attachments,
                           std::string_view provider_type, TurnFiles& files) {
    if (attachments.empty()) return {"user", std::string(user_text)};
    Form form = providers::attachment_form(provider_type);
    if (form == Form::Parts) {
        providers::Parts parts;
        for (std::size_t i = 0; i < attachments.size(); ++i)
            parts.push_back(providers::TextPart{piece(form, i, attachments[i], files)});
        // An empty user text adds no part, so the message then holds the attachments alone.
        if (!user_text.empty()) parts.push_back(providers::TextPart{std::string(user_text)});
        return {"user", std::move(parts)};
    }
    std::string text;
    // In the plain form, "a.txt" (text/plain) holding "oi" with the user text "Resuma" gives
    // "Arquivo a.txt (text/plain):", the fenced "oi", a blank line, then "Resuma".
    for (std::size_t i = 0; i < attachments.size(); ++i) text += piece(form, i, attachments[i], files);
    text += user_text;
    return {"user", std::move(text)};
}

}  // namespace kelo::chat
