// Opener over GIO: the default handler of a URI scheme or file type, and the
// file manager's org.freedesktop.FileManager1 interface for reveal.
#include <fmt/format.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/log.h"
#include "platform/glib_util.h"
#include "platform/opener.h"

namespace kelo::platform {
namespace {

using namespace std::chrono_literals;

constexpr auto kFileManagerLimit = 5s;

Result<void> launch_default(const std::string& uri) {
    glib::Error err;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, err.out()))
        return fail(
            fmt::format("Não foi possível abrir o endereço com o programa padrão do sistema: {}", err.message()));
    return {};
}

std::string file_uri(const std::string& path) {
    return glib::Str(g_filename_to_uri(path.c_str(), nullptr, nullptr)).str();
}

// Asks the file manager to show `uri` selected; false when none answers.
bool show_in_file_manager(const std::string& uri) {
    glib::Deadline deadline(kFileManagerLimit);
    glib::Error err;
    glib::Ref<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), err.out()));
    if (!bus) return false;
    const gchar* uris[] = {uri.c_str(), nullptr};
    glib::Variant reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(std::chrono::milliseconds(kFileManagerLimit).count()), deadline.cancellable(), err.out()));
    if (!reply) logf("[opener] file manager did not answer: {}", err.message());
    return static_cast<bool>(reply);
}

class DesktopOpener final : public Opener {
public:
    Result<void> open_url(const std::string& url) override {
        if (auto c = check_openable(url); !c) return c;
        if (!glib::Str(g_uri_parse_scheme(url.c_str())))
            return fail("O endereço não pode ser aberto: falta o esquema (por exemplo, https: ou mailto:).");
        return launch_default(url);
    }

    Result<void> reveal(const std::string& path) override {
        if (auto c = check_openable(path); !c) return c;
        if (path.front() != '/') return fail("O caminho do arquivo a mostrar precisa ser absoluto.");
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return fail(fmt::format("O arquivo \"{}\" não pode ser mostrado: {}.", path, std::strerror(errno)));
        std::string uri = file_uri(path);
        if (uri.empty()) return fail(fmt::format("O caminho \"{}\" não pode ser mostrado.", path));
        if (show_in_file_manager(uri)) return {};
        // No file manager with that interface: open the folder that holds it.
        std::string parent = std::filesystem::path(path).parent_path().string();
        return launch_default(file_uri(parent.empty() ? "/" : parent));
    }
};

}  // namespace

Result<void> check_openable(const std::string& text) {
    if (text.empty()) return fail("O endereço a abrir está vazio.");
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return fail("O endereço a abrir contém caracteres de controle e foi recusado.");
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return fail("O endereço a abrir não é um texto UTF-8 válido e foi recusado.");
    return {};
}

std::shared_ptr<Opener> make_desktop_opener() { return std::make_shared<DesktopOpener>(); }

}  // namespace kelo::platform
