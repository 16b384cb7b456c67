// The real GTK save dialog: the folder it opens in and the name it proposes.
// Each case runs in a child process of its own, with a home folder and the
// desktop's user-dirs.dirs made for it (GLib reads both once per process).
#include <signal.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "fakes/temp_dir.h"
#include "framework/dialogs_gtk.h"

namespace kelo {
namespace {

namespace fs = std::filesystem;

// The folder and name the shown save dialog holds, read once it is mapped;
// the dialog is then cancelled.
struct Seen {
    std::string folder, name;
    bool done = false;
};

gboolean look_at_dialog(gpointer data) {
    auto* seen = static_cast<Seen*>(data);
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
        if (!GTK_IS_FILE_CHOOSER_DIALOG(w->data) || !gtk_widget_get_mapped(GTK_WIDGET(w->data))) continue;
        GtkFileChooser* ch = GTK_FILE_CHOOSER(w->data);
        gchar* folder = gtk_file_chooser_get_current_folder(ch);
        if (!folder) continue;
        gchar* name = gtk_file_chooser_get_current_name(ch);
        *seen = {folder, name ? name : "", true};
        g_free(folder);
        g_free(name);
        gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_CANCEL);
    }
    g_list_free(windows);
    return seen->done ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

// In a child with HOME = `home` and the desktop's Downloads folder named by
// `user_dirs` (no file when empty): the folder and name of a save dialog
// offered `default_path`, as "folder\nname", or "" when the dialog was not
// seen within 30 s.
std::string dialog_start(const fs::path& home, const std::string& user_dirs, const std::string& default_path) {
    fs::create_directories(home / ".config");
    if (!user_dirs.empty()) std::ofstream(home / ".config" / "user-dirs.dirs") << user_dirs;
    const fs::path out = home / "seen.txt";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        ::unsetenv("GTK_USE_PORTAL");
        if (!gtk_init_check(nullptr, nullptr)) std::_Exit(3);
        g_main_context_acquire(g_main_context_default());
        Seen seen;
        g_timeout_add(20, look_at_dialog, &seen);
        auto dialogs = fw::make_gtk_dialogs();
        auto chosen = dialogs->save({.title = "", .default_path = default_path, .filters = {}});
        std::ofstream(out) << seen.folder << "\n" << seen.name;
        std::_Exit(seen.done && !chosen ? 0 : 4);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "gave up after 30 s waiting for the save dialog of " << default_path;
            return "";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with " << status;
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SaveDialog, OpensInTheUsersDownloadsFolderWithTheFilesName) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)";
    test::TempDir tmp;
    const fs::path chosen = tmp.path() / "escolhida";
    fs::create_directories(chosen);
    const std::string named = "XDG_DOWNLOAD_DIR=\"$HOME/Transferências\"\n";
    struct Case {
        std::string user_dirs, default_path;
        std::string folder;  // within the home folder, or absolute
        std::string name;
    } cases[] = {
        {named, "Relatório de março.pdf", "Transferências", "Relatório de março.pdf"},
        {named, "", "Transferências", ""},
        {named, "pasta/nota.txt", "Transferências", "nota.txt"},
        {named, (chosen / "nota.txt").string(), chosen.string(), "nota.txt"},
        // No Downloads folder named, or one that does not exist: the home folder.
        {"", "nota.txt", "", "nota.txt"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Sumiu\"\n", "nota.txt", "", "nota.txt"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path home = tmp.path() / ("home" + std::to_string(n++));
        fs::create_directories(home / "Transferências");
        const fs::path folder = c.folder.empty() ? home : home / c.folder;  // an absolute folder stays as it is
        EXPECT_EQ(dialog_start(home, c.user_dirs, c.default_path), folder.string() + "\n" + c.name) << c.default_path;
    }
}

}  // namespace
}  // namespace kelo
