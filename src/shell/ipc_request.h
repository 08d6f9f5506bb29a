#pragma once
// The command channel ipc://localhost/<command>: reading a request into a command name and its
// payload, and the shape of its answers. Pure functions, no WebKit.

#include <cstddef>
#include <string>
#include <string_view>

#include "shell/ipc.h"
#include "shell/scheme.h"
#include "support/result.h"

namespace vorda::shell {

struct IpcRequest {
  std::string command;
  bool raw = false;  // the body is raw bytes, not the JSON object of the arguments
  // With a raw body: the JSON object of the arguments, from the kArgumentsHeader header (empty:
  // none), not parsed yet.
  std::string arguments;
};

// The header that carries the JSON arguments of a call whose body is raw bytes (a file's
// content, a request body), so that the bytes travel as they are, never as JSON numbers.
inline constexpr const char* kArgumentsHeader = "Vorda-Arguments";
// Arguments above this are refused before they are parsed.
inline constexpr std::size_t kMaxIpcArgumentsBytes = std::size_t{64} << 10;

// The command an ipc path names: without its leading "/", percent-decoded.
std::string ipc_command_name(std::string_view path);

// POST only. The command is the URI's path without its leading "/", percent-decoded. A body of
// type application/octet-stream is passed as raw bytes, with the arguments in the
// kArgumentsHeader header (at most kMaxIpcArgumentsBytes; the header with any other body is
// refused); any other body is the JSON object of the arguments (an empty body meaning no
// arguments). The body itself is not read here; one whose Content-Length announces more than
// kMaxIpcBodyBytes is refused at once.
Result<IpcRequest> parse_ipc_request(const SchemeRequest& request, std::string_view path);

// Bodies above this are refused before they are read whole. The largest real payload, a data
// file written as a JSON array of bytes, stays well below it; larger files go a piece at a time
// (the file-system plugin's open and write).
inline constexpr std::size_t kMaxIpcBodyBytes = std::size_t{256} << 20;
// The refusal of such a body.
std::string ipc_body_too_large();

// The refusal of arguments above kMaxIpcArgumentsBytes.
std::string ipc_arguments_too_large();

// The payload of a body read whole (see parse_ipc_request for `raw` and `arguments`). A raw body
// is moved into the payload as it is.
Result<Payload> parse_ipc_payload(bool raw, std::string body, std::string_view arguments = {});

// 200 with the JSON text of the answer.
SchemeResponse ipc_success(std::string json_text);
// 200 with raw bytes (application/octet-stream): the page reads them as an ArrayBuffer.
SchemeResponse ipc_bytes(std::vector<std::uint8_t> bytes);
// 200 with raw bytes that lie in a file, read a piece at a time as the answer goes out.
SchemeResponse ipc_file(std::shared_ptr<FileBody> body);
// 400 with the error text as a JSON string.
SchemeResponse ipc_failure(std::string_view error_text);
// The CORS preflight of a POST from the own scheme's pages.
SchemeResponse ipc_preflight();

}  // namespace vorda::shell
