/*
 * Turns a row's declaration into the function that the host calls, and carries its result back to
 * the page. A call passes through run, which reads the payload and the arguments, calls the body
 * and hands the outcome to deliver. Work that ends later skips that answer and calls deliver
 * itself through the function that later() gave it.
 */
#include "shell/plugins/plugin_call.h"

#include <fmt/format.h>

#include <limits>

namespace vorda::shell::plugins {

Result<Reply> json_reply(std::string json_text) { return Reply(std::move(json_text)); }
Result<Reply> reply(const json::Json& value) { return Reply(json::dump(value)); }
Result<Reply> reply_null() { return Reply(std::string("null")); }
Result<Reply> reply_status(const Status& status) {
  if (!status) return err(status.error());
  return reply_null();
}
Result<Reply> answered_later() { return Reply(AnsweredLater{}); }

namespace {

// AnsweredLater matches no branch, so nothing is sent here and the responder stays open for the
// answer from later().
void deliver(Responder& responder, Result<Reply> reply) {
  if (!reply) return responder.reject(reply.error());
  if (auto* bytes = std::get_if<Bytes>(&*reply))
    responder.resolve_bytes(std::move(*bytes));
  else if (auto* file = std::get_if<std::shared_ptr<FileBody>>(&*reply))
    responder.resolve_file(std::move(*file));
  else if (auto* text = std::get_if<std::string>(&*reply))
    responder.resolve(std::move(*text));
}

// Reads the call's body (if the host left it unread) and its arguments, runs the body and
// answers with its result.
void run(Call& call, const std::vector<FieldSpec>& specs, const OperationBody& body) {
  // The lambda gathers every early return, including those hidden in VORDA_TRY, so that a refused
  // payload or argument also reaches deliver below.
  Result<Reply> reply = [&]() -> Result<Reply> {
    if (auto read = read_payload(call); !read) return std::move(read).take_error();
    VORDA_TRY(args, args::read_arguments(call.command, specs, call.payload, args::Reader::Plugin));
    try {
      OperationCall c{call, *args};
      // An exception from the body becomes an error that names the command, so the page still gets
      // an answer.
      return body(c);
    } catch (const std::exception& e) {
      return err(fmt::format("{} failed: {}", call.command, e.what()));
    }
  }();
  deliver(*call.responder, std::move(reply));
}

}  // namespace

LaterAnswer OperationCall::later() const {
  // Captures the responder alone, because the OperationCall and the arguments it refers to end
  // with run.
  return
      [responder = call.responder](Result<Reply> reply) { deliver(*responder, std::move(reply)); };
}

PluginOperation operation(std::vector<FieldSpec> args, Runs runs, OperationBody body,
                          Runtime* runtime) {
  struct Row {
    std::vector<FieldSpec> args;
    OperationBody body;
  };
  // Shared with the tasks it starts, which may outlast the host's table.
  auto row = std::make_shared<const Row>(Row{std::move(args), std::move(body)});
  if (runs == Runs::Main) return [row](Call call) { run(call, row->args, row->body); };
  // Pool and Later are treated alike here; they differ in what the body returns. The runtime is
  // used only on this path, which is why rows on the main thread can do without one.
  return [runtime, row](Call call) {
    runtime->spawn_blocking(
        [row, call = std::move(call)]() mutable { run(call, row->args, row->body); });
  };
}

std::optional<std::string> take_content(OperationCall& c, std::string_view key) {
  // A raw body wins over the argument, which is then not looked at.
  if (c.call.payload.raw) {
    std::optional<std::string> content = std::move(c.call.payload.raw);
    // An optional that was moved from still holds a value, so it is reset to show that the bytes
    // are gone.
    c.call.payload.raw.reset();
    return content;
  }
  const auto& given = c.args.get(key);
  if (given.is_null()) return std::nullopt;
  // A text stands for its own bytes.
  if (given.is_string()) return given.get<std::string>();
  auto bytes = c.args.bytes(key);
  return std::string(bytes.begin(), bytes.end());
}

std::optional<ResourceId> resource_number(const json::Json& given) {
  if (!given.is_number_unsigned()) return std::nullopt;
  auto value = given.get<std::uint64_t>();
  // The range is tested on the wide value, before the cast could shorten it to a different number.
  if (value == 0 || value > std::numeric_limits<ResourceId>::max()) return std::nullopt;
  return static_cast<ResourceId>(value);
}

Error unknown_resource(const json::Json& given) {
  return err(fmt::format("unknown resource id {}", given.is_null() ? "(none)" : json::dump(given)));
}

}  // namespace vorda::shell::plugins
