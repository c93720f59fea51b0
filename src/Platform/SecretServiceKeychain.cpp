#include "Platform/Keychain.h"

#include <libsecret/secret.h>

#include "Platform/GLibPtr.h"

namespace Platform {

namespace {

constexpr const char* kServiceAttribute = "service";
constexpr const char* kAccountAttribute = "account";

// One schema for every secret of the browser: the item's purpose is the
// "service" attribute ("FenwixBrowser.paired-mac", ...), its owner the "account".
const SecretSchema* schema() {
    static const SecretSchema s = {
        "org.fenwix.FenwixBrowser.Secret",
        SECRET_SCHEMA_NONE,
        {
            {kServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {kAccountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

// The texts say what went wrong and what to do; the Secret Service's own
// description follows for the details.
Error keychainError(const GErrorOut& error, const char* what) {
    const GError* e = error.get();
    const std::string detail = e && e->message ? e->message : "unknown error";
    const bool unreachable =
        e && (e->domain == G_DBUS_ERROR || e->domain == G_IO_ERROR || e->domain == G_SPAWN_ERROR);
    if (unreachable)
        return errorOf(KeychainError::Unavailable,
                       std::string("Couldn't ") + what +
                           ": no Secret Service (desktop keyring) is running. Start GNOME Keyring or "
                           "another Secret Service, then try again. (" +
                           detail + ")");
    return errorOf(KeychainError::Refused,
                   std::string("Couldn't ") + what + ": the keyring refused (" + detail + ").");
}

class SecretServiceKeychain final : public Keychain {
  public:
    Result<std::optional<std::string>> read(const std::string& service, const std::string& account) override {
        GErrorOut error;
        gchar* secret =
            secret_password_lookup_sync(schema(), nullptr, error.out(), kServiceAttribute, service.c_str(),
                                        kAccountAttribute, account.c_str(), nullptr);
        if (error)
            return keychainError(error, "read the secret");
        if (!secret)
            return std::optional<std::string>();
        std::string value(secret);
        secret_password_free(secret);
        return std::optional<std::string>(std::move(value));
    }

    Result<void> write(const std::string& service, const std::string& account, const std::string& secret,
                       const std::string& label) override {
        GErrorOut error;
        // Storing with the same attributes replaces the earlier item.
        const gboolean stored = secret_password_store_sync(
            schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, error.out(),
            kServiceAttribute, service.c_str(), kAccountAttribute, account.c_str(), nullptr);
        if (error || !stored)
            return keychainError(error, "save the secret");
        return {};
    }

    Result<void> remove(const std::string& service, const std::string& account) override {
        GErrorOut error;
        secret_password_clear_sync(schema(), nullptr, error.out(), kServiceAttribute, service.c_str(),
                                   kAccountAttribute, account.c_str(), nullptr);
        if (error)
            return keychainError(error, "remove the secret");
        return {};
    }
};

} // namespace

std::unique_ptr<Keychain> Keychain::secretService() {
    return std::make_unique<SecretServiceKeychain>();
}

} // namespace Platform
