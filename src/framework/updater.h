#pragma once
// The application's updates: the release manifest at the configured endpoint,
// and the download, verification and installation of a newer release.
//
// The manifest ({"version", "notes", "pub_date", "platforms": {"linux-x86_64":
// {"url", "signature"}}}) is fetched over https and is not signed itself. The
// package is the application's executable, signed with minisign by the
// configured key; its trusted comment must carry "version:X.Y.Z" equal to the
// manifest's version, so that an old signed package cannot be offered as a
// new one.
//
// Installing writes the download to a new file beside the target, verifies
// it, makes it executable and renames it over the target in one step: a
// failed, partial or unverified download never replaces anything, and the
// running program is never restarted here.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/cancel.h"
#include "core/result.h"
#include "framework/context.h"

namespace kelo::fw {

// The platform key in the manifest that this build installs.
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
// A package larger than this is refused while it downloads.
inline constexpr std::uint64_t kMaxPackageBytes = 512ull * 1024 * 1024;

struct AvailableUpdate {
    std::string current_version;  // the running version, as configured
    std::string version;          // the manifest's version text
    std::optional<std::string> date;
    std::optional<std::string> notes;
    std::string url;        // the package, https
    std::string signature;  // minisign signature text (or its Base64)
};

// Whether the built-in settings can be used: an https endpoint and a public
// key that reads as a minisign key.
Result<void> check_updater_config(const UpdaterConfig& cfg);

// Nothing when the manifest offers no newer release for this platform.
// Failures: no endpoint configured, an endpoint that is not https, the
// endpoint unreachable or answering an error, a manifest that cannot be read.
Result<std::optional<AvailableUpdate>> check_for_update(const AppContext& ctx, CancelPtr cancel = {});

struct DownloadCallbacks {
    std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)> on_chunk;
    std::function<void()> on_finished;
};

// Downloads `update`'s package, verifies it against `cfg.pubkey` and the
// signed version, and replaces `target` with it. Failures leave `target` as
// it was and remove the partial download. One runs at a time: a call made
// while another is under way fails at once.
Result<void> download_and_install(const AvailableUpdate& update, const UpdaterConfig& cfg,
                                  const std::filesystem::path& target, const DownloadCallbacks& callbacks = {},
                                  CancelPtr cancel = {});

// The file of the running executable.
Result<std::filesystem::path> running_executable();

}  // namespace kelo::fw
