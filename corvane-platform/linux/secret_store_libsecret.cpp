// The secret store on the freedesktop Secret Service through libsecret.
#include <libsecret/secret.h>

#include <string>

#include "corvane/platform/platform_error.h"
#include "corvane/platform/secret_store.h"

namespace corvane::platform {
namespace {

// Items are found by (service, entry); the schema name keeps them apart from other programs'.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.corvane.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

std::string take_message(GError* error) {
    std::string text = error && error->message ? error->message : "unknown";
    if (error) g_error_free(error);
    return text;
}

}  // namespace

std::optional<std::string> read_secret(std::string_view service, std::string_view entry) {
    const std::string svc(service), name(entry);
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "service", svc.c_str(), "entry",
                                               name.c_str(), nullptr);
    if (error) g_error_free(error);
    if (!value) return std::nullopt;
    std::string out(value);
    secret_password_free(value);
    if (out.empty()) return std::nullopt;
    return out;
}

Status store_secret(std::string_view service, std::string_view entry, std::string_view value) {
    const std::string svc(service), name(entry), secret(value);
    const std::string label = svc + " " + name;
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                                 nullptr, &error, "service", svc.c_str(), "entry", name.c_str(),
                                                 nullptr);
    if (!stored || error) {
        return fail(PlatformError{PlatformErrorKind::Storage, "credential store refused the write: " + take_message(error)}
                        .text());
    }
    return ok();
}

void delete_secret(std::string_view service, std::string_view entry) {
    const std::string svc(service), name(entry);
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", svc.c_str(), "entry", name.c_str(), nullptr);
    if (error) g_error_free(error);
}

}  // namespace corvane::platform
