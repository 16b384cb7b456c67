#include "app/dispatcher.h"

#include "json/compact_parse.h"

#include <fmt/format.h>

#include <exception>

#include "core/worker_pool.h"
#include "json/lookup.h"

namespace kelo::app {
namespace {

using Json = nlohmann::json;

std::string arg_error(std::string_view cmd, std::string_view key, std::string_view reason) {
    return argument_error_text(cmd, key, reason);
}

std::string_view type_word(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "booleano";
        case Json::value_t::string: return "texto";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "número inteiro";
        case Json::value_t::number_float: return "número com fração";
        case Json::value_t::object: return "objeto";
        case Json::value_t::array: return "lista";
        default: return "valor";
    }
}

std::string mismatch(std::string_view expected, const Json& v) {
    std::string shown = v.dump();
    if (shown.size() > 40) shown = shown.substr(0, 40) + "…";
    return fmt::format("esperava {}, veio {} {}", expected, type_word(v), shown);
}

Result<ArgValue> read_one(std::string_view type, Json& v) {
    if (type == "bytes" && v.is_binary()) {
        // Long byte arrays arrive as binary values (see json/compact_parse.h).
        return ArgValue(std::vector<uint8_t>(std::move(static_cast<std::vector<uint8_t>&>(v.get_binary()))));
    }
    if (type != "bytes") kelo::json::expand_binary(v);
    if (type == "text") {
        if (!v.is_string()) return fail(mismatch("texto", v));
        return ArgValue(v.get<std::string>());
    }
    if (type == "u32") {
        if (v.is_number_unsigned() && v.get<uint64_t>() <= 4294967295ULL)
            return ArgValue(static_cast<uint32_t>(v.get<uint64_t>()));
        if (v.is_number_integer() && v.get<int64_t>() >= 0 && v.get<int64_t>() <= 4294967295LL)
            return ArgValue(static_cast<uint32_t>(v.get<int64_t>()));
        return fail(mismatch("um inteiro de 0 a 4294967295", v));
    }
    if (type == "bool") {
        if (!v.is_boolean()) return fail(mismatch("booleano", v));
        return ArgValue(v.get<bool>());
    }
    if (type == "object") {
        if (!v.is_object()) return fail(mismatch("objeto", v));
        return ArgValue(v);
    }
    if (!type.empty() && type[0] >= 'A' && type[0] <= 'Z') {
        // A record: an object, or the array of its field values.
        if (!v.is_object() && !v.is_array()) return fail(mismatch(fmt::format("um {}", type), v));
        if (RecordCheck check = record_check(type)) {
            if (auto r = check(v); !r) return fail(r.error());
        }
        return ArgValue(v);
    }
    if (type == "list") {
        if (!v.is_array()) return fail(mismatch("lista", v));
        return ArgValue(v);
    }
    if (type == "bytes") {
        if (!v.is_array()) return fail(mismatch("lista de bytes", v));
        std::vector<uint8_t> out;
        out.reserve(v.size());
        for (auto& b : v) {
            bool ok = (b.is_number_unsigned() && b.get<uint64_t>() <= 255) ||
                      (b.is_number_integer() && b.get<int64_t>() >= 0 && b.get<int64_t>() <= 255);
            if (!ok) return fail(mismatch("um byte de 0 a 255", b));
            out.push_back(static_cast<uint8_t>(b.get<int64_t>()));
        }
        return ArgValue(std::move(out));
    }
    return fail(fmt::format("tipo de argumento desconhecido: {}", type));
}

void run(const CommandSpec& spec, fw::Call& call, fw::App& app) {
    Result<std::string> answer = fail(not_built_text(spec.name));
    try {
        auto args = read_args(spec, call.args, call.raw_body);
        if (!args) {
            answer = fail(args.error());
        } else if (spec.handler) {
            Ctx ctx{app, call.window, spec.name};
            auto r = spec.handler(ctx, *args);
            // A handler that answers bytes gives a binary value.
            if (r && r->is_binary())
                return fw::reply_with_bytes(call, std::move(static_cast<std::vector<uint8_t>&>(r->get_binary())));
            // In ASCII, as the page's channel carries answers, written so at
            // once: a large answer is not copied again to be made ASCII.
            if (r)
                answer = kelo::json::dump_ascii(*r);
            else
                answer = fail(r.error());
        }
    } catch (const std::exception& e) {
        answer = fail(fmt::format("erro interno no comando {}: {}", spec.name, e.what()));
    }
    call.reply(std::move(answer));
}

}  // namespace

std::string Ctx::unregistered_state_text(std::string_view type, std::string_view cmd) {
    return fmt::format("estado `{}` não registrado, pedido pelo comando `{}`", type, cmd);
}

std::string argument_error_text(std::string_view cmd, std::string_view key, std::string_view reason) {
    return fmt::format("argumento inválido `{}` no comando `{}`: {}", key, cmd, reason);
}

std::string not_built_text(std::string_view command) {
    return fmt::format("O comando {} ainda não está disponível nesta versão do Kelo Client.", command);
}

Result<Args> read_args(const CommandSpec& spec, Json& payload, bool raw_body) {
    std::vector<ArgValue> values;
    std::string_view rest = spec.params;
    while (!rest.empty()) {
        auto sp = rest.find(' ');
        std::string_view item = rest.substr(0, sp);
        rest = sp == std::string_view::npos ? std::string_view{} : rest.substr(sp + 1);
        if (item.empty()) continue;
        auto colon = item.find(':');
        std::string key(item.substr(0, colon));
        std::string_view type = item.substr(colon + 1);
        bool optional = type.ends_with('?');
        if (optional) type.remove_suffix(1);
        if (raw_body)
            return fail(arg_error(spec.name, key,
                                  fmt::format("esperava um valor para a chave `{}`, mas a chamada trouxe bytes", key)));
        Json* v = nullptr;
        if (payload.is_object()) {
            auto it = payload.find(key);
            if (it != payload.end()) v = &*it;
        }
        if (!v || (optional && v->is_null())) {
            if (optional) {
                values.emplace_back(std::monostate{});
                continue;
            }
            return fail(arg_error(spec.name, key, fmt::format("a chave `{}` está ausente", key)));
        }
        auto r = read_one(type, *v);
        if (!r) return fail(arg_error(spec.name, key, r.error()));
        values.push_back(std::move(*r));
    }
    return Args(std::move(values));
}

const CommandSpec* find_command(std::string_view name) {
    if (name.size() < 4 || name.size() > 27) return nullptr;
    for (const CommandSpec& c : command_table())
        if (c.name == name) return &c;
    return nullptr;
}

bool dispatch_command(fw::Call& call, fw::App& app) {
    const CommandSpec* spec = find_command(call.name);
    if (!spec) return false;
    if (spec->runs == Runs::Sync) {
        run(*spec, call, app);
        return true;
    }
    WorkerPool::shared().spawn([spec, call = std::move(call), &app]() mutable { run(*spec, call, app); });
    return true;
}

}  // namespace kelo::app
