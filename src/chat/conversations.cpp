/*
 * Carries out the conversation commands on the settings store of the user signed in at the moment
 * of the call. Reading commands load the whole list and pick from that copy. Changing commands
 * hand a small edit to change_list, which decodes the list, runs the edit and encodes the result
 * again. The bool an edit returns decides whether anything is written. No list is kept between
 * calls, so a change of user takes effect at the next command.
 */
#include "chat/conversations.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "framework/app.h"
#include "platform/settings_store.h"
#include "session/store.h"
#include "text/unicode_space.h"

namespace kelo::chat {

namespace {

using Json = nlohmann::json;
using List = std::vector<Conversation>;

constexpr const char* kAllKey = "all";

bool plain_id_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '@' || c == '-';
}

// The id as it goes into a file name: unchanged when plain; otherwise every
// byte outside the plain set (and every '.' when the id holds "..") as %XX.
std::string file_name_part(std::string_view id) {
    // Dots are encoded only when two stand together: "a.b" stays as it is, while "a..b/c" becomes
    // "a%2E%2Eb%2Fc". Since '%' is outside the plain set and is itself encoded as %25, two
    // different ids cannot end up with the same text.
    bool dots = id.find("..") != std::string_view::npos;
    bool plain = !dots && std::all_of(id.begin(), id.end(), [](char c) { return plain_id_char(c); });
    if (plain) return std::string(id);
    std::string out;
    for (char ch : id) {
        // Where char is signed, a byte above 7F would be negative and would not print as two hex
        // digits. With the cast, the UTF-8 bytes of "é" come out as %C3%A9.
        auto c = static_cast<unsigned char>(ch);
        if (plain_id_char(c) && !(dots && c == '.'))
            out += ch;
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// Milliseconds since 1970; none before it.
std::optional<std::int64_t> now_ms() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    // A system clock set before 1970 gives a negative count. Each caller chooses its own fallback:
    // saving stores 0, renaming keeps the old time.
    if (ms < 0) return std::nullopt;
    return static_cast<std::int64_t>(ms);
}

// The conversations store of the user signed in now.
Result<std::shared_ptr<platform::SettingsStore>> open_store(fw::App& app) {
    auto store = app.stores().load(conversations_file_name(session::current_user_id(app)));
    if (!store) return fail(store.error());
    return store;
}

// The records of a stored "all" in file order; none when it is absent or
// not an array.
Result<List> read_list(const Json* all) {
    List list;
    if (!all || !all->is_array()) return list;
    for (const auto& v : *all) {
        auto c = read_stored_conversation(v);
        // One record that cannot be decoded fails the whole list. Skipping it instead would make
        // the next write of the list erase it from the file.
        if (!c) return fail(c.error());
        list.push_back(std::move(*c));
    }
    return list;
}

Result<List> load_list(fw::App& app) {
    auto store = open_store(app);
    if (!store) return fail(store.error());
    auto all = (*store)->get(kAllKey);
    // The pointer refers to the local `all`, which lives until read_list has copied the records
    // out.
    return read_list(all ? &*all : nullptr);
}

// Re-reads the file under its lock (another running instance may have
// written it), lets `change` edit the list, and writes it when `change`
// says so: only the records `change` touches differ from what the file
// held. A file whose "all" is not a list is never written.
template <class F>
Result<void> change_list(fw::App& app, F&& change) {
    auto store = open_store(app);
    if (!store) return fail(store.error());
    // The callback can only answer with a bool, so its reason for refusing travels out through
    // this variable. It is checked before `saved`, because a callback that returns false need not
    // be an error to the store.
    Result<void> readable;
    auto saved = (*store)->update_if([&](Json& doc) {
        auto all = doc.find(kAllKey);
        if (all != doc.end() && !all->is_array()) {
            readable = fail(fmt::format(
                "As conversas não foram salvas: o arquivo {} não tem uma lista em \"all\" e foi mantido como está.",
                (*store)->name()));
            return false;
        }
        auto list = read_list(all == doc.end() ? nullptr : &*all);
        if (!list) {
            readable = fail(list.error());
            return false;
        }
        if (!change(*list)) return false;
        auto stored = Json::array();
        for (const auto& c : *list) stored.push_back(conversation_to_stored(c));
        // Replaces this one key and leaves any other key of the document as it was.
        doc[kAllKey] = std::move(stored);
        return true;
    });
    if (!readable) return fail(readable.error());
    if (!saved) return fail(saved.error());
    return {};
}

// The first match wins. The pointer goes into the list's own storage, so it must not be used after
// a record is added or erased.
Conversation* find(List& list, const std::string& id) {
    auto it = std::find_if(list.begin(), list.end(), [&](const Conversation& c) { return c.id == id; });
    return it == list.end() ? nullptr : &*it;
}

}  // namespace

std::string conversations_file_name(const std::optional<std::string>& user_id) {
    if (!user_id || text::trim_unicode_space(*user_id).empty()) return "conversations.json";
    // The blank test trims but the name does not: an id " ana" gives "conversations-%20ana.json".
    return fmt::format("conversations-{}.json", file_name_part(*user_id));
}

Result<std::vector<model::ConversationSummary>> list_conversations(fw::App& app, bool archived) {
    auto list = load_list(app);
    if (!list) return fail(list.error());
    std::vector<ConversationSummary> out;
    for (const auto& c : *list)
        if (!c.is_trash && c.is_archived == archived) out.push_back(conversation_summary(c));
    // Stable, so conversations with the same updated_at keep their order in the file.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
    return out;
}

Result<std::optional<Conversation>> get_conversation(fw::App& app, const std::string& id) {
    auto list = load_list(app);
    if (!list) return fail(list.error());
    Conversation* c = find(*list, id);
    if (!c) return std::optional<Conversation>();
    // Moving out of the list is harmless to the store, as the list is a decoded copy that ends
    // with this call.
    return std::optional<Conversation>(std::move(*c));
}

Result<void> save_conversation(fw::App& app, Conversation conversation) {
    return change_list(app, [&](List& list) {
        std::int64_t now = now_ms().value_or(0);
        conversation.updated_at = now;
        if (Conversation* old = find(list, conversation.id)) {
            // The stored creation time replaces whatever the caller sent, and must be read before
            // the old record is overwritten. Saving an existing id keeps its place in the list; a
            // new id goes to the end.
            conversation.created_at = old->created_at;
            *old = std::move(conversation);
        } else {
            conversation.created_at = now;
            list.push_back(std::move(conversation));
        }
        return true;
    });
}

Result<void> set_conversation_archived(fw::App& app, const std::string& id, bool archived) {
    return change_list(app, [&](List& list) {
        // updated_at is left alone, so archiving does not move the conversation in a list sorted
        // by last change.
        if (Conversation* c = find(list, id)) c->is_archived = archived;
        return true;
    });
}

Result<void> delete_conversation(fw::App& app, const std::string& id) {
    return change_list(app, [&](List& list) {
        std::erase_if(list, [&](const Conversation& c) { return c.id == id; });
        return true;
    });
}

Result<void> set_conversation_session_id(fw::App& app, const std::string& id, std::string chat_session_id) {
    return change_list(app, [&](List& list) {
        Conversation* c = find(list, id);
        // An unknown id is not an error here: returning false skips the write and the command
        // still succeeds.
        if (!c) return false;
        c->chat_session_id = std::move(chat_session_id);
        return true;
    });
}

Result<void> set_conversation_name(fw::App& app, const std::string& id, const std::optional<std::string>& name) {
    return change_list(app, [&](List& list) {
        Conversation* c = find(list, id);
        if (!c) return false;
        std::string_view trimmed = name ? text::trim_unicode_space(*name) : std::string_view{};
        // A name that is absent or blank clears the stored one; otherwise the trimmed text is
        // copied, so "  Vendas " is stored as "Vendas".
        c->name = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
        if (auto now = now_ms()) c->updated_at = *now;
        return true;
    });
}

}  // namespace kelo::chat
