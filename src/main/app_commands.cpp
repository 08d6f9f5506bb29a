#include "main/app_commands.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <sstream>

#include "shell/credential_store.h"
#include "shell/settings.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/identity.h"

namespace vorda::app_commands {

using commands::Answer;
using commands::answer;
using commands::answer_null;
using commands::CommandContext;
using json::Json;

namespace {

// The store's limits, checked before anything is written so that every platform refuses the
// same entries.
constexpr std::size_t kMaxAccountBytes = 513;
constexpr std::size_t kMaxSecretUtf16Units = 1280;

std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += (c >= 0xF0) ? 2 : 1;      // four-byte sequences need a surrogate pair
  }
  return units;
}

Result<std::string> read_small_file(const std::filesystem::path& path) {
  auto content = files::read_file(path);
  if (!content) return err(fmt::format("{}: {}", path.string(), content.error()));
  return content;
}

struct CredentialEntry {
  std::string service;
  std::string account;
};

const std::string& key_too_long() {
  static const std::string text = fmt::format(
      "Attribute 'username' is longer than platform limit of {} chars", kMaxAccountBytes);
  return text;
}

// A body too large to hold a key within the store's limit is refused with the store's own text
// before it is parsed.
const shell::BodyLimit& key_body_limit() {
  static const shell::BodyLimit limit{
      shell::args::text_argument_body_bytes("key", kMaxAccountBytes), key_too_long()};
  return limit;
}

Result<CredentialEntry> credential_entry(const std::string& key) {
  if (key.size() > kMaxAccountBytes) return err(key_too_long());
  // The store's attributes end at a NUL, so "a\0b" would silently share the entry of "a".
  if (key.find('\0') != std::string::npos)
    return err("Attribute username is invalid: it contains a NUL character");
  return CredentialEntry{kCredentialService, key};
}

Status check_secret(const std::string& value) {
  if (utf16_units(value) > kMaxSecretUtf16Units)
    return err(fmt::format("Attribute 'password' is longer than platform limit of {} chars",
                           kMaxSecretUtf16Units * 2));
  return {};
}

// The store answers later, from its own thread: the commands run on the credential store's side,
// which never waits for D-Bus either (a Secret Service that does not reply, a keyring prompt), so
// a call to it never holds up the calls queued behind it.

Answer keyvault_set(CommandContext& c) {
  auto entry = credential_entry(c.args.text("key"));
  if (!entry) return std::move(entry).take_error();
  auto value = c.args.text("value");
  if (auto s = check_secret(value); !s) return std::move(s).take_error();
  c.app.shell().credentials().set(entry->service, entry->account, value,
                                  [later = commands::LaterAnswer(c)](Status s) {
                                    later(commands::answer_status(std::move(s)));
                                  });
  return commands::answered_later();
}

Answer keyvault_get(CommandContext& c) {
  auto entry = credential_entry(c.args.text("key"));
  if (!entry) return std::move(entry).take_error();
  c.app.shell().credentials().get(
      entry->service, entry->account,
      [later = commands::LaterAnswer(c)](Result<std::optional<std::string>> secret) {
        if (!secret) return later(std::move(secret).take_error());
        later(*secret ? answer(Json(**secret)) : answer_null());
      });
  return commands::answered_later();
}

Answer keyvault_delete(CommandContext& c) {
  auto entry = credential_entry(c.args.text("key"));
  if (!entry) return std::move(entry).take_error();
  c.app.shell().credentials().remove(entry->service, entry->account,
                                     [later = commands::LaterAnswer(c)](Status s) {
                                       later(commands::answer_status(std::move(s)));
                                     });
  return commands::answered_later();
}

// Write, read back, delete (whatever the read gave), then answer; every failure is false.
Answer keyvault_available(CommandContext& c) {
  static constexpr const char* kProbe = "probe";
  auto entry = credential_entry(kProbeAccount);
  if (!entry) return answer(Json(false));
  shell::CredentialStore& store = c.app.shell().credentials();
  store.set(entry->service, entry->account, kProbe,
            [&store, e = *entry, later = commands::LaterAnswer(c)](const Status& written) {
              if (!written) return later(answer(Json(false)));
              store.get(e.service, e.account,
                        [&store, e, later](Result<std::optional<std::string>> read) {
                          bool ok = read && *read && **read == kProbe;
                          store.remove(e.service, e.account,
                                       [later, ok](const Status&) { later(answer(Json(ok))); });
                        });
            });
  return commands::answered_later();
}

Answer keyvault_machine_id(CommandContext&) {
  auto id = read_machine_id(kMachineIdFiles);
  if (!id) return std::move(id).take_error();
  // Invalid UTF-8 is replaced as the text is written.
  return answer(Json(*id));
}

Answer check_online_status(CommandContext& c) {
  http::Request request;
  request.method = "HEAD";
  request.url = c.app.settings().api_base + "/api/v1/health";
  request.timeout = std::chrono::seconds(5);
  auto response = http::perform(request);
  bool online = response && response->status >= 200 && response->status <= 299;
  return answer(Json(online));
}

Answer get_app_version(CommandContext&) { return answer(Json(identity::kVersion)); }

Answer restart_app(CommandContext& c) {
  c.app.shell().restart();
  return commands::no_answer();
}

}  // namespace

Result<std::string> read_machine_id(std::span<const std::filesystem::path> sources) {
  std::optional<std::string> failure;
  for (const auto& path : sources) {
    auto content = read_small_file(path);
    if (!content) {
      if (!failure) failure = content.error();
      continue;
    }
    // An empty file is an identifier not yet set up (a fresh image): the next source may hold one.
    std::istringstream words(*content);
    std::string word, last;
    while (words >> word) last = word;
    if (!last.empty()) return last;
    failure = "MachineGuid not found";
  }
  return err(failure.value_or("MachineGuid not found"));
}

std::span<const commands::CommandDef> command_rows() {
  using namespace commands::shorthand;
  static const std::vector<commands::CommandDef> rows = {
      {"keyvault_set", {text("key"), text("value")}, kKeys, kNoState, keyvault_set},
      {"keyvault_get",
       {text("key")},
       kKeys,
       kNoState,
       keyvault_get,
       commands::ReadOrder::StateFirst,
       key_body_limit()},
      {"keyvault_delete",
       {text("key")},
       kKeys,
       kNoState,
       keyvault_delete,
       commands::ReadOrder::StateFirst,
       key_body_limit()},
      {"keyvault_available", {}, kKeys, kNoState, keyvault_available},
      {"keyvault_machine_id", {}, kFiles, kNoState, keyvault_machine_id},
      {"check_online_status", {}, kTask, kNoState, check_online_status},
      {"get_app_version", {}, kCall, kNoState, get_app_version},
      {"restart_app", {}, kCall, kNoState, restart_app},
  };
  return rows;
}

}  // namespace vorda::app_commands
