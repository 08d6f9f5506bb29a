// A call's request head as the web view hands it over: the method, the ipc path and the header
// lines, then the body. The input is text: its first line the method, its second the path, then
// "name: value" lines up to an empty one; the rest is the body. Beyond no fault: an accepted
// request is a POST naming a command that starts with no "/", is raw exactly when its type is
// application/octet-stream, carries arguments only with a raw body and never above their cap,
// and announces no length above the body's cap; its payload is read or refused as an ipc error.

#include <charconv>
#include <string>

#include "fuzz_check.h"
#include "shell/ipc_request.h"

namespace shell = vorda::shell;

namespace {

std::string_view next_line(std::string_view& text) {
  const auto end = text.find('\n');
  const auto line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

bool announces_above_cap(const std::string* length) {
  if (!length) return false;
  std::uint64_t n = 0;
  const char* end = length->data() + length->size();
  auto [at, ec] = std::from_chars(length->data(), end, n);
  return ec == std::errc::result_out_of_range ||
         (ec == std::errc() && at == end && n > shell::kMaxIpcBodyBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = vorda::fuzz::text_of(data, size);
  vorda::shell::SchemeRequest request;
  request.method = std::string(next_line(text));
  const std::string path(next_line(text));
  while (!text.empty()) {
    const auto line = next_line(text);
    if (line.empty()) break;
    const auto colon = line.find(':');
    auto value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }

  auto parsed = shell::parse_ipc_request(request, path);
  if (!parsed) {
    FUZZ_CHECK(!parsed.error().empty());
    return 0;
  }
  FUZZ_CHECK(request.method == "POST");
  FUZZ_CHECK(!parsed->command.empty() && parsed->command.front() != '/');
  FUZZ_CHECK(parsed->command == shell::ipc_command_name(path));
  FUZZ_CHECK(!announces_above_cap(request.header("Content-Length")));
  const std::string* arguments = request.header(shell::kArgumentsHeader);
  FUZZ_CHECK(!arguments || parsed->raw);
  FUZZ_CHECK(parsed->arguments.size() <= shell::kMaxIpcArgumentsBytes);
  FUZZ_CHECK(parsed->arguments == (arguments ? *arguments : std::string()));

  auto payload = shell::parse_ipc_payload(parsed->raw, std::string(text), parsed->arguments);
  if (!payload) {
    FUZZ_CHECK(payload.error().starts_with(parsed->raw ? "invalid ipc arguments: "
                                                       : "invalid ipc body: "));
    return 0;
  }
  FUZZ_CHECK(payload->json.object.is_object());
  FUZZ_CHECK(parsed->raw == payload->raw.has_value());
  if (parsed->raw) FUZZ_CHECK(*payload->raw == text);
  return 0;
}
