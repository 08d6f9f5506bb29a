#pragma once
// A plugin's operations as rows: name, arguments, where it runs, body. The body is a named
// function of the plugin's state and the call; the arguments are read by the shell's one
// argument reader before it runs, worded as plugin operations word them. What waits on a file or
// a peer runs on the blocking pool, so the main thread, which hands plugin calls over, never
// waits on it.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/call_args.h"
#include "shell/ipc.h"
#include "shell/plugin_host.h"
#include "shell/resources.h"
#include "shell/runtime.h"
#include "support/result.h"

// Binds `name` to the result of `expr`, or leaves the enclosing function with its error.
// `name` is a declarator, which parentheses would break.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define VORDA_TRY(name, expr) \
  auto name = (expr);         \
  if (!name) return std::move(name).take_error()
// NOLINTEND(bugprone-macro-parentheses)

namespace vorda::shell::plugins {

using args::FieldSpec;
using args::RecordSpec;

using Bytes = std::vector<std::uint8_t>;
// The answer of a body whose work answers when it ends.
struct AnsweredLater {};
// An operation's answer: JSON text, raw bytes, raw bytes that lie in a file (read a piece at a
// time as the answer goes out, never held whole), or none yet.
using Reply = std::variant<std::string, Bytes, std::shared_ptr<FileBody>, AnsweredLater>;
// Out of line: inlined, g++ 12 takes the variant's other alternative for the one being destroyed
// and warns.
Result<Reply> json_reply(std::string json_text);
Result<Reply> reply(const json::Json& value);
Result<Reply> reply_null();
// Null on success, else the error text unchanged.
Result<Reply> reply_status(const Status& status);
Result<Reply> answered_later();

// The answer of work that ends later (a transfer on the loop, a dialog): called once, from any
// thread.
using LaterAnswer = std::function<void(Result<Reply> reply)>;

// What a body is handed: the call (its own: it may take the raw bytes out of it) and its
// arguments as the row declares them.
struct OperationCall {
  Call& call;
  const args::Args& args;

  LaterAnswer later() const;
};

// Where an operation runs.
enum class Runs {
  Main,   // within the call, on the main thread: what needs the toolkit or answers at once
  Pool,   // on the runtime's blocking pool: what reads or writes a file
  Later,  // on the blocking pool, where it only starts its work, which answers when it ends
};

template <class State>
struct OperationRow {
  std::string_view name;
  std::vector<FieldSpec> args;  // in reading order
  Runs runs;
  Result<Reply> (*body)(State& state, OperationCall& c);
};

using OperationBody = std::function<Result<Reply>(OperationCall& c)>;
// `runtime` may be null when no row runs off the main thread.
PluginOperation operation(std::vector<FieldSpec> args, Runs runs, OperationBody body,
                          Runtime* runtime);

// A state that the plugin does not own: it outlives the plugin (the shell, the resource table).
template <class State>
std::shared_ptr<State> borrowed(State& state) {
  return std::shared_ptr<State>(std::shared_ptr<State>(), &state);
}

template <class State>
PluginOperations operations_of(std::shared_ptr<State> state,
                               std::span<const OperationRow<State>> rows,
                               Runtime* runtime = nullptr) {
  PluginOperations out;
  for (const auto& row : rows)
    out[std::string(row.name)] = operation(
        row.args, row.runs, [state, body = row.body](OperationCall& c) { return body(*state, c); },
        runtime);
  return out;
}

template <class State, std::size_t N>
PluginOperations operations_of(std::shared_ptr<State> state, const OperationRow<State> (&rows)[N],
                               Runtime* runtime = nullptr) {
  return operations_of(std::move(state), std::span<const OperationRow<State>>(rows), runtime);
}

// The bytes a call carries: the raw body when the page sent one (taken out of the call, not
// copied), otherwise its Bytes argument `key`; none when neither is there.
std::optional<std::string> take_content(OperationCall& c, std::string_view key);

// The resource number in a page's value: a whole number from 1.
std::optional<ResourceId> resource_number(const json::Json& given);
// "unknown resource id {}": the number the page gave, or "(none)".
Error unknown_resource(const json::Json& given);

// The calling page's resource that the argument "rid" names, or the refusal; `take` also
// removes it from the table.
template <class T>
Result<std::shared_ptr<T>> page_resource(ResourceTable& resources, const OperationCall& c,
                                         bool take = false) {
  const json::Json& given = c.args.get("rid");
  std::shared_ptr<T> found;
  if (auto id = resource_number(given))
    found = take ? resources.take<T>(c.call.page, *id) : resources.get<T>(c.call.page, *id);
  if (!found) return unknown_resource(given);
  return found;
}

// Shorthands for writing rows: `using namespace plugins::shorthand;` where rows are written.
namespace shorthand {

inline constexpr Runs kMain = Runs::Main;
inline constexpr Runs kPool = Runs::Pool;
inline constexpr Runs kLater = Runs::Later;

// Checked: a value of another type is refused with the operation's text.
inline FieldSpec text(std::string_view key) { return {key, args::Type::Text}; }
inline FieldSpec optional_text(std::string_view key) { return {key, args::Type::Text, true}; }
inline FieldSpec optional_flag(std::string_view key) { return {key, args::Type::Boolean, true}; }
inline FieldSpec optional_count(std::string_view key, std::uint64_t max) {
  return {key, args::Type::Count, true, nullptr, false, max};
}
// Bytes, which the call may send as its raw body instead.
inline FieldSpec bytes(std::string_view key) { return {key, args::Type::Bytes}; }
inline FieldSpec optional_bytes(std::string_view key) { return {key, args::Type::Bytes, true}; }
// An object of options (absent: none given), its fields read as arguments of their own.
inline FieldSpec options(std::string_view key, const RecordSpec& fields) {
  return {key, args::Type::Object, true, &fields};
}
// The page's resource number, which must be given.
inline FieldSpec resource_id() {
  return {"rid", args::Type::U32, false, nullptr, false, 0, "command missing required key rid"};
}

// Taken as given: a value of another type reads as absent, the body's fallback then applies.
inline FieldSpec given_text(std::string_view key) {
  return {key, args::Type::Text, true, nullptr, true};
}
inline FieldSpec given_flag(std::string_view key) {
  return {key, args::Type::Boolean, true, nullptr, true};
}
inline FieldSpec given_count(std::string_view key) {
  return {key, args::Type::U64, true, nullptr, true};
}
inline FieldSpec given_number(std::string_view key) {
  return {key, args::Type::Number, true, nullptr, true};
}
inline FieldSpec given_bytes(std::string_view key) {
  return {key, args::Type::ByteArray, true, nullptr, true};
}
inline FieldSpec given_options(std::string_view key, const RecordSpec& fields) {
  return {key, args::Type::Object, true, &fields, true};
}
// Any value, or null.
inline FieldSpec any(std::string_view key) { return {key, args::Type::Any, true}; }
// The resource number as pages give it: anything that names no resource of theirs is unknown.
inline FieldSpec given_resource() { return any("rid"); }

}  // namespace shorthand

}  // namespace vorda::shell::plugins
