#include "shell/credential_store_libsecret.h"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <string>

#include "support/identity.h"

namespace vorda::shell {
namespace {

const std::string kSchemaName = std::string(identity::kIdentifier) + ".Credential";

// Entries are identified by their two attributes alone, so an entry is the same whichever
// program wrote it.
const SecretSchema kSchema = {
    kSchemaName.c_str(),
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

constexpr const char* kContentType = "text/plain";

struct ErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct ServiceDeleter {
  void operator()(SecretService* s) const { g_object_unref(s); }
};
using ServicePtr = std::unique_ptr<SecretService, ServiceDeleter>;

struct ValueDeleter {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;

struct TableDeleter {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using TablePtr = std::unique_ptr<GHashTable, TableDeleter>;

// Failures that mean the Secret Service cannot be reached at all: no session bus, nobody owning
// the service's name and no way to start it, or a bus that went away mid-call.
bool is_unreachable(const GError* e) {
  if (e->domain == G_IO_ERROR) return true;
  if (e->domain != G_DBUS_ERROR) return false;
  switch (e->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_BAD_ADDRESS:
    case G_DBUS_ERROR_NO_NETWORK:
    case G_DBUS_ERROR_AUTH_FAILED:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
      return true;
    default:
      return false;
  }
}

Error store_error(const GError* e) {
  const char* message = e ? e->message : "the store refused the request";
  if (e && is_unreachable(e))
    return err(fmt::format("Couldn't access platform secure storage: {}", message));
  return err(fmt::format("Platform secure storage failure: {}", message));
}

// Text that may contain U+0000: GLib's validator stops at a NUL, so each piece between NULs is
// checked on its own.
bool is_utf8(std::string_view bytes) {
  for (;;) {
    auto nul = bytes.find('\0');
    auto piece = bytes.substr(0, nul);
    if (!g_utf8_validate_len(piece.data(), piece.size(), nullptr)) return false;
    if (nul == std::string_view::npos) return true;
    bytes.remove_prefix(nul + 1);
  }
}

// D-Bus strings carry neither NULs nor invalid UTF-8; libsecret would refuse such attributes
// without an error, which would read as "no entry".
bool carries_as_attribute(const std::string& text) {
  return text.find('\0') == std::string::npos && is_utf8(text);
}

class LibsecretStore : public CredentialStore {
 public:
  Status set(const std::string& service, const std::string& account,
             const std::string& secret) override {
    auto attributes = attributes_for(service, account);
    if (!attributes) return std::move(attributes).take_error();
    auto connected = connect();
    if (!connected) return std::move(connected).take_error();
    ValuePtr value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), kContentType));
    auto label = fmt::format("{}.{}", account, service);
    GError* error = nullptr;
    bool stored = secret_service_store_sync(connected->get(), &kSchema, attributes->get(),
                                            SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                            nullptr, &error);
    ErrorPtr owned(error);
    if (!stored) return store_error(owned.get());
    return {};
  }

  Result<std::optional<std::string>> get(const std::string& service,
                                         const std::string& account) override {
    auto attributes = attributes_for(service, account);
    if (!attributes) return std::move(attributes).take_error();
    auto connected = connect();
    if (!connected) return std::move(connected).take_error();
    GError* error = nullptr;
    ValuePtr value(
        secret_service_lookup_sync(connected->get(), &kSchema, attributes->get(), nullptr, &error));
    ErrorPtr owned(error);
    if (owned) return store_error(owned.get());
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    std::string_view text(bytes, length);
    if (!is_utf8(text)) return err("Data is not UTF-8 encoded");
    return std::optional<std::string>(std::string(text));
  }

  Status remove(const std::string& service, const std::string& account) override {
    auto attributes = attributes_for(service, account);
    if (!attributes) return std::move(attributes).take_error();
    auto connected = connect();
    if (!connected) return std::move(connected).take_error();
    GError* error = nullptr;
    // False without an error: there was nothing to delete.
    secret_service_clear_sync(connected->get(), &kSchema, attributes->get(), nullptr, &error);
    ErrorPtr owned(error);
    if (owned) return store_error(owned.get());
    return {};
  }

 private:
  // The Secret Service itself, never libsecret's file backend: secrets stay with the desktop's
  // keyring or are not kept at all. libsecret shares one connection per process, safely across
  // threads; its sync calls run their own main context, so they work on any thread.
  static Result<ServicePtr> connect() {
    GError* error = nullptr;
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    ErrorPtr owned(error);
    if (!service) return store_error(owned.get());
    return service;
  }

  // The table points into `service` and `account`, which outlive each call.
  static Result<TablePtr> attributes_for(const std::string& service, const std::string& account) {
    if (!carries_as_attribute(service) || !carries_as_attribute(account))
      return err("Platform secure storage failure: the attributes cannot be stored");
    TablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"),
                        const_cast<char*>(service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"),
                        const_cast<char*>(account.c_str()));
    return table;
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_libsecret_store() {
  return std::make_unique<LibsecretStore>();
}

}  // namespace vorda::shell
