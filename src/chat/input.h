#pragma once
// What the front end sends with a chat message besides its text: the
// conversation's earlier messages and the attached files; and the user
// message built from them in the form that suits the chosen provider.
//
// Attachments a command-line agent reads with its own file tool are saved
// for the turn in a private folder (0700) of the temporary folder, each file
// created new with mode 0600 and named after its attachment's index; the
// folder and its files go when the TurnFiles object does.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/json.h"
#include "json/schema.h"
#include "providers/provider.h"

namespace kelo::chat {

struct HistoryMsg {
    std::string role;
    std::string content;
};

constexpr auto json_record(json::Tag<HistoryMsg>) {
    return json::record<HistoryMsg>("HistoryMsg", json::field("role", &HistoryMsg::role),
                                    json::field("content", &HistoryMsg::content));
}

struct Attachment {
    std::string name;
    std::string mime;
    std::uint64_t size = 0;  // as the front end reports it; only shown
    std::string kind;        // "text", "pdf", "image"; anything else: a generic file
    std::string data;        // the text itself for "text"; Base64 for "pdf" and "image"
};

constexpr auto json_record(json::Tag<Attachment>) {
    return json::record<Attachment>("Attachment", json::field("name", &Attachment::name),
                                    json::field("mime", &Attachment::mime), json::defaulted("size", &Attachment::size),
                                    json::field("kind", &Attachment::kind), json::field("data", &Attachment::data));
}

// The `history` and `attachments` arguments: null or absent is the empty
// list; each element an object or the array of its field values. The error
// is the JSON reader's message.
Result<std::vector<HistoryMsg>> read_history(const std::optional<nlohmann::json>& value);
Result<std::vector<Attachment>> read_attachments(const std::optional<nlohmann::json>& value);

// The private folder of one turn's saved attachments. Nothing is created
// until the first save; the destructor removes the saved files and the
// folder (errors ignored).
class TurnFiles {
public:
    TurnFiles() = default;
    // `parent` in place of the system's temporary folder (tests).
    explicit TurnFiles(std::filesystem::path parent) : parent_(std::move(parent)) {}
    ~TurnFiles();
    TurnFiles(const TurnFiles&) = delete;
    TurnFiles& operator=(const TurnFiles&) = delete;

    // Decodes the attachment's Base64 data and writes it to
    // "kelo-{pid}-{index}-{name}" in the folder, the name reduced to ASCII
    // letters, digits, '-' and '.' (anything else becomes '_'). Fails, with
    // no detail, on invalid Base64 or any file error; nothing is listed then.
    Result<std::string> save(std::size_t index, const Attachment& attachment);

    // The saved files' full paths, in the order they were written.
    const std::vector<std::string>& paths() const { return paths_; }
    // The folder, once made; empty before.
    const std::filesystem::path& folder() const { return folder_; }

    // Removes the files and the folder now.
    void remove_all();

private:
    std::filesystem::path parent_;
    std::filesystem::path folder_;
    std::vector<std::string> paths_;
};

// `name` with every character other than an ASCII letter, digit, '-' or '.'
// replaced by one '_'.
std::string sanitize_file_name(std::string_view name);

// The user message of a turn: `user_text` alone when there are no
// attachments; otherwise in the form the provider's catalogue entry names
// for its type (ProviderConfig::type; providers/catalogue.h): the files form
// (PDFs and images saved through `files`), the parts form (one text part per
// attachment, then the text) or the plain form (every other type). Never fails: a file
// that cannot be saved becomes a notice inside the message.
providers::LlmMessage build_user_turn(std::string_view user_text, const std::vector<Attachment>& attachments,
                                      std::string_view provider_type, TurnFiles& files);

}  // namespace kelo::chat

KELO_JSON_EXTERN_CODEC(kelo::chat::HistoryMsg);
KELO_JSON_EXTERN_CODEC(kelo::chat::Attachment);
