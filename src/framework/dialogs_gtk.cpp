/*
 * Shows GTK file choosers and message boxes and returns the user's answer as a plain value. Each
 * dialog method wraps its work in on_main_wait, which hands it to the default main context and
 * blocks the caller until the answer is there. Inside, the dialog runs modally over the window
 * that active_window picks. A cancelled dialog comes back as an empty list, no path or false, not
 * as an error.
 */
#include "framework/dialogs_gtk.h"

#include <gtk/gtk.h>

#include <future>

#include "platform/glib_util.h"
#include "platform/user_dirs.h"

namespace kelo::fw {
namespace {

namespace glib = platform::glib;

// Runs fn on the main thread and waits for its result.
template <class R>
R on_main_wait(std::function<R()> fn) {
    // The thread that owns the main context must call fn directly: waiting on the future there
    // would block the very loop that has to run the task.
    if (g_main_context_is_owner(g_main_context_default())) return fn();
    // The task lives on this stack frame and GLib gets only its address, so the function must not
    // return before get() does. An exception from fn is stored in the future and rethrown by
    // get(), instead of unwinding through GLib's C frames.
    std::packaged_task<R()> task(std::move(fn));
    auto fut = task.get_future();
    g_main_context_invoke(
        nullptr,
        [](gpointer p) -> gboolean {
            (*static_cast<std::packaged_task<R()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        &task);
    return fut.get();
}

// Gives the dialogs their parent window. Without an active toplevel the first one in the list
// serves, and with no toplevel at all the result is null, which GTK accepts as "no parent".
GtkWindow* active_window() {
    GList* list = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* l = list; l; l = l->next)
        if (gtk_window_is_active(GTK_WINDOW(l->data))) found = GTK_WINDOW(l->data);
    if (!found && list) found = GTK_WINDOW(list->data);
    g_list_free(list);
    return found;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (auto& f : filters) {
        GtkFileFilter* ff = gtk_file_filter_new();
        gtk_file_filter_set_name(ff, f.name.c_str());
        // Extensions come without the dot, so "pdf" becomes the pattern "*.pdf".
        for (auto& e : f.extensions) gtk_file_filter_add_pattern(ff, ("*." + e).c_str());
        // The chooser takes over the new filter's floating reference, so nothing is released here.
        gtk_file_chooser_add_filter(chooser, ff);
    }
}

class GtkDialogs final : public Dialogs {
public:
    std::vector<std::filesystem::path> open(const OpenOptions& o) override {
        // Capturing the options by reference relies on on_main_wait blocking: the caller's object
        // has to outlive the dialog.
        return on_main_wait<std::vector<std::filesystem::path>>([&o] {
            std::vector<std::filesystem::path> out;
            auto action = o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
            glib::Ref<GtkFileChooserNative> d(gtk_file_chooser_native_new(
                o.title.empty() ? "Abrir" : o.title.c_str(), active_window(), action, "_Abrir", "_Cancelar"));
            GtkFileChooser* ch = GTK_FILE_CHOOSER(d.get());
            gtk_file_chooser_set_select_multiple(ch, o.multiple);
            if (!o.default_path.empty()) gtk_file_chooser_set_current_folder(ch, o.default_path.c_str());
            add_filters(ch, o.filters);
            // This runs a nested main loop until the user answers, so other main-loop work goes on
            // meanwhile.
            if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(d.get())) == GTK_RESPONSE_ACCEPT) {
                GSList* files = gtk_file_chooser_get_filenames(ch);
                // g_slist_free releases only the list nodes. Each file name is a separate
                // allocation and is handed to glib::Str.
                for (GSList* f = files; f; f = f->next) out.emplace_back(glib::Str(static_cast<char*>(f->data)).str());
                g_slist_free(files);
            }
            return out;
        });
    }

    bool message(const MessageOptions& o) override {
        return on_main_wait<bool>([&o] {
            // An unknown kind falls back to the info icon, and unknown buttons fall back to a
            // single OK.
            GtkMessageType type = o.kind == "error"     ? GTK_MESSAGE_ERROR
                                  : o.kind == "warning" ? GTK_MESSAGE_WARNING
                                                        : GTK_MESSAGE_INFO;
            GtkButtonsType buttons = o.buttons == "ok_cancel" ? GTK_BUTTONS_OK_CANCEL
                                     : o.buttons == "yes_no"  ? GTK_BUTTONS_YES_NO
                                                              : GTK_BUTTONS_OK;
            // The message goes through "%s" so that a percent sign in it is not read as a format.
            GtkWidget* d =
                gtk_message_dialog_new(active_window(), GTK_DIALOG_MODAL, type, buttons, "%s", o.message.c_str());
            if (!o.title.empty()) gtk_window_set_title(GTK_WINDOW(d), o.title.c_str());
            int r = gtk_dialog_run(GTK_DIALOG(d));
            gtk_widget_destroy(d);
            // Closing the box from its title bar gives another response code and so counts as a
            // no.
            return r == GTK_RESPONSE_OK || r == GTK_RESPONSE_YES;
        });
    }

protected:
    std::optional<std::filesystem::path> run_save(const SaveOptions& o) override {
        return on_main_wait<std::optional<std::filesystem::path>>([&o]() -> std::optional<std::filesystem::path> {
            glib::Ref<GtkFileChooserNative> d(gtk_file_chooser_native_new(o.title.empty() ? "Salvar" : o.title.c_str(),
                                                                          active_window(), GTK_FILE_CHOOSER_ACTION_SAVE,
                                                                          "_Salvar", "_Cancelar"));
            GtkFileChooser* ch = GTK_FILE_CHOOSER(d.get());
            gtk_file_chooser_set_do_overwrite_confirmation(ch, TRUE);
            // "/home/u/a.pdf" opens /home/u and proposes a.pdf, while a bare "a.pdf" opens the
            // Downloads folder. "/home/u/" has no file name, so no name is proposed.
            const SaveStart start = save_start(o, platform::downloads_dir());
            gtk_file_chooser_set_current_folder(ch, start.folder.c_str());
            if (!start.name.empty()) gtk_file_chooser_set_current_name(ch, start.name.c_str());
            add_filters(ch, o.filters);
            std::optional<std::filesystem::path> out;
            if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(d.get())) == GTK_RESPONSE_ACCEPT) {
                glib::Str f(gtk_file_chooser_get_filename(ch));
                // GTK returns null for a choice without a local file name; the result then stays
                // empty, as after a cancel.
                if (f) out = std::filesystem::path(f.get());
            }
            return out;
        });
    }
};

}  // namespace

std::shared_ptr<Dialogs> make_gtk_dialogs() { return std::make_shared<GtkDialogs>(); }

}  // namespace kelo::fw
