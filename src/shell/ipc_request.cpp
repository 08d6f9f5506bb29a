/*
 * Turns a scheme request into a command call in two steps and builds the responses.
 * parse_ipc_request judges the method, path and headers before the body is read; parse_ipc_payload
 * then takes the body with the raw flag and arguments from the first step. Errors come back as
 * results, whose text ipc_failure can wrap.
 */
#include "shell/ipc_request.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>

#include "support/json_arguments.h"
#include "support/uri.h"

namespace vorda::shell {
namespace {

// The arguments header must be listed, since a browser's preflight otherwise blocks a cross-origin
// call that carries it.
const std::vector<std::pair<std::string, std::string>>& cors_headers() {
  static const std::vector<std::pair<std::string, std::string>> headers{
      {"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Allow-Methods", "POST, OPTIONS"},
      {"Access-Control-Allow-Headers", std::string("Content-Type, ") + kArgumentsHeader},
  };
  return headers;
}

SchemeResponse answer(int status, std::string body) {
  SchemeResponse r{status, cors_headers(), std::move(body)};
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

bool is_octet_stream(const std::string* content_type) {
  if (!content_type) return false;
  std::string_view type(*content_type);
  // Drops parameters: "application/octet-stream ; x=1" is cut at the semicolon, then loses its
  // trailing space. Without a semicolon the whole value stays.
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  return type == "application/octet-stream";
}

// A length the request announces, where it does: refused without reading a byte of the body.
bool announces_more_than(const std::string* content_length, std::size_t cap) {
  if (!content_length) return false;
  std::uint64_t length = 0;
  const char* end = content_length->data() + content_length->size();
  auto [at, ec] = std::from_chars(content_length->data(), end, length);
  // A number too large for 64 bits leaves `length` at 0, so the error code has to count as too
  // large. With a cap of 268435456, that exact length passes and 268435457 is refused. Text that
  // is not wholly a number, such as "12x", announces nothing.
  return ec == std::errc::result_out_of_range || (ec == std::errc() && at == end && length > cap);
}

}  // namespace

std::string ipc_command_name(std::string_view path) {
  // Decoding comes before stripping, so encoded slashes go too: "/%2Fopen" becomes "//open", then
  // "open".
  std::string command = uri::percent_decode(path);
  while (!command.empty() && command.front() == '/') command.erase(command.begin());
  return command;
}

Result<IpcRequest> parse_ipc_request(const SchemeRequest& request, std::string_view path) {
  if (request.method != "POST")
    return err(fmt::format("ipc requests must be POST, not {}", request.method));
  std::string command = ipc_command_name(path);
  if (command.empty()) return err("ipc request names no command");

  if (announces_more_than(request.header("Content-Length"), kMaxIpcBodyBytes))
    return err(ipc_body_too_large());
  IpcRequest out{std::move(command), is_octet_stream(request.header("Content-Type")), {}};
  if (const std::string* arguments = request.header(kArgumentsHeader)) {
    // Without a raw body the arguments are the body itself, so a header beside it would be a
    // second source.
    if (!out.raw)
      return err(
          fmt::format("invalid ipc arguments: the {} header goes with a body of type "
                      "application/octet-stream",
                      kArgumentsHeader));
    // Checked before the copy; exactly 65536 bytes still pass.
    if (arguments->size() > kMaxIpcArgumentsBytes) return err(ipc_arguments_too_large());
    out.arguments = *arguments;
  }
  return out;
}

std::string ipc_body_too_large() {
  return fmt::format("invalid ipc body: larger than the limit of {} MiB", kMaxIpcBodyBytes >> 20);
}

std::string ipc_arguments_too_large() {
  return fmt::format("invalid ipc arguments: the {} header is larger than the limit of {} KiB",
                     kArgumentsHeader, kMaxIpcArgumentsBytes >> 10);
}

namespace {

Result<json::Arguments> arguments_object(std::string_view text, const char* what) {
  // Empty text stands for an empty object, so a call without arguments parses like any other.
  // Valid JSON of another kind, such as [1], fails the object check below.
  auto args = json::parse_arguments(text.empty() ? std::string_view("{}") : text);
  if (!args) return err(fmt::format("invalid ipc {}: {}", what, args.error()));
  if (!args->object.is_object())
    return err(fmt::format("invalid ipc {}: the arguments must be a JSON object", what));
  return std::move(*args);
}

}  // namespace

Result<Payload> parse_ipc_payload(bool raw, std::string body, std::string_view arguments) {
  Payload out;
  auto args =
      arguments_object(raw ? arguments : std::string_view(body), raw ? "arguments" : "body");
  if (!args) return std::move(args).take_error();
  out.json = std::move(*args);
  // The raw body moves only once the arguments are accepted; a refused call returns just the
  // error.
  if (raw) out.raw = std::move(body);
  return out;
}

SchemeResponse ipc_success(std::string json_text) { return answer(200, std::move(json_text)); }

SchemeResponse ipc_bytes(std::vector<std::uint8_t> bytes) {
  // The string body stays empty and the bytes go in the last field; `answer` would label them as
  // JSON.
  SchemeResponse r{200, cors_headers(), {}, nullptr, std::move(bytes)};
  r.headers.emplace_back("Content-Type", "application/octet-stream");
  return r;
}

SchemeResponse ipc_file(std::shared_ptr<FileBody> body) {
  SchemeResponse r{200, cors_headers(), {}, std::move(body), {}};
  r.headers.emplace_back("Content-Type", "application/octet-stream");
  return r;
}

SchemeResponse ipc_failure(std::string_view error_text) {
  // Dumping the text as a JSON string escapes quotes and line breaks, so the body stays valid
  // JSON.
  return answer(400, json::dump(json::Json(std::string(error_text))));
}

SchemeResponse ipc_preflight() { return {204, cors_headers(), ""}; }

}  // namespace vorda::shell
