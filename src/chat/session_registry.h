#pragma once
// Agent session ids by conversation id, for the life of the process: a
// chat turn of a conversation resumes the session the previous turn of that
// conversation reported. Never written to disk; no entry is ever removed.
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace kelo::chat {

class ClaudeSessionRegistry {
public:
    std::optional<std::string> get(const std::string& conversation_id) const {
        std::shared_lock lk(mu_);
        auto it = sessions_.find(conversation_id);
        if (it == sessions_.end()) return std::nullopt;
        return it->second;
    }
    void set(const std::string& conversation_id, std::string session_id) {
        std::unique_lock lk(mu_);
        sessions_[conversation_id] = std::move(session_id);
    }

private:
    mutable std::shared_mutex mu_;
    std::map<std::string, std::string> sessions_;
};

}  // namespace kelo::chat
