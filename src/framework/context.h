#pragma once
// The application context: everything start-up hands the host from the
// build: identity and version, the one window, the content-security policy,
// the updater settings, the access list and the embedded front end.
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "assets/assets_table.h"
#include "framework/grants.h"

namespace kelo::fw {

struct SemVer {
    unsigned major = 0, minor = 0, patch = 0;
    std::string pre;  // pre-release, empty when none
    auto operator<=>(const SemVer&) const = default;
};
// "1.2.3" or "v1.2.3-beta.1+build": build metadata is ignored.
std::optional<SemVer> parse_semver(std::string_view text);
// Order of two versions by semantic-versioning precedence (-1, 0, 1).
int compare_semver(const SemVer& a, const SemVer& b);

struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";
    std::string title;
    double width = 800, height = 600;
    double min_width = 0, min_height = 0;
    bool drag_drop_enabled = true;
    bool center = false;
    bool resizable = true;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;
    std::string install_mode;
};

struct AppContext {
    std::string product_name;
    std::string version_text;
    SemVer version;
    std::string identifier;
    std::string description;
    std::string package_name;
    WindowConfig window;
    std::string csp;  // the policy as configured, without script hashes
    UpdaterConfig updater;
    AccessList access;
    assets::AssetStore assets;
};

// Builds the context from the documents carried in the executable. The
// built-in values always parse; a failure is a fault of the build and aborts.
std::shared_ptr<AppContext> create_app_context(assets::AssetStore store);

// The policy sent with a page: the configured one, with the script-hash
// sources of that page added to script-src.
std::string page_csp(const AppContext& ctx, std::string_view path);

}  // namespace kelo::fw
