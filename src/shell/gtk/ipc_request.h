#pragma once
// The command channel ipc://localhost/<command>: reading a request into a command name and its
// payload, and the shape of its answers. Pure functions, no WebKit.

#include <cstddef>
#include <string>
#include <string_view>

#include "shell/ipc.h"
#include "shell/scheme.h"
#include "support/result.h"

namespace vorda::shell::gtk {

struct IpcRequest {
  std::string command;
  bool raw = false;  // the body is raw bytes, not the JSON object of the arguments
};

// The command an ipc path names: without its leading "/", percent-decoded.
std::string ipc_command_name(std::string_view path);

// POST only. The command is the URI's path without its leading "/", percent-decoded. A body of
// type application/octet-stream is passed as raw bytes; any other body is the JSON object of the
// arguments (an empty body meaning no arguments). The body itself is not read here; one whose
// Content-Length announces more than kMaxIpcBodyBytes is refused at once.
Result<IpcRequest> parse_ipc_request(const SchemeRequest& request, std::string_view path);

// Bodies above this are refused before they are read whole. The largest real payload, a data
// file written as a JSON array of bytes, stays well below it.
inline constexpr std::size_t kMaxIpcBodyBytes = std::size_t{256} << 20;
// The refusal of such a body.
std::string ipc_body_too_large();

// The payload of a body read whole (see parse_ipc_request for `raw`).
Result<Payload> parse_ipc_payload(bool raw, std::string_view body);

// 200 with the JSON text of the answer.
SchemeResponse ipc_success(std::string json_text);
// 200 with raw bytes (application/octet-stream): the page reads them as an ArrayBuffer.
SchemeResponse ipc_bytes(std::vector<std::uint8_t> bytes);
// 400 with the error text as a JSON string.
SchemeResponse ipc_failure(std::string_view error_text);
// The CORS preflight of a POST from the own scheme's pages.
SchemeResponse ipc_preflight();

}  // namespace vorda::shell::gtk
