#pragma once
// The fs plugin's own argument reading, until its operations are rows too.

#include "shell/plugins/plugin_call.h"

namespace vorda::shell::plugins {

using Body = std::function<Result<Reply>(Call& call)>;
using Operations = PluginOperations;

// An operation that reads the call's body (if the host left it unread) and runs `body` on the
// runtime's blocking pool, and answers with its result.
PluginOperation off_main(Runtime& runtime, Body body);

// The arguments of a call, read by key; every refusal names the key and the command.
class Args {
 public:
  explicit Args(const Call& call);

  Result<std::string> text(const char* key) const;
  Result<std::optional<std::string>> optional_text(const char* key) const;
  // A whole number in [0, max], or none when missing or null.
  Result<std::optional<std::uint64_t>> optional_count(const char* key, std::uint64_t max) const;
  Result<std::optional<bool>> optional_flag(const char* key) const;
  // Bytes given as a text (its UTF-8) or as an array of byte values; none when missing or null.
  Result<std::optional<Bytes>> optional_bytes(const char* key) const;
  // The object under `key` (missing or null: an empty one).
  Result<Args> object(const char* key) const;
  // The value under `key`, or null.
  const json::Json& value(const char* key) const;

  Error invalid(const char* key, const std::string& cause) const;

 private:
  Args(std::string command, const json::Json& object)
      : command_(std::move(command)), object_(&object) {}
  std::string command_;
  const json::Json* object_;
};

// The bytes a call carries: the raw body when the page sent one (taken out of the call, not
// copied), otherwise the JSON argument `key` as Args::optional_bytes reads it; none when neither
// is there.
Result<std::optional<std::string>> take_content(Call& call, const char* key);

// The page's resource number under "rid".
Result<ResourceId> resource_id(const Args& args);
// "unknown resource id {}".
Error unknown_resource(ResourceId id);

}  // namespace vorda::shell::plugins
