/*
 * Installs the "plugin:..." commands that the page calls for app details, events, settings files,
 * opening links, notifications, dialogs, process control and updates. register_plugins runs one
 * register function per group, and each handler turns the call's JSON arguments into a call on the
 * app's services and the outcome into a reply. Saving a store and the updater commands go through
 * run_task to a worker thread; the other handlers do their work where they are called. Handlers
 * keep references to the channel's App and AppContext, so both must outlive the commands and any
 * task still running.
 */
#include "framework/plugins.h"

#include <fmt/format.h>

#include "core/worker_pool.h"
#include "framework/dialogs.h"
#include "framework/updater.h"
#include "json/parse.h"
#include "net/http_client.h"
#include "platform/data_dir.h"
#include "platform/notifier.h"
#include "platform/opener.h"
#include "platform/settings_store.h"

namespace kelo::fw {
namespace {

using json = nlohmann::json;

// Reads a required text argument or answers the call with an error.
std::optional<std::string> text_arg(Call& c, const char* key) {
    // An empty string counts as present. When nullopt comes back the error reply has already gone
    // out, so the caller must return without answering again.
    if (c.args.is_object() && c.args.contains(key) && c.args[key].is_string()) return c.args[key].get<std::string>();
    reply_error(c, fmt::format("argumento `{}` ausente ou inválido em {}", key, c.name));
    return std::nullopt;
}

// Runs the body on a worker thread; its result answers the call.
void run_task(Call& c, std::function<Result<json>(const json& args)> body) {
    // The arguments and the reply function are copied because the handler returns, and its Call
    // may be gone, before the worker runs. The reply is then made from the worker thread, and
    // whatever `body` captures must live until that point.
    WorkerPool::shared().spawn([args = c.args, reply = c.reply, body = std::move(body)] {
        auto r = body(args);
        // A success is passed on as the JSON text of the value, so a null result is sent as the
        // text null and not as an empty reply.
        if (r)
            reply(r->dump());
        else
            reply(fail(r.error()));
    });
}

// The name, version and identifier are read from the context at each call, while the framework
// version is copied into its handler now, so `hooks` need not outlive registration.
void register_app(Channel& ch, const PluginHooks& hooks) {
    const AppContext& ctx = ch.context();
    ch.add_plugin_command("plugin:app|name", [&ctx](Call& c) { reply_json(c, ctx.product_name); });
    ch.add_plugin_command("plugin:app|version", [&ctx](Call& c) { reply_json(c, ctx.version_text); });
    ch.add_plugin_command("plugin:app|identifier", [&ctx](Call& c) { reply_json(c, ctx.identifier); });
    ch.add_plugin_command("plugin:app|bundle_type", [](Call& c) { reply_json(c, "deb"); });
    ch.add_plugin_command("plugin:app|supports_multiple_windows", [](Call& c) { reply_json(c, false); });
    ch.add_plugin_command("plugin:app|framework_version", [v = hooks.framework_version](Call& c) { reply_json(c, v); });
}

void register_event(Channel& ch) {
    // Shared ownership keeps the counter alive inside the handler after this function returns. One
    // counter serves all event names on this channel, so two listeners never get the same id, even
    // for different events.
    auto next_id = std::make_shared<std::atomic<long>>(1);
    // Listeners live in the page; the native side hands out ids and delivers
    // every event to the page, which dispatches it to them.
    ch.add_plugin_command("plugin:event|listen", [next_id](Call& c) {
        auto ev = text_arg(c, "event");
        if (!ev) return;
        if (!valid_event_name(*ev)) return reply_error(c, fmt::format("nome de evento inválido: \"{}\"", *ev));
        // fetch_add returns the value before the addition: the first listener gets 1, the next 2.
        reply_json(c, next_id->fetch_add(1));
    });
    // The native side records nothing about a listener beyond the id it handed out, so there is
    // nothing to remove and the answer is just null.
    ch.add_plugin_command("plugin:event|unlisten", [](Call& c) { reply_json(c, nullptr); });
    auto emit = [&ch](Call& c) {
        auto ev = text_arg(c, "event");
        if (!ev) return;
        // A successful text_arg has already shown that the arguments are an object, which value()
        // requires; on another JSON type it would throw. An event sent without a payload carries
        // null.
        auto r = ch.app().emit(*ev, c.args.value("payload", json(nullptr)));
        if (!r) return reply_error(c, r.error());
        reply_json(c, nullptr);
    };
    ch.add_plugin_command("plugin:event|emit", emit);
    ch.add_plugin_command("plugin:event|emit_to", emit);
}

// The store file a store command names ("path"), or none when the call was
// answered with the reason. The page reaches its own settings files only,
// never the mail cache, other files of the data folder, or the stores the
// native side keeps (the session file among them).
std::shared_ptr<platform::SettingsStore> page_store(App& app, Call& c) {
    // The name is checked before the store is loaded, so a refused name never reaches load(). For
    // example, "notes.txt" stops at the ending check, while "notes.json" goes on to the check for
    // native stores. On each path that returns null the call has been answered, and callers only
    // have to return.
    auto path = text_arg(c, "path");
    if (!path) return nullptr;
    if (!path->ends_with(".json")) {
        reply_error(c, fmt::format("Arquivo de configurações inválido: \"{}\" (use um nome .json)", *path));
        return nullptr;
    }
    if (platform::is_native_store(*path)) {
        reply_error(c, fmt::format("O arquivo \"{}\" é do aplicativo e não pode ser usado pela página.", *path));
        return nullptr;
    }
    auto store = app.stores().load(*path);
    if (!store) {
        reply_error(c, store.error());
        return nullptr;
    }
    return *store;
}

void register_store(Channel& ch) {
    App& app = ch.app();
    // Every store command names its store file ("path") and works on it.
    auto with_store = [&app](std::function<Result<json>(platform::SettingsStore&, const json&)> f) {
        // Wraps a function on a store and its arguments into a command handler. `f` is copied,
        // since the handler lives on after with_store returns. `f` must not answer the call
        // itself: its result becomes the one reply, and a failure becomes an error reply.
        return [&app, f](Call& c) {
            auto store = page_store(app, c);
            if (!store) return;
            auto r = f(*store, c.args);
            if (!r) return reply_error(c, r.error());
            reply_json(c, *r);
        };
    };
    auto key_of = [](const json& a) -> Result<std::string> {
        // contains() has to come first, because reading a missing key from a const JSON object
        // with [] is undefined. The arguments are known to be an object here, as page_store has
        // already found "path" in them.
        if (!a.contains("key") || !a["key"].is_string()) return fail("argumento `key` ausente");
        return a["key"].get<std::string>();
    };
    // The loading has been done by page_store before this body runs, and a failure there was
    // answered already. What is left is to give the page back the path it sent, by which the later
    // commands name the store.
    ch.add_plugin_command("plugin:store|load",
                          with_store([](auto&, const json& a) -> Result<json> { return a["path"]; }));
    ch.add_plugin_command("plugin:store|get_store",
                          with_store([](auto&, const json& a) -> Result<json> { return a["path"]; }));
    ch.add_plugin_command("plugin:store|get", with_store([key_of](auto& s, const json& a) -> Result<json> {
                              auto k = key_of(a);
                              if (!k) return fail(k.error());
                              // A missing key is answered with null, the same as a key whose
                              // stored value is null; the page needs the "has" command to tell
                              // them apart.
                              auto v = s.get(*k);
                              return v ? *v : json(nullptr);
                          }));
    ch.add_plugin_command("plugin:store|has", with_store([key_of](auto& s, const json& a) -> Result<json> {
                              auto k = key_of(a);
                              if (!k) return fail(k.error());
                              return s.has(*k);
                          }));
    ch.add_plugin_command("plugin:store|set", with_store([key_of](auto& s, const json& a) -> Result<json> {
                              auto k = key_of(a);
                              if (!k) return fail(k.error());
                              // A call without "value" stores null under the key; it does not
                              // remove the key.
                              json v = a.contains("value") ? a["value"] : json(nullptr);
                              // The store's object holds the value one level down;
                              // the file must read back within the limit.
                              if (!kelo::json::within_depth(v, kelo::json::kMaxDepth - 1))
                                  return fail(
                                      fmt::format("O valor de \"{}\" tem níveis aninhados demais (mais de {}) "
                                                  "para ser guardado.",
                                                  *k, kelo::json::kMaxDepth - 1));
                              auto r = s.update([&](json& doc) { doc[*k] = v; });
                              if (!r) return fail(r.error());
                              return nullptr;
                          }));
    ch.add_plugin_command("plugin:store|delete", with_store([key_of](auto& s, const json& a) -> Result<json> {
                              auto k = key_of(a);
                              if (!k) return fail(k.error());
                              bool had = false;
                              // `had` is written inside update() and read after it, so this relies
                              // on the function having run by the time update() returns. Deleting
                              // a key that is not there answers false and is not an error.
                              auto r = s.update([&](json& doc) { had = doc.erase(*k) > 0; });
                              if (!r) return fail(r.error());
                              return had;
                          }));
    ch.add_plugin_command("plugin:store|keys",
                          with_store([](auto& s, const json&) -> Result<json> { return s.keys(); }));
    ch.add_plugin_command("plugin:store|values",
                          with_store([](auto& s, const json&) -> Result<json> { return s.values(); }));
    ch.add_plugin_command("plugin:store|entries",
                          with_store([](auto& s, const json&) -> Result<json> { return s.entries(); }));
    ch.add_plugin_command("plugin:store|length",
                          with_store([](auto& s, const json&) -> Result<json> { return s.length(); }));
    auto clear = with_store([](auto& s, const json&) -> Result<json> {
        // The document becomes an empty object and not null, because erasing by key from a null
        // value throws, as a later delete would do.
        auto r = s.update([](json& doc) { doc = json::object(); });
        if (!r) return fail(r.error());
        return nullptr;
    });
    // Both names share one handler: a reset goes back to an empty store, with no default values
    // put in.
    ch.add_plugin_command("plugin:store|clear", clear);
    ch.add_plugin_command("plugin:store|reset", clear);
    ch.add_plugin_command("plugin:store|reload", with_store([](auto& s, const json&) -> Result<json> {
                              auto r = s.reload();
                              if (!r) return fail(r.error());
                              return nullptr;
                          }));
    // The file is written on a worker: a write waits for the disk to flush
    // it, and for the file's lock while another instance holds it, which
    // on the main thread would hold the window and every other call.
    ch.add_plugin_command("plugin:store|save", [&app](Call& c) {
        // The store is looked up before the worker starts, so a bad path is answered at once.
        auto store = page_store(app, c);
        if (!store) return;
        // The captured shared pointer keeps the store alive until the write has ended. The page
        // gets its null only after save() has returned without an error, so it can wait for that
        // answer before it relies on the file.
        run_task(c, [store](const json&) -> Result<json> {
            auto r = store->save();
            if (!r) return fail(r.error());
            return nullptr;
        });
    });
}

void register_opener(Channel& ch) {
    App& app = ch.app();
    const AppContext& ctx = ch.context();
    ch.add_plugin_command("plugin:opener|open_url", [&app, &ctx](Call& c) {
        auto url = text_arg(c, "url");
        if (!url) return;
        // The access rules are asked before anything else, so a forbidden address gets the same
        // error whether or not this system has an opener.
        if (!ctx.access.opener_allows(*url)) return reply_error(c, fmt::format("O endereço não é permitido: {}", *url));
        if (!app.opener()) return reply_error(c, "Não há como abrir endereços neste sistema.");
        auto r = app.opener()->open_url(*url);
        if (!r) return reply_error(c, r.error());
        reply_json(c, nullptr);
    });
    ch.add_plugin_command("plugin:opener|reveal_item_in_dir", [&app](Call& c) {
        auto path = text_arg(c, "path");
        if (!path) return;
        if (!app.opener()) return reply_error(c, "Não há como mostrar arquivos neste sistema.");
        // Only what this run saved or downloaded: the page cannot probe the disk.
        bool saved = app.dialogs() && app.dialogs()->chosen_for_save(*path);
        // Without dialogs nothing counts as saved, but a downloaded file can still be shown.
        // Either source is enough.
        if (!saved && !app.downloaded_file(*path))
            return reply_error(c, "Só é possível mostrar arquivos salvos ou baixados nesta sessão do Kelo Client.");
        auto r = app.opener()->reveal(*path);
        if (!r) return reply_error(c, r.error());
        reply_json(c, nullptr);
    });
}

void register_notification(Channel& ch) {
    App& app = ch.app();
    // Evaluated at each call, so a change of permission is seen at the next one. Without a
    // notifier the answer is false, which the state commands report as "denied".
    auto granted = [&app] { return app.notifier() && app.notifier()->permission_granted(); };
    ch.add_plugin_command("plugin:notification|is_permission_granted",
                          [granted](Call& c) { reply_json(c, granted()); });
    auto state = [granted](Call& c) { reply_json(c, granted() ? "granted" : "denied"); };
    // Requesting permission runs the same check as reading its state, and answers only "granted"
    // or "denied".
    ch.add_plugin_command("plugin:notification|request_permission", state);
    ch.add_plugin_command("plugin:notification|permission_state", state);
    ch.add_plugin_command("plugin:notification|check_permissions", state);
    auto notify = [&app](Call& c) {
        if (!app.notifier()) return reply_error(c, "Notificações indisponíveis neste sistema.");
        // Title and body are optional: one that is missing is passed on as empty text.
        std::string title = c.args.value("title", std::string{});
        std::string body = c.args.value("body", std::string{});
        auto r = app.notifier()->notify(title, body);
        if (!r) return reply_error(c, r.error());
        reply_json(c, nullptr);
    };
    ch.add_plugin_command("plugin:notification|notify", notify);
    ch.add_plugin_command("plugin:notification|show", notify);
}

std::vector<FileFilter> filters_of(const json& a) {
    std::vector<FileFilter> out;
    // Missing or malformed "filters" give an empty list and no error.
    if (!a.contains("filters") || !a["filters"].is_array()) return out;
    for (auto& f : a["filters"]) {
        FileFilter ff;
        ff.name = f.value("name", std::string{});
        // Extensions that are not text are dropped one by one: ["png", 5] leaves only "png". A
        // filter without an extension list is kept, with its name and no extensions.
        if (f.contains("extensions") && f["extensions"].is_array())
            for (auto& e : f["extensions"])
                if (e.is_string()) ff.extensions.push_back(e);
        out.push_back(std::move(ff));
    }
    return out;
}

void register_dialog(Channel& ch) {
    App& app = ch.app();
    ch.add_plugin_command("plugin:dialog|open", [&app](Call& c) {
        if (!app.dialogs()) return reply_error(c, "Diálogos indisponíveis.");
        OpenOptions o;
        o.title = c.args.value("title", std::string{});
        o.multiple = c.args.value("multiple", false);
        o.directory = c.args.value("directory", false);
        o.default_path = c.args.value("defaultPath", std::string{});
        o.filters = filters_of(c.args);
        auto paths = app.dialogs()->open(o);
        // An empty result is answered with null, not with an error or an empty array, even when
        // several files were asked for.
        if (paths.empty()) return reply_json(c, nullptr);
        // The shape of the answer follows the option and not the number of files chosen: one file
        // gives "/a/b" without `multiple`, but ["/a/b"] with it.
        if (!o.multiple) return reply_json(c, paths.front().string());
        json arr = json::array();
        for (auto& p : paths) arr.push_back(p.string());
        reply_json(c, arr);
    });
    ch.add_plugin_command("plugin:dialog|save", [&app](Call& c) {
        if (!app.dialogs()) return reply_error(c, "Diálogos indisponíveis.");
        SaveOptions o;
        o.title = c.args.value("title", std::string{});
        o.default_path = c.args.value("defaultPath", std::string{});
        o.filters = filters_of(c.args);
        auto p = app.dialogs()->save(o);
        // No path is answered with null, as in the open command, so the page can tell it from a
        // failure.
        if (!p) return reply_json(c, nullptr);
        reply_json(c, p->string());
    });
    ch.add_plugin_command("plugin:dialog|message", [&app](Call& c) {
        if (!app.dialogs()) return reply_error(c, "Diálogos indisponíveis.");
        MessageOptions o;
        o.title = c.args.value("title", std::string{});
        o.message = c.args.value("message", std::string{});
        // A call that names neither kind nor buttons gets an "info" message with "ok".
        o.kind = c.args.value("kind", std::string("info"));
        o.buttons = c.args.value("buttons", std::string("ok"));
        reply_json(c, app.dialogs()->message(o));
    });
}

void register_process(Channel& ch, const PluginHooks& hooks) {
    ch.add_plugin_command("plugin:process|exit", [exit = hooks.exit](Call& c) {
        // Anything but a JSON integer counts as 0: 3 exits with 3, while "3", 3.5 or no code at
        // all exit with 0.
        int code = c.args.is_object() && c.args.contains("code") && c.args["code"].is_number_integer()
                       ? c.args["code"].get<int>()
                       : 0;
        // The reply goes first, because the hook may end the process and the page would then get
        // no answer. With an empty hook the call is answered and nothing else happens.
        reply_json(c, nullptr);
        if (exit) exit(code);
    });
    ch.add_plugin_command("plugin:process|restart", [restart = hooks.restart](Call& c) {
        // Answered before the hook runs, for the same reason as in exit.
        reply_json(c, nullptr);
        if (restart) restart();
    });
}

void register_updater(Channel& ch) {
    const AppContext& ctx = ch.context();
    // The check runs on a worker so that waiting for it does not hold the calling thread. Both
    // lambdas keep only a reference to the context, which must still exist when the task runs.
    ch.add_plugin_command("plugin:updater|check",
                          [&ctx](Call& c) { run_task(c, [&ctx](const json&) { return updater_check(ctx); }); });
    ch.add_plugin_command("plugin:updater|download_and_install", [&ctx](Call& c) {
        run_task(c, [&ctx](const json&) { return updater_download_and_install(ctx); });
    });
}

}  // namespace

Result<nlohmann::json> updater_check(const AppContext& ctx) {
    auto update = check_for_update(ctx);
    if (!update) return fail(update.error());
    // Two layers are unwrapped here: the outer result says whether the check worked, the inner one
    // whether there is an update. Being up to date is a success with null.
    if (!*update) return json(nullptr);
    const AvailableUpdate& u = **update;
    // The date and notes keys are present even when the update has none; their value is then null.
    return json{{"available", true},
                {"currentVersion", u.current_version},
                {"version", u.version},
                {"date", u.date ? json(*u.date) : json(nullptr)},
                {"body", u.notes ? json(*u.notes) : json(nullptr)}};
}

Result<nlohmann::json> updater_download_and_install(const AppContext& ctx) {
    // The check is made anew, since nothing is kept from an earlier "check" command. The version
    // installed is the one found now, which may differ from the one the page was shown.
    auto update = check_for_update(ctx);
    if (!update) return fail(update.error());
    // Here having no update is an error, unlike in updater_check, because the caller asked for an
    // installation.
    if (!*update) return fail("Nenhuma atualização disponível.");
    auto target = running_executable();
    if (!target) return fail(target.error());
    // The running program's own file is passed as the target. A success is answered with null, and
    // the restart is left to the separate process command.
    auto done = download_and_install(**update, ctx.updater, *target);
    if (!done) return fail(done.error());
    return json(nullptr);
}

// The hooks are taken by value, and the groups copy what they need into their handlers, so nothing
// refers to this parameter after the return.
void register_plugins(Channel& ch, PluginHooks hooks) {
    register_app(ch, hooks);
    register_event(ch);
    register_store(ch);
    register_opener(ch);
    register_notification(ch);
    register_dialog(ch);
    register_process(ch, hooks);
    register_updater(ch);
}

}  // namespace kelo::fw
