#include "main/localfile.h"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "main/localfile_root.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/unicode.h"
#include "support/uri.h"

namespace vorda::startup {

namespace {

using shell::SchemeResponse;
using Headers = decltype(SchemeResponse::headers);

constexpr const char* kAllowOrigin = "Access-Control-Allow-Origin";

// Tried in this order, so that "localhost" never becomes part of a path of the second form.
constexpr std::array<std::string_view, 3> kPrefixes = {"http://localfile.localhost/",
                                                       "localfile://localhost/", "localfile://"};

// The data root's state, made at the first request that could open the root: the root is set
// once, and each request then walks only its own path. A root that cannot be kept gets a state
// for this request alone, held by `unkept`.
LocalfileRoot& localfile_root(shell::App& app, const std::filesystem::path& root,
                              std::shared_ptr<LocalfileRoot>& unkept) {
  auto& io = app.runtime().io();
  auto& states = app.states();
  auto* kept = states.find<LocalfileRoot>();
  if (!kept) {
    auto fd = paths::open_root(root);
    // Judged by the full rule alone; the root is tried again at the next request.
    if (!fd) return *(unkept = std::make_shared<LocalfileRoot>(root, files::UniqueFd(), io));
    // Of two requests that race here the first one's is kept.
    states.manage(std::make_shared<LocalfileRoot>(root, std::move(fd), io));
    kept = states.find<LocalfileRoot>();
  }
  // As text: the kept state was made from the same cell, and a component-wise comparison of
  // paths would cost more than the rest of the lookup.
  if (kept->root().native() == root.native()) return *kept;
  return *(unkept = std::make_shared<LocalfileRoot>(root, files::UniqueFd(), io));
}

// Headers built in place: a braced list of pairs would copy every name and value once more.
template <std::size_t N>
Headers headers_of(std::pair<const char*, std::string> (&&list)[N]) {
  Headers out;
  out.reserve(N);
  for (auto& [name, value] : list) out.emplace_back(name, std::move(value));
  return out;
}

SchemeResponse with_origin(int status, std::string body = {}) {
  return {status, headers_of({{kAllowOrigin, "*"}}), std::move(body)};
}

SchemeResponse preflight() {
  return {204,
          headers_of({{kAllowOrigin, "*"},
                      {"Access-Control-Allow-Methods", "GET, HEAD, OPTIONS"},
                      {"Access-Control-Allow-Headers", "Range, Content-Type"},
                      {"Access-Control-Max-Age", "86400"}}),
          {}};
}

SchemeResponse sized(int status, std::uint64_t length, std::string body = {}) {
  return {status,
          headers_of({{"Content-Length", std::to_string(length)},
                      {"Accept-Ranges", "bytes"},
                      {kAllowOrigin, "*"}}),
          std::move(body)};
}

// A decimal of up to 64 bits with an optional leading "+".
std::optional<std::uint64_t> parse_position(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The body of a satisfiable range: a read that fails or ends early leaves zeros after what it
// read.
SchemeResponse serve_range(std::shared_ptr<const files::UniqueFd> file, std::uint64_t size,
                           std::string_view value) {
  const auto range = satisfiable_range(value, size);
  if (!range) {
    return {416,
            headers_of({{"Content-Range", fmt::format(FMT_COMPILE("bytes */{}"), size)},
                        {kAllowOrigin, "*"}}),
            {}};
  }
  const auto [first, length] = *range;
  const std::uint64_t end = first + length - 1;
  return {
      206,
      headers_of({{"Content-Range", fmt::format(FMT_COMPILE("bytes {}-{}/{}"), first, end, size)},
                  {"Content-Length", std::to_string(length)},
                  {"Accept-Ranges", "bytes"},
                  {kAllowOrigin, "*"}}),
      {},
      std::make_shared<shell::FileBody>(std::move(file), first, length,
                                        shell::FileBody::ShortFile::ZeroFilled)};
}

// The whole file as its size says at this request; a read that fails or ends early ends the
// body there.
SchemeResponse serve_whole(std::shared_ptr<const files::UniqueFd> file, std::uint64_t size) {
  SchemeResponse answer = sized(200, size);
  if (size > 0 && size <= kLargeFileThreshold) {
    answer.file = std::make_shared<shell::FileBody>(std::move(file), 0, size,
                                                    shell::FileBody::ShortFile::Ends);
  }
  return answer;
}

// The request path, viewed in the URI itself when it has no escape and is well-formed UTF-8, as
// nearly every request is; otherwise decoded into `decoded`.
std::string_view request_path(std::string_view text, std::string& decoded) {
  for (auto prefix : kPrefixes) {
    if (text.starts_with(prefix)) {
      text.remove_prefix(prefix.size());
      break;
    }
  }
  if (text.find('%') == std::string_view::npos && unicode::valid_utf8(text)) return text;
  decoded = unicode::lossy_utf8(uri::percent_decode(text));
  return decoded;
}

}  // namespace

bool usable_range_value(std::string_view value) {
  for (char c : value)
    if (!(c == '\t' || (c >= 32 && c <= 126))) return false;
  return true;
}

std::optional<ByteRange> satisfiable_range(std::string_view value, std::uint64_t size) {
  while (value.starts_with("bytes=")) value.remove_prefix(6);
  auto dash = value.find('-');
  std::uint64_t first = parse_position(value.substr(0, dash)).value_or(0);
  std::optional<std::uint64_t> last;
  if (dash != std::string_view::npos) {
    auto rest = value.substr(dash + 1);
    last = parse_position(rest.substr(0, rest.find('-')));
  }
  if (size == 0 || first >= size || (last && *last < first)) return std::nullopt;
  const std::uint64_t end = (!last || *last >= size) ? size - 1 : *last;
  return ByteRange{first, end - first + 1};
}

std::string localfile_request_path(const std::string& uri) {
  std::string decoded;
  return std::string(request_path(uri, decoded));
}

SchemeResponse handle_localfile_request(shell::App& app, const shell::SchemeRequest& request) {
  std::string decoded;
  const std::string_view path = request_path(request.uri, decoded);
  if (request.method == "OPTIONS") return preflight();

  const auto* root = app.data_root_cell().get();
  if (!root) return with_origin(503, "Data directory initializing");

  std::shared_ptr<LocalfileRoot> unkept;
  auto file = localfile_root(app, *root, unkept).open(path);
  if (!file) return with_origin(404, fmt::format("File not found: {}", path));
  const std::uint64_t size = file->size;

  if (request.method == "HEAD") return sized(200, size);
  if (const std::string* range = request.header("range"); range && usable_range_value(*range))
    return serve_range(std::move(file->fd), size, *range);
  return serve_whole(std::move(file->fd), size);
}

}  // namespace vorda::startup
