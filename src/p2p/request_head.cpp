/*
 * Finds the end of a request head in the bytes received so far and reads the finished head in one
 * pass over its lines. head_length() works on the raw bytes and resumes where it stopped, while
 * read_request_head() works on a copy in valid UTF-8. The views passed between the helpers point
 * into that copy, so whatever outlives the call is stored as strings.
 */
#include "p2p/request_head.h"

#include "support/ascii.h"
#include "support/unicode.h"

namespace vorda::p2p {

namespace {

// Calls `line` with each line of `text`, without its "\n" and one "\r" before it; a last line
// without "\n" counts whole.
template <class Line>
void for_each_line(std::string_view text, Line line) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view current = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Only a line that had its "\n" loses a "\r"; an unfinished last line keeps it.
    if (end != std::string_view::npos && !current.empty() && current.back() == '\r')
      current.remove_suffix(1);
    line(current);
  }
}

// A header line's name and value, split at its first ":"; none for a line without one.
struct Field {
  std::string_view name, value;
};
std::optional<Field> field_of(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return Field{ascii::trim(line.substr(0, colon)), line.substr(colon + 1)};
}

// "h2c, WebSocket" matches at its second item; "websocket2" does not, since whole items are
// compared.
bool names_websocket(std::string_view upgrade) {
  while (!upgrade.empty()) {
    const auto comma = upgrade.find(',');
    if (ascii::iequals(ascii::trim(upgrade.substr(0, comma)), "websocket")) return true;
    if (comma == std::string_view::npos) break;
    upgrade.remove_prefix(comma + 1);
  }
  return false;
}

bool is_transfer_path(std::string_view path) {
  return path.substr(0, path.find('?')) == "/transfer";
}

}  // namespace

std::optional<std::size_t> head_length(std::string_view bytes, std::size_t& line_start) {
  for (;;) {
    const auto end = bytes.find('\n', line_start);
    // line_start stays at the start of the unfinished line, so a "\r" whose "\n" comes later is
    // still seen together with it.
    if (end == std::string_view::npos) return std::nullopt;
    // For "GET / HTTP/1.1\r\n\r\n" the first "\n", at 15, moves line_start to 16; the next, at 17,
    // follows a lone "\r", so the length is 18.
    const bool empty = end == line_start || (end == line_start + 1 && bytes[line_start] == '\r');
    line_start = end + 1;
    if (empty) return line_start;
  }
}

RequestHead read_request_head(std::string_view bytes) {
  const std::string text = unicode::lossy_utf8(bytes);
  RequestHead head;
  bool first = true, token_decided = false, upgrade = false;
  for_each_line(text, [&](std::string_view line) {
    if (first) {
      first = false;
      const auto words = unicode::white_space_words(line);
      if (words.size() >= 2) {
        head.method = words[0];
        head.path = words[1];
      }
    }
    // The request line is searched too: a line without ":" is skipped like any other.
    const auto field = field_of(line);
    if (!field) return;
    if (!token_decided && ascii::iequals(field->name, "authorization")) {
      // Set before the value is judged: a first Authorization in another form leaves no token, and
      // a later bearer line cannot supply one.
      token_decided = true;
      head.token = bearer_token(field->value);
    } else if (ascii::iequals(field->name, "upgrade")) {
      upgrade = upgrade || names_websocket(field->value);
    }
  });
  head.transfer_channel = upgrade && is_transfer_path(head.path);
  return head;
}

std::optional<std::string> bearer_token(std::string_view authorization) {
  const std::string_view value = ascii::trim(authorization);
  const auto blank = value.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  if (!ascii::iequals(value.substr(0, blank), "bearer")) return std::nullopt;
  const std::string_view token = ascii::trim(value.substr(blank + 1));
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

}  // namespace vorda::p2p
