/*
 * Runs a chat turn as a loop between the model and the back end. The prompt and tools are fetched
 * once; each round then sends the whole message list, and while the answer asks for tools, that
 * answer and the tools' results are appended for the next round. The tool counter and token totals
 * run across the rounds. Beside this, ChatTurns holds the cancel tokens of the running turns under
 * one mutex, so that closing can cancel them and wait until the set is empty.
 */
#include "chat/turn.h"

#include <fmt/format.h>

#include "api/rest_client.h"
#include "chat/formatting_protocol.h"
#include "chat/mcp_config.h"
#include "chat/previews.h"
#include "core/log.h"
#include "framework/app.h"
#include "json/json.h"
#include "json/lookup.h"
#include "model/cli_providers.h"
#include "providers/factory.h"
#include "text/redact.h"

namespace kelo::chat {

namespace {

using providers::ChatResult;
using providers::LlmMessage;
using providers::Parts;

constexpr std::size_t kLoggedFailureBytes = 1000;

// GET path?query, the pairs with an empty value left out.
api::RestResult<nlohmann::json> get_body(const api::RestClient& client, std::string_view path,
                                         api::NameValuePairs pairs) {
    // pairs is this function's own copy, so erasing leaves the caller's list alone. With an empty
    // domain, /app/prepare is sent only the message.
    std::erase_if(pairs, [](const auto& p) { return p.second.empty(); });
    return client.get_json_with_query(path, pairs);
}

// A back-end answer read as record T; the failure quotes the answer's start.
template <class T>
api::RestResult<T> read_body(const nlohmann::json& body) {
    auto rec = json::from_value<T>(body);
    if (!rec) return std::unexpected(api::unreadable_record(body, std::move(rec.error())));
    return std::move(*rec);
}

// A failed request and an answer that does not fit T come back as the same error type, so callers
// check once.
template <class T>
api::RestResult<T> get_record(const api::RestClient& client, std::string_view path, api::NameValuePairs pairs) {
    auto body = get_body(client, path, std::move(pairs));
    if (!body) return std::unexpected(std::move(body.error()));
    return read_body<T>(*body);
}

struct Prepared {
    PrepareResponse response;
    ToolTitles titles;
};

// The back end's preparation of the turn, with the titles of its tools.
api::RestResult<Prepared> prepare(const api::RestClient& client, const ChatTurnArgs& args) {
    auto body = get_body(client, "/app/prepare", {{"domain", args.domain}, {"message", args.user_message}});
    if (!body) return std::unexpected(std::move(body.error()));
    auto response = read_body<PrepareResponse>(*body);
    if (!response) return std::unexpected(std::move(response.error()));
    // value() throws on anything but an object, hence the check. The null used instead gives an
    // empty ToolTitles.
    ToolTitles titles(body->is_object() ? body->value("tools", nlohmann::json()) : nlohmann::json());
    return Prepared{std::move(*response), std::move(titles)};
}

std::optional<providers::McpEndpoint> endpoint_for(const providers::ProviderConfig& config,
                                                   const api::RestClient& client) {
    // Only a command-line provider that uses MCP gets an endpoint; for the others the factory is
    // handed std::nullopt.
    auto info = model::cli_provider_by_id(config.type);
    if (!info || !info->uses_mcp) return std::nullopt;
    return mcp_endpoint_for_session(client);
}

// On success only preview and full are shortened for the page; content keeps the whole result. A
// list of 200 entries previews as "Array com 200 itens" while the model reads all 200.
struct ToolOutcome {
    std::string content;  // what the model gets back
    std::string preview;
    std::string full;
    bool ok = false;
};

// Has no failure of its own: a failed request or a refusal becomes an outcome with ok false, so
// the turn goes on and the model can react. The input travels as JSON text in the query; an empty
// object is still the text {} and so is not dropped by get_body.
ToolOutcome run_tool(const api::RestClient& client, const providers::ToolUse& call) {
    auto answer = get_record<ExecuteToolResponse>(
        client, "/app/execute-tool",
        {{"tool_name", call.name}, {"tool_args", kelo::json::dump_compact(call.input)}, {"tool_call_id", call.id}});
    if (!answer) {
        // The failure's text is what the model reads and the page shows.
        auto text = fmt::format("Erro ao executar {}: {}", call.name, api::rest_error_text(answer.error()));
        return {text, text, text, false};
    }
    // A refusal without an error text reads "Erro: Sem permissao" to the model and "Sem permissao"
    // on the page.
    if (answer->status != "ok") {
        std::string error = answer->error.value_or("Sem permissao");
        return {fmt::format("Erro: {}", error), error, error, false};
    }
    return {kelo::json::dump_compact(answer->result), tool_result_summary(answer->result),
            tool_result_full_text(answer->result), true};
}

// The text comes before the calls and is left out when empty. run_chat_turn calls this only when
// there are tool calls, so the message has at least one part.
LlmMessage assistant_message(const ChatResult& answer) {
    Parts parts;
    if (!answer.text.empty()) parts.push_back(providers::TextPart{answer.text});
    for (const auto& call : answer.tool_calls) parts.push_back(call);
    return {"assistant", std::move(parts)};
}

}  // namespace

// Taking the token out here covers every way a turn can end, early returns included. The ChatTurns
// must outlive its Running objects.
ChatTurns::Running::~Running() { turns_->end(token_); }

ChatTurns::Running ChatTurns::begin() {
    auto token = CancelToken::make();
    std::lock_guard lk(mu_);
    // closed_ is read under the lock close() sets it under, so a turn is either in running_ when
    // close() cancels, or starts out cancelled; none slips between.
    if (closed_) token->cancel();
    running_.insert(token);
    // Built in place in the caller: Running can be neither copied nor moved, so its destructor
    // calls end() once for each token.
    return {*this, std::move(token)};
}

void ChatTurns::end(const CancelPtr& token) {
    std::lock_guard lk(mu_);
    running_.erase(token);
    // Notified with mu_ still held: close() cannot return, and its caller cannot destroy ended_,
    // before this call is through.
    ended_.notify_all();
}

bool ChatTurns::close(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    closed_ = true;
    for (const auto& token : running_) token->cancel();
    // The wait releases mu_, which end() needs to remove its token. With nothing running it
    // returns true at once, whatever the limit.
    return ended_.wait_for(lk, limit, [&] { return running_.empty(); });
}

std::string fallback_prompt(std::string_view domain) {
    return fmt::format("Voce e o assistente Kelo AI. Dominio ativo: {}. Responda de forma concisa e util.", domain);
}

Result<ChatReply> run_chat_turn(const ChatTurnArgs& args, const ChatTurnDeps& deps) {
    const auto& client = deps.client;
    auto endpoint = endpoint_for(args.provider_config, client);
    auto made = deps.make_provider ? deps.make_provider(args.provider_config, endpoint)
                                   : providers::create_provider(args.provider_config, endpoint);
    if (!made) return fail(made.error());
    const providers::LlmProvider& provider = **made;

    std::string prompt;
    std::vector<providers::ToolDef> tools;
    ToolTitles titles;
    if (auto prepared = prepare(client, args)) {
        prompt = std::move(prepared->response.system_prompt);
        tools = std::move(prepared->response.tools);
        titles = std::move(prepared->titles);
    } else {
        // Redacted and cut once, before both uses: the log line and the event to the page carry
        // the same text.
        std::string failure = text::redact_body(api::rest_error_text(prepared.error()), kLoggedFailureBytes);
        logf("[/app/prepare] FAIL: {} — usando fallback generico SEM tools", failure);
        if (args.request_id) emit_no_tools(deps.app, {*args.request_id, std::move(failure)});
        prompt = fallback_prompt(args.domain);
    }
    // The formatting rules follow the fallback prompt too, not just the back end's.
    const std::optional<std::string> system = fmt::format("{}\n\n---\n\n{}", prompt, formatting_protocol());

    // Declared outside the loop so that it lives through every provider call of the turn.
    TurnFiles files;
    std::vector<LlmMessage> messages;
    // Entries with another role, such as "system", are dropped; the new user message always comes
    // last.
    for (const auto& h : args.history)
        if (h.role == "user" || h.role == "assistant") messages.push_back({h.role, h.content});
    messages.push_back(build_user_turn(args.user_message, args.attachments, args.provider_config.type, files));

    std::optional<std::span<const providers::ToolDef>> offered;
    // A span owns nothing: tools must stay unchanged while the loop runs. Without tools the
    // provider gets std::nullopt, not an empty list.
    if (provider.supports_tools() && !tools.empty()) offered = std::span<const providers::ToolDef>(tools);
    const bool streaming = provider.supports_streaming() && args.request_id.has_value();
    const std::string request_id = args.request_id.value_or("");
    std::optional<std::string> resume;
    // Read once, so every round of this turn is given the session stored before the turn began.
    if (args.conversation_id) resume = deps.sessions.get(*args.conversation_id);

    std::uint64_t tool_count = 0;
    ChatUsage totals;
    std::optional<std::string> last_session;
    ChatResult answer;
    for (;;) {
        std::optional<StreamEmitter> emitter;
        providers::StreamCallback callback;
        if (streaming) {
            // Each round has a new emitter, started at the current tool_count so that it knows how
            // many calls came before.
            emitter.emplace(deps.app, request_id, tool_count, &titles);
            callback = emitter->callback();
        }
        auto got = provider.chat(messages, system, offered, streaming ? &callback : nullptr, resume, deps.cancel);
        if (!got) return fail(got.error());
        answer = std::move(*got);
        // An answer without a session id leaves the last one known in place.
        if (answer.session_id) last_session = answer.session_id;
        if (answer.usage) {
            totals.input_tokens += answer.usage->input_tokens;
            totals.output_tokens += answer.usage->output_tokens;
            // The event carries running totals: rounds of 100 and 150 input tokens report 100,
            // then 250.
            if (!streaming && args.request_id)
                emit_usage(deps.app, {request_id, totals.input_tokens, totals.output_tokens});
        }
        // The limit is tested between rounds, not between calls. With 19 calls made and an answer
        // asking for 5, all 5 run and the count reaches 24; the next answer then ends the turn
        // even if it asks for more.
        if (answer.tool_calls.empty() || tool_count >= kToolCallLimit) break;

        // The request must stand before its results in the list, since the results refer to its
        // calls by id.
        messages.push_back(assistant_message(answer));
        Parts results;
        for (const auto& call : answer.tool_calls) {
            // Numbers start at 1 and continue over the rounds; the call and its result share one
            // number, which lets the page pair them.
            std::uint64_t index = ++tool_count;
            if (streaming)
                emit_tool_call(deps.app, {request_id, call.name, index, json_preview(call.input),
                                          std::string(titles.of(call.name))});
            ToolOutcome out = run_tool(client, call);
            if (streaming) emit_tool_result(deps.app, {request_id, call.name, index, out.ok, out.preview, out.full});
            // Each call gets exactly one result under its own id, a failed one as well.
            results.push_back(providers::ToolResultPart{call.id, std::move(out.content)});
        }
        messages.push_back({"user", std::move(results)});
    }

    // Must come before the reply is built, which moves answer.text away.
    if (streaming) emit_chunk(deps.app, kDoneEvent, {request_id, answer.text});
    if (args.conversation_id && last_session) deps.sessions.set(*args.conversation_id, *last_session);
    ChatReply reply{std::move(answer.text), tool_count, std::nullopt};
    // usage stays empty when no tokens were counted, rather than reporting zeros.
    if (totals.input_tokens || totals.output_tokens) reply.usage = totals;
    return reply;
}

}  // namespace kelo::chat
