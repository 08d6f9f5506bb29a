#include "shell/credential_store_libsecret.h"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "shell/posted_job.h"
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

// The store's own thread and GLib main context. libsecret's asynchronous calls answer in the
// context that was their thread's default when they began, so every call begins here and every
// answer comes from here, whether or not the thread that asked runs a GLib loop (the headless
// shell's does not) and without ever waiting on it.
class StoreThread {
 public:
  StoreThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~StoreThread() {
    // Asked through the loop itself: a quit before the loop runs would be lost.
    post([this] { g_main_loop_quit(loop_); });
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  GMainContext* context() const { return context_; }

  void post(std::function<void()> job) {
    g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, PostedJob::run,
                               PostedJob::make(std::move(job)), PostedJob::free);
  }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

// One call in flight, on the store's thread: the attributes that libsecret reads while the call
// runs, its bound, and its answer, given once. libsecret's completion always comes (a cancelled
// call completes as cancelled) and is what frees it.
template <class R>
struct Operation {
  std::string service;
  std::string account;
  TablePtr attributes;
  GCancellable* cancellable = g_cancellable_new();
  GSource* bound = nullptr;
  std::function<void(R)> done;
  bool answered = false;

  ~Operation() {
    if (bound) {
      g_source_destroy(bound);
      g_source_unref(bound);
    }
    g_object_unref(cancellable);
  }

  void answer(R r) {
    if (answered) return;
    answered = true;
    done(std::move(r));
  }
};

class LibsecretStore : public CredentialStore {
 public:
  explicit LibsecretStore(std::chrono::milliseconds bound) : bound_(bound) {}

  void set(const std::string& service, const std::string& account, const std::string& secret,
           StatusDone done) override {
    start<Status>(service, account, std::move(done), [secret](Operation<Status>* op) {
      ValuePtr value(
          secret_value_new(secret.data(), static_cast<gssize>(secret.size()), kContentType));
      auto label = fmt::format("{}.{}", op->account, op->service);
      secret_service_store(
          nullptr, &kSchema, op->attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
          value.get(), op->cancellable,
          [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Operation<Status>> ended(static_cast<Operation<Status>*>(data));
            GError* error = nullptr;
            bool stored = secret_service_store_finish(nullptr, result, &error);
            ErrorPtr owned(error);
            ended->answer(stored ? Status{} : Status(store_error(owned.get())));
          },
          op);
    });
  }

  void get(const std::string& service, const std::string& account, SecretDone done) override {
    using Secret = Result<std::optional<std::string>>;
    start<Secret>(service, account, std::move(done), [](Operation<Secret>* op) {
      secret_service_lookup(
          nullptr, &kSchema, op->attributes.get(), op->cancellable,
          [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Operation<Secret>> ended(static_cast<Operation<Secret>*>(data));
            GError* error = nullptr;
            ValuePtr value(secret_service_lookup_finish(nullptr, result, &error));
            ErrorPtr owned(error);
            if (owned) return ended->answer(store_error(owned.get()));
            if (!value) return ended->answer(std::optional<std::string>());
            gsize length = 0;
            const gchar* bytes = secret_value_get(value.get(), &length);
            std::string_view text(bytes, length);
            if (!is_utf8(text)) return ended->answer(err("Data is not UTF-8 encoded"));
            ended->answer(std::optional<std::string>(std::string(text)));
          },
          op);
    });
  }

  void remove(const std::string& service, const std::string& account, StatusDone done) override {
    start<Status>(service, account, std::move(done), [](Operation<Status>* op) {
      secret_service_clear(
          nullptr, &kSchema, op->attributes.get(), op->cancellable,
          [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Operation<Status>> ended(static_cast<Operation<Status>*>(data));
            GError* error = nullptr;
            // False without an error: there was nothing to delete.
            secret_service_clear_finish(nullptr, result, &error);
            ErrorPtr owned(error);
            ended->answer(owned ? Status(store_error(owned.get())) : Status{});
          },
          op);
    });
  }

 private:
  // Checks the attributes, then begins the call on the store's thread with its bound armed.
  // When the bound passes first, the call answers the unreachable text and is cancelled, which
  // also dismisses a keyring prompt that is still open.
  template <class R>
  void start(const std::string& service, const std::string& account, std::function<void(R)> done,
             std::function<void(Operation<R>*)> begin) {
    if (!carries_as_attribute(service) || !carries_as_attribute(account))
      return done(err("Platform secure storage failure: the attributes cannot be stored"));
    auto op = new Operation<R>{service, account};
    op->attributes = attributes_for(op->service, op->account);
    op->done = std::move(done);
    thread_.post([this, op, begin = std::move(begin)] {
      op->bound = g_timeout_source_new(static_cast<guint>(bound_.count()));
      g_source_set_callback(
          op->bound,
          [](gpointer data) -> gboolean {
            auto* late = static_cast<Operation<R>*>(data);
            late->answer(
                err("Couldn't access platform secure storage: the Secret Service did not answer in "
                    "time"));
            g_cancellable_cancel(late->cancellable);
            return G_SOURCE_REMOVE;
          },
          op, nullptr);
      g_source_attach(op->bound, thread_.context());
      begin(op);
    });
  }

  // The table points into the operation's own `service` and `account`.
  static TablePtr attributes_for(const std::string& service, const std::string& account) {
    TablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"),
                        const_cast<char*>(service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"),
                        const_cast<char*>(account.c_str()));
    return table;
  }

  std::chrono::milliseconds bound_;
  StoreThread thread_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_libsecret_store(std::chrono::milliseconds bound) {
  return std::make_unique<LibsecretStore>(bound);
}

}  // namespace vorda::shell
