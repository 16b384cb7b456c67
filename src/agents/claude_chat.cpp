/*
 * Runs the Claude Code agent once per chat turn and turns its output into stream events and a
 * final result. Bytes from the agent are cut into lines, each valid line is parsed as one JSON
 * object, and the reader dispatches it by type while it gathers the answer, the session id, the
 * token counts and the names of called tools. Text on its way to the sink passes a filter that can
 * hold back its tail, so the line cutter and then the reader must be finished once the run is
 * over. The prompt is the whole history for a new session and just the last message for a resumed
 * one.
 */
#include "agents/claude_chat.h"

#include <fmt/format.h>

#include <filesystem>
#include <functional>

#include "agents/agent_process.h"
#include "agents/agent_run.h"
#include "agents/texts.h"
#include "chat/mcp_config.h"
#include "json/lookup.h"
#include "platform/private_dir.h"
#include "text/utf8.h"

namespace kelo::agents {
namespace {

using nlohmann::json;
using providers::LlmMessage;

constexpr std::size_t kToolInputPreview = 100;
constexpr std::size_t kToolResultPreview = 120;
constexpr std::size_t kToolResultFull = 1500;
constexpr std::size_t kStderrCut = 800;
// 16 MiB, which bounds what one line without a break can make the reader keep in memory.
constexpr std::size_t kMaxLine = 16u << 20;

// Reads one counter and gives 0 for whatever does not fit: usage that is no object, a missing key,
// a fraction, a negative number, or one above 4294967295. Since callers take a maximum, such a 0
// leaves the earlier count as it was.
std::uint32_t count_of(const json& usage, const char* key) {
    if (!usage.is_object()) return 0;
    auto it = usage.find(key);
    if (it == usage.end() || !it->is_number_integer()) return 0;
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        return v > UINT32_MAX ? 0 : static_cast<std::uint32_t>(v);
    }
    auto v = it->get<std::int64_t>();
    return v < 0 || v > UINT32_MAX ? 0 : static_cast<std::uint32_t>(v);
}

std::string string_or(const json& obj, const char* key, std::string fallback) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// A string is taken as it is, and an array gives the text of its parts joined by line feeds: parts
// with "a", no text, and "b" give "a", a line feed, "b". Other content, an array without text
// parts included, comes back as compact JSON.
std::string tool_result_text(const json& item) {
    auto it = item.find("content");
    if (it == item.end()) return "";
    if (it->is_string()) return it->get<std::string>();
    if (it->is_array()) {
        std::string joined;
        // Kept apart from joined.empty(), so an empty first text still counts as a part and gets
        // its separator.
        bool any = false;
        for (auto& el : *it) {
            if (!el.is_object()) continue;
            auto t = el.find("text");
            if (t == el.end() || !t->is_string()) continue;
            if (any) joined += "\n";
            joined += t->get<std::string>();
            any = true;
        }
        if (any) return joined;
    }
    return kelo::json::dump_compact(*it);
}

std::string stderr_suffix(std::string_view err) {
    auto t = trim(err);
    // Blank output gives an empty suffix, so the callers can append it to their message without a
    // test.
    if (t.empty()) return "";
    return fmt::format(" — stderr: {}", cut_with_dots(t, kStderrCut));
}

// Standard output cut into lines at "\n" (a "\r" before it dropped) for
// `on_line`; a last line without its break is still a line. A line longer
// than kMaxLine is skipped whole, and the reading goes on.
class OutputLines {
public:
    explicit OutputLines(std::function<void(std::string_view)> on_line) : on_line_(std::move(on_line)) {}

    void feed(std::string_view bytes) {
        // One call may bring several lines or a fragment of one: "ab" and then "c\nd" gives the
        // line "abc" and leaves "d" waiting in partial_.
        while (!bytes.empty()) {
            auto nl = bytes.find('\n');
            auto piece = bytes.substr(0, nl);
            // Once a line is too long the flag stays set up to its line feed; without it, the rest
            // of that line would be passed on as a line of its own.
            if (overlong_ || partial_.size() + piece.size() > kMaxLine) {
                partial_.clear();
                overlong_ = true;
            } else {
                partial_.append(piece);
            }
            if (nl == std::string_view::npos) return;
            bytes.remove_prefix(nl + 1);
            end_line();
        }
    }
    void finish() {
        // An overlong last line has left partial_ empty, so it is dropped here as well.
        if (!partial_.empty()) end_line();
    }

private:
    void end_line() {
        // The view points into partial_, which is cleared below, so on_line_ must not keep it
        // after it returns.
        std::string_view line = partial_;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!overlong_) on_line_(line);
        partial_.clear();
        overlong_ = false;
    }

    std::function<void(std::string_view)> on_line_;
    std::string partial_;
    bool overlong_ = false;
};

// The Read rule of the chat run: the folders where a turn's attachments are
// saved for the agent ("//" starts an absolute path in the rule syntax).
std::string read_rule() {
    std::error_code ec;
    auto tmp = std::filesystem::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    return fmt::format("Read(/{}/kelo-turn-*/**)", tmp.string());
}

}  // namespace

const model::CliProviderInfo& claude_code_info() {
    static const model::CliProviderInfo& info = *model::cli_provider_by_id("claude_code");
    return info;
}

Result<std::string> history_prompt(std::span<const LlmMessage> messages) {
    if (messages.empty()) return fail("No messages");
    if (messages.size() == 1) return providers::message_plain_text(messages.front().content);
    json history = json::array();
    // At least two messages are left here, so first() never gets a count below 1. The last message
    // stays out of the array because it gets its own heading, whatever its role.
    for (const auto& m : messages.first(messages.size() - 1)) {
        if (m.role != "user" && m.role != "assistant") continue;
        history.push_back({{"content", providers::message_plain_text(m.content)}, {"role", m.role}});
    }
    return fmt::format("Histórico da conversa (JSON):\n{}\n\nMensagem atual do usuário:\n{}",
                       kelo::json::dump_compact(history), providers::message_plain_text(messages.back().content));
}

void ClaudeStreamReader::emit(providers::StreamEvent event) const {
    if (sink_) (*sink_)(std::move(event));
}

std::string ClaudeStreamReader::filter(std::string_view text) const { return redacted(mcp_, text); }

void ClaudeStreamReader::emit_text(std::string_view delta) {
    // The held tail is filtered together with the new text, so a token that arrived in two pieces
    // is seen whole.
    held_ = filter(held_ + std::string(delta));
    std::size_t keep = 0;
    if (mcp_ && !mcp_->token.empty()) {
        const std::string& token = mcp_->token;
        // Looks for the longest end of held_ that is also a beginning of the token, longest first
        // so that no shorter match hides it. With the token "abcd" and "xxab" held, k = 3 fails
        // and k = 2 matches: "xx" goes out and "ab" waits. The limit is one less than the token's
        // length, as a whole token was already filtered above; the check for an empty token keeps
        // that subtraction from wrapping.
        for (std::size_t k = std::min(held_.size(), token.size() - 1); k > 0; --k)
            if (std::string_view(held_).substr(held_.size() - k) == std::string_view(token).substr(0, k)) {
                keep = k;
                break;
            }
    }
    std::string out = held_.substr(0, held_.size() - keep);
    held_.erase(0, held_.size() - keep);
    if (!out.empty()) emit(providers::ChunkEvent{std::move(out)});
}

void ClaudeStreamReader::finish() {
    if (held_.empty()) return;
    // The output has ended, so the tail can no longer grow into a token. The exchange empties
    // held_, and a second call sends nothing.
    emit(providers::ChunkEvent{std::exchange(held_, {})});
}

std::optional<providers::TokenUsage> ClaudeStreamReader::usage() const {
    // Two zeros mean that no usable count was seen, which is reported as no usage instead of as
    // zero tokens.
    if (max_in_ == 0 && max_out_ == 0) return std::nullopt;
    return providers::TokenUsage{max_in_, max_out_};
}

void ClaudeStreamReader::handle_line(std::string_view line) {
    if (is_blank(line)) return;
    json v = json::parse(line, nullptr, false);
    // A parse failure gives a discarded value instead of an exception; it is not an object, so
    // broken lines end here too.
    if (!v.is_object()) return;
    auto type = v.find("type");
    if (type == v.end() || !type->is_string()) return;
    const auto& t = type->get_ref<const std::string&>();
    // member returns a reference, so a missing key needs a null that outlives the call. The
    // handlers check the kind of value themselves and ignore this null.
    static const json kNull;
    auto member = [&](const char* key) -> const json& {
        auto it = v.find(key);
        return it == v.end() ? kNull : *it;
    };
    if (t == "system") {
        if (member("session_id").is_string()) session_id_ = member("session_id").get<std::string>();
    } else if (t == "assistant") {
        handle_assistant(member("message"));
    } else if (t == "user") {
        handle_user(member("message"));
    } else if (t == "result") {
        handle_result(member("result"));
    }
}

void ClaudeStreamReader::handle_assistant(const json& message) {
    if (!message.is_object()) return;
    if (auto u = message.find("usage"); u != message.end()) {
        // Each counter keeps its own highest value, not a sum: 10 in and 5 out followed by 12 in
        // and 3 out gives 12 and 5. The events sent to the sink therefore never go down.
        max_in_ = std::max(max_in_, count_of(*u, "input_tokens"));
        max_out_ = std::max(max_out_, count_of(*u, "output_tokens"));
        emit(providers::UsageEvent{max_in_, max_out_});
    }
    auto content = message.find("content");
    if (content == message.end() || !content->is_array()) return;
    for (const auto& item : *content) {
        if (!item.is_object() || !item.contains("type") || !item["type"].is_string()) continue;
        const auto& kind = item["type"].get_ref<const std::string&>();
        if (kind == "text") {
            auto text = item.find("text");
            if (text == item.end() || !text->is_string()) continue;
            emit_text(text->get_ref<const std::string&>());
            // answer_ keeps the unfiltered text, because handle_result measures the agent's final
            // text against its length; chat filters it before returning it.
            answer_ += text->get<std::string>();
        } else if (kind == "tool_use") {
            std::string name = string_or(item, "name", "?");
            std::string id = string_or(item, "id", "");
            auto input = item.find("input");
            std::string preview =
                input == item.end() ? "" : cut_with_dots(kelo::json::dump_compact(*input), kToolInputPreview);
            // A tool result names its call by id alone, so the name is remembered for handle_user.
            if (!id.empty()) tool_names_by_id_[id] = name;
            emit(providers::ToolCallEvent{name, filter(preview)});
        }
    }
}

void ClaudeStreamReader::handle_user(const json& message) {
    if (!message.is_object()) return;
    auto content = message.find("content");
    if (content == message.end() || !content->is_array()) return;
    for (const auto& item : *content) {
        if (!item.is_object() || string_or(item, "type", "") != "tool_result") continue;
        // An empty id is never stored, so a result without an id, or with an unknown one, finds
        // nothing and is still reported, with an empty name.
        auto known = tool_names_by_id_.find(string_or(item, "tool_use_id", ""));
        std::string name = known == tool_names_by_id_.end() ? "" : known->second;
        // Filtered before the cuts below, since a cut through the token would leave a part that
        // the filter could not recognise.
        std::string text = filter(tool_result_text(item));
        auto err = item.find("is_error");
        // A result counts as good unless is_error is the boolean true; a missing flag or one of
        // another type means success.
        bool ok = !(err != item.end() && err->is_boolean() && err->get<bool>());
        emit(providers::ToolResultEvent{name, cut_with_dots(text, kToolResultPreview),
                                        cut_with_dots(text, kToolResultFull), ok});
    }
}

void ClaudeStreamReader::handle_result(const json& result) {
    if (!result.is_string()) return;
    const auto& full = result.get_ref<const std::string&>();
    // Sends just what the streamed text lacked. With 4 bytes streamed and a result of 10, the last
    // 6 go out if byte 4 starts a character; with nothing streamed, the whole result does. A
    // result that is no longer than the answer changes nothing.
    if (full.size() <= answer_.size()) return;
    std::size_t n = text::utf8_prefix_length(full, answer_.size());
    emit_text(std::string_view(full).substr(n));
    // Set last, because the cut above needs the old length.
    answer_ = full;
}

std::vector<std::string> ClaudeCodeProvider::arguments(const std::optional<std::string>& mcp_config_path,
                                                       const std::optional<std::string>& resume_session_id,
                                                       const std::optional<std::string>& system) const {
    std::vector<std::string> args{"-p",
                                  "--output-format",
                                  "stream-json",
                                  "--verbose",
                                  "--allowedTools",
                                  fmt::format("mcp__kelo-api__*,{}", read_rule()),
                                  "--disallowedTools",
                                  std::string(kClaudeDisallowedBase)};
    // An empty model or session id is left out like a missing one, while an empty system prompt is
    // still passed.
    if (model_ && !model_->empty()) args.insert(args.end(), {"--model", *model_});
    if (mcp_config_path) args.insert(args.end(), {"--strict-mcp-config", "--mcp-config", *mcp_config_path});
    if (resume_session_id && !resume_session_id->empty()) args.insert(args.end(), {"--resume", *resume_session_id});
    if (system) args.insert(args.end(), {"--append-system-prompt", *system});
    return args;
}

Result<providers::ChatResult> ClaudeCodeProvider::chat(std::span<const LlmMessage> messages,
                                                       const std::optional<std::string>& system,
                                                       std::optional<std::span<const providers::ToolDef>>,
                                                       const providers::StreamCallback* on_event,
                                                       const std::optional<std::string>& resume_session_id,
                                                       const CancelPtr& cancel) const {
    auto filter = [this](std::string_view s) { return redacted(mcp_, s); };
    // An empty id counts as no session, here as in arguments; the two must agree, or a new session
    // would get the last message without its history.
    bool resuming = resume_session_id && !resume_session_id->empty();
    // A resumed session already holds the earlier messages, so the last one is enough.
    Result<std::string> prompt = resuming ? (messages.empty() ? Result<std::string>(fail("No messages"))
                                                              : providers::message_plain_text(messages.back().content))
                                          : history_prompt(messages);
    if (!prompt) return fail(prompt.error());

    const auto& info = claude_code_info();
    auto workdir = platform::fixed_private_dir("claude-code-session");
    if (!workdir) return fail(fmt::format("Falha ao preparar sessão do Claude Code: {}", workdir.error()));
    auto program = find_agent(info, cli_path_, kClaudeChatWording);
    if (!program) return fail(program.error());

    // The MCP configuration holds the session token: a 0600 file in a 0700
    // folder of this run, never an argument other users could read.
    std::optional<platform::PrivateDir> run_dir;
    std::optional<std::string> config_path;
    if (mcp_) {
        auto dir = platform::make_private_run_dir("kelo-claude-");
        if (!dir) return fail(fmt::format("Falha ao preparar sessão do Claude Code: {}", dir.error()));
        // Moved to the outer variable so that the folder object lives until chat returns, past the
        // run in which the agent reads the file.
        run_dir.emplace(std::move(*dir));
        auto path = run_dir->path() / "mcp.json";
        if (auto ok = platform::write_new_private_file(path, chat::claude_mcp_config_json(*mcp_)); !ok)
            return fail(fmt::format("Falha ao preparar sessão do Claude Code: {}", ok.error()));
        config_path = path.string();
    }

    // Each line's events go out while the agent still runs.
    ClaudeStreamReader reader(on_event, mcp_);
    OutputLines lines([&](std::string_view line) {
        if (text::is_valid_utf8(line)) reader.handle_line(line);  // others skipped; the reading goes on
    });
    // The program and the prompt are moved into the run and must not be used after this call.
    auto outcome = run_agent({.info = info,
                              .wording = kClaudeChatWording,
                              .spawn = {.program = std::move(*program),
                                        .args = arguments(config_path, resume_session_id, system),
                                        .cwd = *workdir,
                                        .silence_limit = silence_},
                              .input = std::move(*prompt),
                              .on_out = [&](std::string_view bytes) { lines.feed(bytes); }},
                             cancel);
    // Events may already have reached the sink by now; the error text is filtered because it
    // leaves this class as well.
    if (!outcome) return fail(filter(outcome.error()));
    // The order matters: an unfinished last line can still bring text, whose tail the reader may
    // hold back. The other way round, that tail would never be sent.
    lines.finish();
    reader.finish();
    std::string err_text = decode(outcome->err);

    std::string suffix = filter(stderr_suffix(err_text));
    // The exit code is tested before the answer, so a failed run is an error even when it has
    // streamed text.
    if (int code = outcome->status.exit_code(); code != 0)
        return fail(fmt::format("Claude Code exit {}{}", code, suffix));
    if (reader.answer().empty()) return fail(fmt::format("Claude Code retornou resposta vazia{}", suffix));
    providers::ChatResult result;
    // Filtered as one whole text, so it does not matter how the token was spread over the chunks.
    result.text = filter(reader.answer());
    result.stop_reason = "end_turn";
    // Set only when the agent named its session; the caller can pass it back as resume_session_id
    // on the next turn.
    if (!reader.session_id().empty()) result.session_id = reader.session_id();
    result.usage = reader.usage();
    return result;
}

}  // namespace kelo::agents
