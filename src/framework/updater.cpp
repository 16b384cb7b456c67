/*
 * Looks up a newer release and installs it over an executable. A check reads the manifest from the
 * first configured endpoint and turns an entry for this platform into an AvailableUpdate, which
 * the install step takes as input. The install streams the package into a temporary file and a
 * digest at the same time, then compares the signature and the signed version before a rename puts
 * the file in place. A failure on the way returns early, and the temporary file's destructor
 * removes what was written.
 */
#include "framework/updater.h"

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include "framework/minisign.h"
#include "json/parse.h"
#include "net/http_client.h"
#include "net/url.h"

namespace kelo::fw {
namespace {

using nlohmann::json;

bool is_https(std::string_view url) {
    auto origin = net::url_origin(url);
    return origin && origin->scheme == "https";
}

// A missing key and a value of another type both give nothing, so callers treat {"version": 3}
// like a manifest with no version.
std::optional<std::string> text_field(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The version named by a trusted comment's "version:" field, as text.
std::optional<std::string> signed_version(std::string_view comment) {
    // Each pass strips leading blanks, takes the field up to the next blank and drops it if it
    // does not match. For "timestamp:1 version:1.4.0" the first pass drops 11 characters and the
    // second returns "1.4.0", the text after the 8 characters of "version:". The first matching
    // field wins.
    while (!comment.empty()) {
        auto start = comment.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        comment.remove_prefix(start);
        auto end = comment.find_first_of(" \t");
        std::string_view field = comment.substr(0, end);
        if (field.starts_with("version:")) return std::string(field.substr(8));
        if (end == std::string_view::npos) break;
        comment.remove_prefix(end);
    }
    return std::nullopt;
}

// A file beside the target that is removed unless it was renamed over it.
class PendingFile {
public:
    static Result<PendingFile> create(const std::filesystem::path& target) {
        // The temporary file sits in the target's own directory because rename() cannot cross file
        // systems. For /opt/x/app the pattern is /opt/x/.app.update-XXXXXX.
        std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
        // mkstemp writes the chosen name over the X characters, so it needs a writable,
        // null-terminated buffer rather than the string itself.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = mkstemp(name.data());
        if (fd < 0)
            return fail(fmt::format("não foi possível criar o arquivo da atualização em {}: {}",
                                    target.parent_path().string(), std::strerror(errno)));
        return PendingFile(fd, name.data());
    }
    // The source gives up its descriptor, so that the two destructors do not close the same one.
    PendingFile(PendingFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}
    PendingFile(const PendingFile&) = delete;
    ~PendingFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    // write() may take fewer bytes than it was given or be interrupted by a signal, so the loop
    // goes on with the rest. On false, errno still holds the reason for the caller's message, and
    // part of the chunk may already be in the file.
    bool write(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Makes the file executable, flushes it and renames it over `target`.
    Result<void> replace(const std::filesystem::path& target) {
        // The order matters: the mode and the contents reach the disk before the rename makes the
        // file visible under the target's name. The descriptor is set to -1 as it is closed, so
        // the destructor does not close it again even when close() reports an error.
        if (::fchmod(fd_, 0755) != 0 || ::fsync(fd_) != 0 || ::close(std::exchange(fd_, -1)) != 0)
            return fail(fmt::format("não foi possível gravar a atualização: {}", std::strerror(errno)));
        if (::rename(path_.c_str(), target.c_str()) != 0)
            return fail(fmt::format("não foi possível substituir {}: {}", target.string(), std::strerror(errno)));
        // The temporary name is gone after the rename; an empty path tells the destructor that
        // there is nothing to unlink.
        path_.clear();
        // Flushing the directory makes the rename itself last through a crash. Its result is
        // ignored because the target has already been replaced by then.
        int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return {};
    }

private:
    PendingFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
};

}  // namespace

Result<void> check_updater_config(const UpdaterConfig& cfg) {
    if (cfg.endpoints.empty()) return fail("nenhum endereço de atualização configurado");
    // One address without https rejects the whole configuration, although a check asks just the
    // first.
    for (const auto& e : cfg.endpoints)
        if (!is_https(e)) return fail("o endereço de atualização não usa https");
    auto key = parse_minisign_key(cfg.pubkey);
    if (!key) return fail(key.error());
    return {};
}

Result<std::optional<AvailableUpdate>> check_for_update(const AppContext& ctx, CancelPtr cancel) {
    if (ctx.updater.endpoints.empty()) return fail("nenhum endereço de atualização configurado");
    const std::string& endpoint = ctx.updater.endpoints.front();
    if (!is_https(endpoint)) return fail("o endereço de atualização não usa https");
    net::HttpRequest req;
    req.url = endpoint;
    req.total_timeout = std::chrono::seconds(30);
    req.connect_timeout = std::chrono::seconds(10);
    req.cancel = std::move(cancel);
    auto resp = net::HttpClient().send(req);
    if (!resp) return fail(fmt::format("não foi possível buscar o manifesto de atualização: {}", resp.error().message));
    if (!net::is_success(resp->status))
        return fail(fmt::format("o servidor de atualização respondeu {}", resp->status));
    auto doc = kelo::json::parse(resp->body);
    if (!doc || !doc->is_object()) return fail("manifesto de atualização inválido");
    auto version = text_field(*doc, "version");
    if (!version) return fail("manifesto de atualização inválido");
    auto semver = parse_semver(*version);
    if (!semver) return fail("manifesto de atualização com versão inválida");
    // An equal version compares as 0 and counts as no update: running 1.4.0, a manifest with 1.4.0
    // stops here and one with 1.5.0 goes on. Platform entries are looked at after this, so a
    // malformed entry in an old manifest is not reported.
    if (compare_semver(*semver, ctx.version) <= 0) return std::nullopt;

    auto platforms = doc->find("platforms");
    if (platforms == doc->end() || !platforms->is_object()) return std::nullopt;
    auto entry = platforms->find(std::string(kUpdatePlatform));
    // A release without a package for this platform is no update rather than an error; an entry
    // that exists but is malformed is an error.
    if (entry == platforms->end()) return std::nullopt;
    if (!entry->is_object()) return fail("manifesto de atualização inválido");
    auto url = text_field(*entry, "url");
    auto signature = text_field(*entry, "signature");
    if (!url || !signature) return fail("manifesto de atualização sem endereço ou assinatura do pacote");
    return AvailableUpdate{ctx.version_text,          *version, text_field(*doc, "pub_date"),
                           text_field(*doc, "notes"), *url,     *signature};
}

Result<void> download_and_install(const AvailableUpdate& update, const UpdaterConfig& cfg,
                                  const std::filesystem::path& target, const DownloadCallbacks& callbacks,
                                  CancelPtr cancel) {
    // One update at a time: two would write the same target.
    static std::mutex running;
    // try_to_lock makes a second caller fail instead of wait. The lock is held until this function
    // returns, on whichever path.
    std::unique_lock lock(running, std::try_to_lock);
    if (!lock.owns_lock()) return fail("já há uma atualização em andamento");
    // Key, signature and address are examined before a file is created or a connection opened, so
    // bad input leaves nothing to undo.
    auto key = parse_minisign_key(cfg.pubkey);
    if (!key) return fail(key.error());
    auto sig = parse_minisign_signature(update.signature);
    if (!sig) return fail(sig.error());
    if (!is_https(update.url)) return fail("o endereço do pacote de atualização não usa https");

    auto file = PendingFile::create(target);
    if (!file) return fail(file.error());

    MinisignDigest digest;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
    std::string failure;
    net::HttpRequest req;
    req.url = update.url;
    req.connect_timeout = std::chrono::seconds(30);
    // The limit is on silence, not on the whole transfer, so a large package on a slow line may
    // take as long as it needs while data keeps coming.
    req.idle_timeout = std::chrono::seconds(60);
    req.cancel = std::move(cancel);
    req.on_head = [&](long status, const net::Headers& headers) {
        if (!net::is_success(status)) {
            failure = fmt::format("o servidor do pacote respondeu {}", status);
            return false;
        }
        if (auto len = headers.get("content-length")) {
            std::uint64_t n = 0;
            auto [end, ec] = std::from_chars(len->data(), len->data() + len->size(), n);
            // The length counts only when the entire header value is a number; with "100x" parsing
            // stops early and the total stays unknown.
            if (ec == std::errc() && end == len->data() + len->size()) total = n;
        }
        if (total && *total > kMaxPackageBytes) {
            failure = "o pacote de atualização é grande demais";
            return false;
        }
        return true;
    };
    req.on_data = [&](std::string_view chunk) {
        // The bytes are counted as they arrive because the announced length may be absent or
        // wrong. The limit is tested before the chunk is written.
        received += chunk.size();
        if (received > kMaxPackageBytes) {
            failure = "o pacote de atualização é grande demais";
            return false;
        }
        if (!file->write(chunk)) {
            failure = fmt::format("não foi possível gravar a atualização: {}", std::strerror(errno));
            return false;
        }
        // The digest takes the same chunks in the same order as the file, so the signature can be
        // checked without reading the file back.
        digest.update(chunk);
        if (callbacks.on_chunk) callbacks.on_chunk(chunk.size(), total);
        return true;
    };
    auto resp = net::HttpClient().send(req);
    // A reason recorded by one of the callbacks is more precise than the client's own error, so it
    // is looked at first.
    if (!failure.empty()) return fail(failure);
    if (!resp) return fail(fmt::format("o download do pacote falhou: {}", resp.error().message));
    if (total && received != *total) return fail("o download do pacote terminou incompleto");
    // This reports the end of the transfer; verification and replacement are still to come and can
    // fail.
    if (callbacks.on_finished) callbacks.on_finished();

    auto comment = verify_minisign(*key, *sig, digest.finish());
    if (!comment) return fail(comment.error());
    auto signed_text = signed_version(*comment);
    auto signed_semver = signed_text ? parse_semver(*signed_text) : std::nullopt;
    auto offered = parse_semver(update.version);
    // Parsed versions are compared, not their texts. A comment without a version field fails here
    // too and is reported as "nenhuma".
    if (!signed_semver || !offered || compare_semver(*signed_semver, *offered) != 0)
        return fail(fmt::format("a versão assinada do pacote ({}) não é a anunciada ({})",
                                signed_text.value_or("nenhuma"), update.version));
    return file->replace(target);
}

Result<std::filesystem::path> running_executable() {
    std::error_code ec;
    // Linux keeps this link to the running program's file. Once that file has been replaced the
    // link's text ends in " (deleted)", so the path has to be read before an install.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(fmt::format("não foi possível localizar o executável: {}", ec.message()));
    return path;
}

}  // namespace kelo::fw
