/*
 * Builds and parses the one-line headers that precede each body, and polls a descriptor without
 * sleeping. The three header builders share one line writer, and parse_header takes their text
 * back once the caller has cut off the newline, yielding nothing for an unknown verb, a wrong word
 * count or a bad number.
 */
#include "routing/engine_frames.h"

#include <poll.h>

#include <array>
#include <charconv>

namespace vorda::routing::frames {

namespace {

// Plain decimal digits only: no sign, no spaces, no leading '+'.
template <typename T>
std::optional<T> number(std::string_view text) {
  T value{};
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops quietly at the first non-digit, so "12x" reads as 12 with end short of the
  // text; the second test refuses that, and ec catches overflow.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Between two looks (each a system call).
constexpr int kPausesPerLook = 100;

void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

std::string line(std::string_view head, std::size_t length) {
  std::string text(head);
  text.push_back(' ');
  text += std::to_string(length);
  text.push_back('\n');
  return text;
}

}  // namespace

std::string request_header(std::string_view verb, std::size_t length) { return line(verb, length); }

std::string ok_header(int format, std::size_t length) {
  return line(std::string(kOk) + ' ' + std::to_string(format), length);
}

std::string error_header(std::size_t length) { return line(kError, length); }

std::optional<Header> parse_header(std::string_view text) {
  std::array<std::string_view, 3> words;
  std::size_t count = 0;
  while (!text.empty()) {
    if (count == words.size()) return std::nullopt;
    auto space = text.find(' ');
    words[count++] = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    // Refuses a trailing space; a doubled one yields an empty word, which fails the checks below.
    if (space != std::string_view::npos && text.empty()) return std::nullopt;
  }
  Header header;
  std::string_view length;
  if (count == 3 && words[0] == kOk) {
    auto format = number<int>(words[1]);
    if (!format) return std::nullopt;
    // Taken from the constant, not from words[0]: read_frame erases the buffer those words view
    // before it looks at the verb again.
    header.verb = kOk;
    header.format = *format;
    length = words[2];
  } else if (count == 2) {
    for (std::string_view verb : {kInit, kRoute, kError})
      if (words[0] == verb) header.verb = verb;
    if (header.verb.empty()) return std::nullopt;
    length = words[1];
  } else {
    return std::nullopt;
  }
  auto size = number<std::size_t>(length);
  if (!size || *size > kMaxBody) return std::nullopt;
  header.length = *size;
  return header;
}

bool readable_before(int fd, std::chrono::steady_clock::time_point until) {
  do {
    pollfd p{fd, POLLIN, 0};
    // An error from poll (-1) also counts as readable, leaving the caller's next read to report
    // it. The first look happens even if `until` has already passed.
    if (::poll(&p, 1, 0) != 0) return true;
    for (int i = 0; i < kPausesPerLook; ++i) cpu_pause();
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

}  // namespace vorda::routing::frames
