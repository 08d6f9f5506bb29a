#pragma once
// The command channel ipc://localhost/<command>: reading a request into a command name and its
// payload, and the shape of its answers. Pure functions, no WebKit.

#include <string>
#include <string_view>

#include "shell/ipc.h"
#include "shell/scheme.h"
#include "support/result.h"

namespace vorda::shell::gtk {

struct IpcRequest {
  std::string command;
  Payload payload;
};

// The command an ipc path names: without its leading "/", percent-decoded.
std::string ipc_command_name(std::string_view path);

// POST only. The command is the URI's path without its leading "/", percent-decoded. A body of
// type application/octet-stream is passed as raw bytes; any other body is the JSON object of the
// arguments (an empty body meaning no arguments).
Result<IpcRequest> parse_ipc_request(const SchemeRequest& request, std::string_view path);

// 200 with the JSON text of the answer.
SchemeResponse ipc_success(std::string json_text);
// 400 with the error text as a JSON string.
SchemeResponse ipc_failure(std::string_view error_text);
// The CORS preflight of a POST from the own scheme's pages.
SchemeResponse ipc_preflight();

}  // namespace vorda::shell::gtk
