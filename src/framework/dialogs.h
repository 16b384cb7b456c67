#pragma once
// File and message dialogs. The GTK implementation runs them on the main
// thread (and marshals there when called from a task). The dialogs remember
// every path the user chose in a save dialog during this run, so that a
// command can check that it writes only where the user said it may.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/path_set.h"

namespace kelo::fw {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

struct OpenOptions {
    std::string title;
    bool multiple = false;
    bool directory = false;
    std::vector<FileFilter> filters;
    std::string default_path;
};

struct SaveOptions {
    std::string title;
    std::string default_path;  // folder, file name or both
    std::vector<FileFilter> filters;
};

// Where a save dialog opens and the name it proposes: the default path's
// folder and file name; a default path without an absolute folder (a bare
// file name, a relative path, nothing) opens in `usual_folder`, the user's
// Downloads folder, and proposes its file name.
struct SaveStart {
    std::filesystem::path folder;
    std::string name;
};
inline SaveStart save_start(const SaveOptions& o, const std::filesystem::path& usual_folder) {
    const std::filesystem::path p(o.default_path);
    return {p.parent_path().is_absolute() ? p.parent_path() : usual_folder, p.filename().string()};
}

struct MessageOptions {
    std::string title;
    std::string message;
    std::string kind = "info";   // info, warning, error
    std::string buttons = "ok";  // ok, ok_cancel, yes_no
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Chosen paths; empty when cancelled.
    virtual std::vector<std::filesystem::path> open(const OpenOptions& o) = 0;
    // The chosen path, or none when cancelled; remembered on success.
    std::optional<std::filesystem::path> save(const SaveOptions& o) {
        auto p = run_save(o);
        if (p) remember_save_path(*p);
        return p;
    }
    // True when the user pressed OK / Yes.
    virtual bool message(const MessageOptions& o) = 0;

    // Whether the user chose exactly this path in a save dialog of this run.
    bool chosen_for_save(const std::filesystem::path& p) const { return saved_.contains(p); }
    void remember_save_path(const std::filesystem::path& p) { saved_.add(p); }

protected:
    virtual std::optional<std::filesystem::path> run_save(const SaveOptions& o) = 0;

private:
    PathSet saved_;
};

}  // namespace kelo::fw
