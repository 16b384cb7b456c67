#include "chat/conversations.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "framework/app.h"
#include "model/unicode_space.h"
#include "platform/settings_store.h"
#include "session/store.h"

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
    bool dots = id.find("..") != std::string_view::npos;
    bool plain = !dots && std::all_of(id.begin(), id.end(), [](char c) { return plain_id_char(c); });
    if (plain) return std::string(id);
    std::string out;
    for (char ch : id) {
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
    if (ms < 0) return std::nullopt;
    return static_cast<std::int64_t>(ms);
}

std::mutex& file_mutex(const std::string& key) {
    static std::mutex mu;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::lock_guard lk(mu);
    auto& p = locks[key];
    if (!p) p = std::make_unique<std::mutex>();
    return *p;
}

// One command's hold on the conversations file.
class OpenFile {
public:
    static Result<std::unique_ptr<OpenFile>> open(fw::App& app) {
        std::string name = conversations_file_name(session::current_user_id(app));
        auto store = app.stores().load(name);
        if (!store) return fail(store.error());
        return std::unique_ptr<OpenFile>(new OpenFile(std::move(*store)));
    }

    // The records in file order; "all" absent or not an array reads as none.
    Result<List> load() {
        List list;
        auto all = store_->get(kAllKey);
        all_is_foreign_ = all && !all->is_array();
        if (!all || !all->is_array()) return list;
        for (const auto& v : *all) {
            auto c = read_stored_conversation(v);
            if (!c) return fail(c.error());
            list.push_back(std::move(*c));
        }
        return list;
    }

    Result<void> save(const List& list) {
        if (all_is_foreign_)
            return fail(fmt::format(
                "As conversas não foram salvas: o arquivo {} não tem uma lista em \"all\" e foi mantido como está.",
                store_->name()));
        auto all = Json::array();
        for (const auto& c : list) all.push_back(conversation_to_stored(c));
        store_->set(kAllKey, std::move(all));
        return store_->save();
    }

private:
    explicit OpenFile(std::shared_ptr<platform::SettingsStore> store)
        : store_(std::move(store)), lock_(file_mutex(store_->path().string())) {}

    std::shared_ptr<platform::SettingsStore> store_;
    std::unique_lock<std::mutex> lock_;
    bool all_is_foreign_ = false;
};

// Loads the list, lets `change` edit it, and saves it when `change` says so.
template <class F>
Result<nlohmann::ordered_json> change_list(fw::App& app, F&& change) {
    auto file = OpenFile::open(app);
    if (!file) return fail(file.error());
    auto list = (*file)->load();
    if (!list) return fail(list.error());
    if (bool write = change(*list); write)
        if (auto saved = (*file)->save(*list); !saved) return fail(saved.error());
    return nullptr;
}

Conversation* find(List& list, const std::string& id) {
    auto it = std::find_if(list.begin(), list.end(), [&](const Conversation& c) { return c.id == id; });
    return it == list.end() ? nullptr : &*it;
}

}  // namespace

std::string conversations_file_name(const std::optional<std::string>& user_id) {
    if (!user_id || model::trim_unicode_space(*user_id).empty()) return "conversations.json";
    return fmt::format("conversations-{}.json", file_name_part(*user_id));
}

Result<nlohmann::ordered_json> list_conversations(fw::App& app, bool archived) {
    auto file = OpenFile::open(app);
    if (!file) return fail(file.error());
    auto list = (*file)->load();
    if (!list) return fail(list.error());
    std::vector<ConversationSummary> out;
    for (const auto& c : *list)
        if (!c.is_trash && c.is_archived == archived) out.push_back(conversation_summary(c));
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
    return model::write_conversation_summary(out);
}

Result<nlohmann::ordered_json> get_conversation(fw::App& app, const std::string& id) {
    auto file = OpenFile::open(app);
    if (!file) return fail(file.error());
    auto list = (*file)->load();
    if (!list) return fail(list.error());
    const Conversation* c = find(*list, id);
    return conversation_to_json(c ? std::optional(*c) : std::nullopt);
}

Result<nlohmann::ordered_json> save_conversation(fw::App& app, Conversation conversation) {
    return change_list(app, [&](List& list) {
        std::int64_t now = now_ms().value_or(0);
        conversation.updated_at = now;
        if (Conversation* old = find(list, conversation.id)) {
            conversation.created_at = old->created_at;
            *old = std::move(conversation);
        } else {
            conversation.created_at = now;
            list.push_back(std::move(conversation));
        }
        return true;
    });
}

Result<nlohmann::ordered_json> set_conversation_archived(fw::App& app, const std::string& id, bool archived) {
    return change_list(app, [&](List& list) {
        if (Conversation* c = find(list, id)) c->is_archived = archived;
        return true;
    });
}

Result<nlohmann::ordered_json> delete_conversation(fw::App& app, const std::string& id) {
    return change_list(app, [&](List& list) {
        std::erase_if(list, [&](const Conversation& c) { return c.id == id; });
        return true;
    });
}

Result<nlohmann::ordered_json> set_conversation_session_id(fw::App& app, const std::string& id,
                                                           std::string chat_session_id) {
    return change_list(app, [&](List& list) {
        Conversation* c = find(list, id);
        if (!c) return false;
        c->chat_session_id = std::move(chat_session_id);
        return true;
    });
}

Result<nlohmann::ordered_json> set_conversation_name(fw::App& app, const std::string& id,
                                                     const std::optional<std::string>& name) {
    return change_list(app, [&](List& list) {
        Conversation* c = find(list, id);
        if (!c) return false;
        std::string_view trimmed = name ? model::trim_unicode_space(*name) : std::string_view{};
        c->name = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
        if (auto now = now_ms()) c->updated_at = *now;
        return true;
    });
}

}  // namespace kelo::chat
