/*
 * Turns the two JSON documents embedded in the executable into one AppContext and derives each
 * page's content-security policy from it. create_app_context parses both documents, copies the
 * settings, then parses the version text and builds the access list. A missing required key, a
 * wrong type or an unreadable version ends the process through build_fault, so callers never
 * receive a half-filled context. page_csp later reads that context without changing it.
 */
#include "framework/context.h"

#include <cstdio>
#include <cstdlib>

#include "assets/config_data.h"
#include "json/parse.h"

namespace kelo::fw {

std::optional<SemVer> parse_semver(std::string_view t) {
    if (!t.empty() && (t[0] == 'v' || t[0] == 'V')) t.remove_prefix(1);
    SemVer v;
    // Build metadata is cut before the dash search because it may hold dashes itself: "1.2.3+a-b"
    // must give 1.2.3 with no pre-release.
    auto plus = t.find('+');
    if (plus != std::string_view::npos) t = t.substr(0, plus);
    auto dash = t.find('-');
    if (dash != std::string_view::npos) {
        v.pre = std::string(t.substr(dash + 1));
        if (v.pre.empty()) return std::nullopt;
        t = t.substr(0, dash);
    }
    unsigned* parts[3] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        size_t end = i < 2 ? t.find('.') : t.size();
        if (end == std::string_view::npos) return std::nullopt;
        auto num = t.substr(0, end);
        if (num.empty() || num.size() > 9 || (num.size() > 1 && num[0] == '0')) return std::nullopt;
        unsigned n = 0;
        for (char c : num) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + static_cast<unsigned>(c - '0');
        }
        *parts[i] = n;
        t = i < 2 ? t.substr(end + 1) : std::string_view{};
    }
    return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
    auto core_a = std::tie(a.major, a.minor, a.patch), core_b = std::tie(b.major, b.minor, b.patch);
    if (core_a != core_b) return core_a < core_b ? -1 : 1;
    if (a.pre == b.pre) return 0;
    if (a.pre.empty()) return 1;  // a release outranks its pre-releases
    if (b.pre.empty()) return -1;
    return a.pre < b.pre ? -1 : 1;
}

[[noreturn]] static void build_fault(const char* what) {
    std::fprintf(stderr, "o contexto gerado falhou durante a criação: %s\n", what);
    std::fflush(stderr);
    std::exit(101);
}

std::shared_ptr<AppContext> create_app_context(assets::AssetStore store) {
    auto app_doc = kelo::json::parse(assets::app_config_json());
    auto caps_doc = kelo::json::parse(assets::capabilities_json());
    if (!app_doc || !caps_doc) build_fault("configuração embutida ilegível");
    const nlohmann::json& app = *app_doc;
    const nlohmann::json& caps = *caps_doc;
    auto ctx = std::shared_ptr<AppContext>(new AppContext{.assets = store});
    try {
        ctx->product_name = app.at("productName");
        ctx->version_text = app.at("version");
        ctx->identifier = app.at("identifier");
        ctx->description = app.at("description");
        ctx->package_name = app.at("packageName");
        // Only the first window is read. at() makes a key mandatory by throwing into the catch
        // below, while value() supplies a default for an absent one.
        auto& w = app.at("windows").at(0);
        ctx->window.label = w.at("label");
        ctx->window.url = w.at("url");
        ctx->window.title = w.at("title");
        ctx->window.width = w.at("width");
        ctx->window.height = w.at("height");
        ctx->window.min_width = w.value("minWidth", 0.0);
        ctx->window.min_height = w.value("minHeight", 0.0);
        ctx->window.drag_drop_enabled = w.value("dragDropEnabled", true);
        ctx->window.center = w.value("center", false);
        ctx->window.resizable = w.value("resizable", true);
        std::string csp;
        // Each policy entry is a pair of directive and sources: ["img-src", "'self'"] becomes
        // "img-src 'self'", and entries are joined with "; ".
        for (auto& d : app.at("security").at("csp")) {
            if (!csp.empty()) csp += "; ";
            csp += d.at(0).get<std::string>() + " " + d.at(1).get<std::string>();
        }
        ctx->csp = csp;
        auto& up = app.at("plugins").at("updater");
        for (auto& e : up.at("endpoints")) ctx->updater.endpoints.push_back(e);
        ctx->updater.pubkey = up.at("pubkey");
        ctx->updater.install_mode = up.at("linux").value("installMode", "passive");
    } catch (const std::exception& e) {
        build_fault(e.what());
    }
    auto v = parse_semver(ctx->version_text);
    if (!v) build_fault("versão inválida");
    ctx->version = *v;
    auto acl = AccessList::from_capability(caps);
    if (!acl) build_fault(acl.error().c_str());
    ctx->access = std::move(*acl);
    return ctx;
}

std::string page_csp(const AppContext& ctx, std::string_view path) {
    auto hashes = ctx.assets.csp_hashes(path);
    if (hashes.empty()) return ctx.csp;
    std::string extra;
    for (auto h : hashes) {
        extra += ' ';
        extra += h;
    }
    // Each hash carries its own leading space, so extra can go straight before the semicolon that
    // ends script-src: "script-src 'self'; img-src x" with hash h becomes "script-src 'self' h;
    // img-src x". When script-src is the last directive, the hashes go at the end of the text.
    std::string out = ctx.csp;
    auto at = out.find("script-src");
    if (at == std::string::npos) return out + "; script-src 'self'" + extra;
    auto end = out.find(';', at);
    out.insert(end == std::string::npos ? out.size() : end, extra);
    return out;
}

}  // namespace kelo::fw
