/*
 * Reads single arguments straight from a call's JSON object and sends its answer through the
 * responder. The typed readers look the key up and treat a value of the wrong type like a missing
 * one, so callers see a fallback or nullopt, not an error.
 */
#include "shell/plugins/plugin_args.h"

#include <fmt/format.h>

#include <limits>

namespace vorda::shell::plugins {

const json::Json& args_of(const Call& call) { return call.payload.json.object; }

std::string text_arg(const Call& call, const char* key, std::string fallback) {
  auto text = optional_text(call, key);
  return text ? *text : fallback;
}

std::optional<std::string> optional_text(const Call& call, const char* key) {
  const auto& args = args_of(call);
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool bool_arg(const Call& call, const char* key, bool fallback) {
  const auto& args = args_of(call);
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

json::Json value_arg(const Call& call, const char* key) {
  const auto& args = args_of(call);
  auto it = args.find(key);
  return it == args.end() ? json::Json() : *it;
}

std::optional<ResourceId> rid_arg(const Call& call, const char* key) {
  const auto& args = args_of(call);
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
  auto value = it->get<std::uint64_t>();
  // Checked before the cast, which would otherwise wrap a too large number round to a smaller one
  // that may name another resource.
  if (value == 0 || value > std::numeric_limits<ResourceId>::max()) return std::nullopt;
  return static_cast<ResourceId>(value);
}

void answer(const Call& call, const json::Json& value) {
  call.responder->resolve(json::dump(value));
}

void answer_status(const Call& call, const Status& status) {
  if (!status)
    call.responder->reject(status.error());
  else
    call.responder->resolve("null");
}

std::string unknown_resource_text(const Call& call, const char* key) {
  auto value = value_arg(call, key);
  // A null that the page gave explicitly also reads as "(none)", since value_arg returns null for
  // both.
  return fmt::format("unknown resource id {}", value.is_null() ? "(none)" : json::dump(value));
}

}  // namespace vorda::shell::plugins
