#pragma once
// What the native plugins share: the table of a plugin's operations, the reading of their
// arguments, and running an operation on the blocking pool so that the main thread, which hands
// plugin calls over, never waits on a file or a peer.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/ipc.h"
#include "shell/resources.h"
#include "shell/runtime.h"
#include "support/result.h"

// Binds `name` to the result of `expr`, or leaves the enclosing function with its error.
#define VORDA_TRY(name, expr) \
  auto name = (expr);         \
  if (!name) return std::move(name).take_error()

namespace vorda::shell::plugins {

using Operation = std::function<void(const Call& call)>;
using Operations = std::map<std::string, Operation, std::less<>>;

using Bytes = std::vector<std::uint8_t>;
// An operation's answer: JSON text, raw bytes, or raw bytes that lie in a file (read a piece at a
// time as the answer goes out, never held whole).
using Reply = std::variant<std::string, Bytes, std::shared_ptr<FileBody>>;
// The call is the body's own: it may take the payload's raw bytes out of it.
using Body = std::function<Result<Reply>(Call& call)>;
// A JSON answer. Out of line: inlined, g++ 12 takes the variant's other alternative for the one
// being destroyed and warns.
Result<Reply> json_reply(std::string json_text);

// An operation that reads the call's body (if the host left it unread) and runs `body` on the
// runtime's blocking pool, and answers with its result.
Operation off_main(Runtime& runtime, Body body);

// The answer of an operation whose work ends later (a transfer on the loop): called once, from
// any thread.
using Later = std::function<void(Result<Reply> reply)>;
using LaterBody = std::function<void(const Call& call, Later answer)>;
// As off_main, but `body` only starts the work and returns; the work answers through `answer`
// when it ends, so no thread waits for it.
Operation off_main_later(Runtime& runtime, LaterBody body);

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
