/*
 * Runs an operation's body on the runtime's blocking pool and reads the JSON arguments it needs.
 * The task owns a copy of the call, reads its payload, runs the body and hands the result or the
 * error to the responder. Args points into the call's own JSON, so the call must outlive it. A
 * missing key and a null count as the same, and a value of the wrong type is refused.
 */
#include "shell/plugins/fs_args.h"

#include <fmt/format.h>

#include <limits>

namespace vorda::shell::plugins {
namespace {

const json::Json& null_value() {
  static const json::Json null;
  return null;
}

// Takes both integer forms of the JSON library: 7 passes whether stored signed or unsigned, while
// -1 and 3.0 give none, since a float is no integer here even without a fraction.
std::optional<std::uint64_t> whole_number(const json::Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

const json::Json& empty_object() {
  static const json::Json object = json::Json::object();
  return object;
}

void deliver(Responder& responder, Result<Reply> reply) {
  if (!reply) return responder.reject(reply.error());
  if (auto* bytes = std::get_if<Bytes>(&*reply))
    responder.resolve_bytes(std::move(*bytes));
  else if (auto* file = std::get_if<std::shared_ptr<FileBody>>(&*reply))
    responder.resolve_file(std::move(*file));
  else if (auto* text = std::get_if<std::string>(&*reply))
    responder.resolve(std::move(*text));
}

}  // namespace

PluginOperation off_main(Runtime& runtime, Body body) {
  // The call is copied because the task may run after this lambda has returned; the runtime is
  // held by reference and must outlive the operation.
  return [&runtime, body = std::move(body)](const Call& call) {
    runtime.spawn_blocking([body, call = Call(call)]() mutable {
      Result<Reply> reply = [&]() -> Result<Reply> {
        if (auto read = read_payload(call); !read) return std::move(read).take_error();
        try {
          return body(call);
        } catch (const std::exception& e) {
          // Without this catch an exception from the body would leave the task before deliver
          // could answer the call.
          return err(fmt::format("{} failed: {}", call.command, e.what()));
        }
      }();
      deliver(*call.responder, std::move(reply));
    });
  };
}

// A payload that is not an object, such as an array, is read as an empty one, so each key then
// counts as missing.
Args::Args(const Call& call)
    : command_(call.command),
      object_(call.payload.json.object.is_object() ? &call.payload.json.object : &empty_object()) {}

const json::Json& Args::value(const char* key) const {
  auto it = object_->find(key);
  return it == object_->end() ? null_value() : *it;
}

Error Args::invalid(const char* key, const std::string& cause) const {
  return err(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, cause));
}

Result<std::string> Args::text(const char* key) const {
  const auto& v = value(key);
  if (v.is_null())
    return invalid(key, fmt::format("command {} missing required key {}", command_, key));
  if (!v.is_string()) return invalid(key, "expected a string");
  return v.get<std::string>();
}

Result<std::optional<std::string>> Args::optional_text(const char* key) const {
  const auto& v = value(key);
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return invalid(key, "expected a string");
  return std::optional<std::string>(v.get<std::string>());
}

Result<std::optional<std::uint64_t>> Args::optional_count(const char* key,
                                                          std::uint64_t max) const {
  const auto& v = value(key);
  if (v.is_null()) return std::optional<std::uint64_t>();
  auto n = whole_number(v);
  if (!n || *n > max) return invalid(key, fmt::format("expected a whole number from 0 to {}", max));
  return n;
}

Result<std::optional<bool>> Args::optional_flag(const char* key) const {
  const auto& v = value(key);
  if (v.is_null()) return std::optional<bool>();
  if (!v.is_boolean()) return invalid(key, "expected a boolean");
  return std::optional<bool>(v.get<bool>());
}

Result<std::optional<Bytes>> Args::optional_bytes(const char* key) const {
  const auto& v = value(key);
  if (v.is_null()) return std::optional<Bytes>();
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    return std::optional<Bytes>(Bytes(s.begin(), s.end()));
  }
  if (!v.is_array()) return invalid(key, "expected a string or an array of bytes");
  Bytes out;
  out.reserve(v.size());
  for (const auto& b : v) {
    auto n = whole_number(b);
    // One bad element refuses the whole array: [72, 105] gives the bytes of "Hi", while [72, 256]
    // fails, where the cast alone would store 0.
    if (!n || *n > 255) return invalid(key, "expected a string or an array of bytes");
    out.push_back(static_cast<std::uint8_t>(*n));
  }
  return std::optional<Bytes>(std::move(out));
}

Result<std::optional<std::string>> take_content(Call& call, const char* key) {
  if (call.payload.raw) {
    std::optional<std::string> content = std::move(call.payload.raw);
    // Moving from an optional leaves it engaged, so the reset is what marks the raw body as taken.
    call.payload.raw.reset();
    return content;
  }
  auto bytes = Args(call).optional_bytes(key);
  if (!bytes) return std::move(bytes).take_error();
  // An empty string or array passes this test as content of length zero; only a missing or null
  // key gives none.
  if (!*bytes) return std::optional<std::string>();
  return std::optional<std::string>(std::in_place, (*bytes)->begin(), (*bytes)->end());
}

Result<Args> Args::object(const char* key) const {
  const auto& v = value(key);
  if (v.is_null()) return Args(command_, empty_object());
  if (!v.is_object()) return invalid(key, "expected an object");
  // The nested Args keeps the command for its refusals and points into the call's JSON, not at
  // this Args, so it may outlive this one but not the call.
  return Args(command_, v);
}

Result<ResourceId> resource_id(const Args& args) {
  // The limit is the largest ResourceId, so the cast below cannot change the number.
  auto id = args.optional_count("rid", std::numeric_limits<ResourceId>::max());
  if (!id) return std::move(id).take_error();
  if (!*id) return args.invalid("rid", "command missing required key rid");
  return static_cast<ResourceId>(**id);
}

Error unknown_resource(ResourceId id) { return err(fmt::format("unknown resource id {}", id)); }

}  // namespace vorda::shell::plugins
