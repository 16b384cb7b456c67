#pragma once
// The built-in, read-only catalogue of the AI command-line agents the
// application can hand a chat turn or a mail-AI request to. The install
// commands are texts to show the user; the program never runs them.
#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "model/attachment_form.h"

namespace kelo::model {

struct CliModel {
    std::string_view id;
    std::string_view label;
};

struct CliProviderInfo {
    std::string_view id;  // the front end's provider type; unique
    std::string_view name;
    std::string_view label;
    std::string_view description;
    std::string_view binary;  // executable base name, without extension
    std::string_view install_unix;
    std::string_view install_windows;
    std::string_view bindir_unix;     // POSIX shell expression
    std::string_view bindir_windows;  // PowerShell expression
    std::string_view docs_url;
    std::string_view note_key;  // a key of the front end's texts
    std::span<const CliModel> models;
    // Fixed arguments of a run without tools, and the flag before the prompt.
    std::optional<std::span<const std::string_view>> args_no_tools;
    std::optional<std::string_view> prompt_flag_no_tools;
    // Fixed arguments of a chat run with the back end's MCP tools.
    std::optional<std::span<const std::string_view>> args_with_mcp;
    std::optional<std::string_view> prompt_flag_with_mcp;
    bool uses_mcp = false;  // gets the back end's tools; needs a company session
    AttachmentForm attachments = AttachmentForm::Plain;

    // The install command and folder for the system this build runs on.
    constexpr std::string_view install_command() const {
#ifdef _WIN32
        return install_windows;
#else
        return install_unix;
#endif
    }
    constexpr std::string_view install_folder() const {
#ifdef _WIN32
        return bindir_windows;
#else
        return bindir_unix;
#endif
    }
};

// The shell that install_command() is written for.
#ifdef _WIN32
inline constexpr std::string_view kInstallShell = "PowerShell";
#else
inline constexpr std::string_view kInstallShell = "bash";
#endif

// An argument that a run replaces by the path of the agent's answer file.
inline constexpr std::string_view kOutPlaceholder = "{out}";

// The five agents, in the order "claude_code", "codex", "copilot", "gemini",
// "antigravity".
extern const std::array<CliProviderInfo, 5> CLI_PROVIDERS;

// The record whose id equals `id` byte for byte, or null.
const CliProviderInfo* cli_provider_by_id(std::string_view id);

}  // namespace kelo::model
