#include "mail_ai/answers.h"

#include <nlohmann/json.hpp>

#include <optional>

#include "agents/texts.h"
#include "json/parse.h"
#include "text/ascii.h"
#include "text/unicode_space.h"
#include "text/utf8.h"

namespace kelo::mail_ai {
namespace {

using nlohmann::json;

constexpr std::string_view kFence = "```";
// Bytes scanned over all candidates, as a multiple of the capped answer.
constexpr std::size_t kScanBudgetFactor = 8;

std::string_view without_trailing_space(std::string_view s) {
    std::string_view t = text::trim_unicode_space(s);
    return t.empty() ? std::string_view() : s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}

std::string_view without_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// The end (one past the "}") of the balanced text from the "{" at `start`,
// or npos when the text ends first; `scanned` counts the bytes looked at.
std::size_t balanced_end(std::string_view s, std::size_t start, std::size_t& scanned) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = start; i < s.size(); ++i) {
        ++scanned;
        char c = s[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

std::optional<json> first_object(std::string_view answer) {
    const std::size_t budget = kScanBudgetFactor * (answer.size() + 1);
    std::size_t scanned = 0;
    for (std::size_t at = answer.find('{'); at != std::string_view::npos && scanned < budget;
         at = answer.find('{', at + 1)) {
        std::size_t end = balanced_end(answer, at, scanned);
        if (end == std::string_view::npos) continue;
        scanned += end - at;  // the parse reads the candidate once more
        auto value = kelo::json::parse(answer.substr(at, end - at));
        if (value && value->is_object()) return std::move(*value);
    }
    return std::nullopt;
}

std::optional<std::string> text_at(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return std::string(text::trim_unicode_space(it->get_ref<const std::string&>()));
}

const model::BoardOption* board_with_id(const std::vector<model::BoardOption>& boards, std::string_view id) {
    for (const auto& b : boards)
        if (b.id == id) return &b;
    return nullptr;
}

std::optional<std::string> chosen_board(const json& obj, const model::CardSuggestRequest& r) {
    if (r.kanban_id) return r.kanban_id;
    auto named = text_at(obj, "kanban_id");
    if (!named || named->empty()) return std::nullopt;
    for (const auto& b : r.boards)
        if (b.id == *named || text::iequals_ascii(b.name, *named)) return b.id;
    return std::nullopt;
}

std::optional<std::string> chosen_class(const json& obj, const model::BoardOption& board) {
    auto named = text_at(obj, "class");
    if (!named || named->empty()) return std::nullopt;
    for (const auto& c : board.classes)
        if (c.value == *named) return c.value;
    for (const auto& c : board.classes)
        if (text::iequals_ascii(c.value, *named) || text::iequals_ascii(text::trim_unicode_space(c.label), *named))
            return c.value;
    return std::nullopt;
}

std::optional<std::string> chosen_task_type(const json& obj, const model::BoardOption& board) {
    auto named = text_at(obj, "task_type");
    if (!named || named->empty()) return std::nullopt;
    for (const auto& t : board.task_types)
        if (t == *named) return t;
    for (const auto& t : board.task_types)
        if (text::iequals_ascii(t, *named)) return t;
    return std::nullopt;
}

}  // namespace

std::string clean_draft_reply(std::string_view answer) {
    std::string_view body = text::trim_unicode_space(answer);
    if (body.starts_with(kFence)) {
        std::size_t nl = body.find('\n');
        body = nl == std::string_view::npos ? std::string_view() : without_trailing_space(body.substr(nl + 1));
        if (body.ends_with(kFence)) body.remove_suffix(kFence.size());
    }
    body = text::trim_unicode_space(body);
    std::size_t nl = body.find('\n');
    std::string first = text::to_lower_ascii(text::trim_unicode_space(without_cr(body.substr(0, nl))));
    if (!first.starts_with("assunto:") && !first.starts_with("subject:") && !first.starts_with("asunto:"))
        return std::string(body);
    std::string rest;
    if (nl != std::string_view::npos)
        for (auto line : agents::split_lines(body.substr(nl + 1))) rest.append(line).push_back('\n');
    return std::string(text::trim_unicode_space(rest));
}

Result<model::CardSuggestion> parse_card_suggestion(std::string_view answer, const model::CardSuggestRequest& r) {
    answer = answer.substr(0, text::utf8_prefix_length(answer, kSuggestionAnswerCap));
    auto obj = first_object(answer);
    if (!obj) return fail("A IA não devolveu uma sugestão válida. Tente de novo.");
    model::CardSuggestion out;
    out.kanban_id = chosen_board(*obj, r);
    if (const auto* board = out.kanban_id ? board_with_id(r.boards, *out.kanban_id) : nullptr) {
        out.card_class = chosen_class(*obj, *board);
        out.task_type = chosen_task_type(*obj, *board);
    }
    auto title = text_at(*obj, "title");
    out.title = card_title_text(title && !title->empty() ? std::string_view(*title) : r.source.subject);
    out.acceptance_criteria = text_at(*obj, "acceptance_criteria").value_or("");
    return out;
}

std::string card_title_text(std::string_view text) {
    std::string joined = text::collapse_unicode_space(text);
    std::string_view head = agents::first_chars(joined, kCardTitleChars);
    if (head.size() == joined.size()) return joined;
    return std::string(text::trim_unicode_space(head));
}

}  // namespace kelo::mail_ai
