// Credential store over the freedesktop Secret Service (libsecret).
#include <fmt/format.h>
#include <libsecret/secret.h>

#include <chrono>
#include <mutex>

#include "core/log.h"
#include "platform/credential_store.h"
#include "platform/glib_util.h"

namespace kelo::platform {
namespace {

using namespace std::chrono_literals;

// Time for one operation, including a prompt to unlock the keyring.
constexpr auto kOperationLimit = 60s;
constexpr auto kSecretServiceProbeLimit = 5s;

const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.kelo.client.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &s;
}

// The attribute table of one entry; it borrows the two strings.
class Attributes {
public:
    Attributes(const std::string& service, const std::string& account) : t_(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(t_, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        g_hash_table_insert(t_, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(t_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    GHashTable* get() const { return t_; }

private:
    GHashTable* t_;
};

// Names go over D-Bus as strings: valid UTF-8 without NUL bytes.
Result<void> check_names(const std::string& service, const std::string& account) {
    for (const std::string* s : {&service, &account})
        if (s->find('\0') != std::string::npos || !g_utf8_validate(s->data(), static_cast<gssize>(s->size()), nullptr))
            return fail("O nome do serviço ou da conta contém caracteres que o chaveiro do sistema não aceita.");
    if (service.empty()) return fail("O nome do serviço do chaveiro está vazio.");
    return {};
}

std::string failure_text(const char* action, const glib::Error& err, bool expired) {
    if (expired) return fmt::format("O chaveiro do sistema não respondeu a tempo ao {}; tente de novo.", action);
    if (err.matches(SECRET_ERROR, SECRET_ERROR_IS_LOCKED))
        return fmt::format("O chaveiro do sistema está bloqueado; desbloqueie-o e tente de novo ({}).", action);
    if (err.get() && err.get()->domain == G_DBUS_ERROR) return kCredentialStoreUnavailable;
    return fmt::format("O chaveiro do sistema recusou o {}: {}", action, err.message());
}

class SecretServiceStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> get(const std::string& service, const std::string& account) override {
        return with_entry(service, account, "ler a credencial",
                          [](GHashTable* attrs, GCancellable* c, GError** err) -> std::optional<std::string> {
                              SecretValue* value = secret_password_lookupv_binary_sync(schema(), attrs, c, err);
                              if (!value) return std::nullopt;
                              gsize len = 0;
                              const gchar* data = secret_value_get(value, &len);
                              std::string secret(data ? data : "", data ? len : 0);
                              secret_value_unref(value);
                              return secret;
                          });
    }

    Result<void> set(const std::string& service, const std::string& account, const std::string& secret) override {
        const std::string label = service + "/" + account;
        auto stored = with_entry(
            service, account, "gravar a credencial", [&](GHashTable* attrs, GCancellable* c, GError** err) -> bool {
                SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
                gboolean ok = secret_password_storev_binary_sync(schema(), attrs, SECRET_COLLECTION_DEFAULT,
                                                                 label.c_str(), value, c, err);
                secret_value_unref(value);
                return ok;
            });
        if (!stored) return fail(stored.error());
        if (!*stored) return fail("A gravação da credencial no chaveiro do sistema foi cancelada.");
        return {};
    }

    Result<void> remove(const std::string& service, const std::string& account) override {
        // FALSE without an error means there was no such entry: fine.
        auto removed = with_entry(service, account, "apagar a credencial",
                                  [](GHashTable* attrs, GCancellable* c, GError** err) -> bool {
                                      return secret_password_clearv_sync(schema(), attrs, c, err);
                                  });
        if (!removed) return fail(removed.error());
        return {};
    }

    bool available() override {
        std::lock_guard lk(mu_);
        return reachable();
    }

private:
    static bool reachable() {
        return glib::session_bus_name_reachable("org.freedesktop.secrets", kSecretServiceProbeLimit);
    }

    // Runs one libsecret call on the entry (service, account) with a time
    // limit, one call at a time (a prompt would block the others anyway).
    template <class Op>
    auto with_entry(const std::string& service, const std::string& account, const char* action, Op op)
        -> Result<decltype(op(nullptr, nullptr, nullptr))> {
        if (auto c = check_names(service, account); !c) return fail(c.error());
        std::lock_guard lk(mu_);
        if (!reachable()) return fail(kCredentialStoreUnavailable);
        Attributes attrs(service, account);
        glib::Deadline deadline(kOperationLimit);
        glib::Error err;
        auto out = op(attrs.get(), deadline.cancellable(), err.out());
        if (err) return fail(failure_text(action, err, deadline.expired()));
        return out;
    }

    std::mutex mu_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_secret_service_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace kelo::platform
