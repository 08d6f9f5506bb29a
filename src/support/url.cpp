/*
 * Reads URLs through libcurl's URL parser. Each public function that needs the parser fills a
 * handle of its own, sets or clears parts on it, and ends in the same reader, which takes all the
 * fields from that one handle. A failure to parse comes back as an error that quotes the URL.
 */
#include "support/url.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "support/ascii.h"

namespace vorda::url {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Handle = std::unique_ptr<CURLU, UrlDeleter>;

// libcurl allocates the string it hands out, so it is copied and then released with curl_free. A
// part the URL lacks is reported as an error code and becomes an empty optional.
std::optional<std::string> part(CURLU* u, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(u, which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

Result<Url> read(CURLU* u, std::string_view given) {
  auto text = part(u, CURLUPART_URL);
  auto scheme = part(u, CURLUPART_SCHEME);
  auto host = part(u, CURLUPART_HOST);
  if (!text || !scheme || !host || host->empty())
    return err(fmt::format("invalid URL {}: no host", given));
  Url out;
  out.text = std::move(*text);
  out.scheme = ascii::to_lower(*scheme);
  out.host = ascii::to_lower(*host);
  // "[::1]" becomes "::1"; the size test leaves a bare "[]" as it is.
  if (out.host.size() > 2 && out.host.front() == '[' && out.host.back() == ']')
    out.host = out.host.substr(1, out.host.size() - 2);
  if (auto port = part(u, CURLUPART_PORT)) out.port = static_cast<unsigned>(std::stoul(*port));
  out.path = part(u, CURLUPART_PATH).value_or("/");
  out.has_userinfo = part(u, CURLUPART_USER) || part(u, CURLUPART_PASSWORD);
  return out;
}

}  // namespace

Result<Url> parse(std::string_view text) {
  // libcurl takes a C string and would stop at the NUL, reading a shorter URL than the one given.
  if (text.find('\0') != std::string_view::npos)
    return err("invalid URL: it holds a NUL character");
  Handle u(curl_url());
  if (!u) return err("failed to create the URL parser");
  std::string copy(text);
  // Only absolute URLs: no guessed scheme, nothing but what the text says.
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, copy.c_str(), 0); rc != CURLUE_OK)
    return err(fmt::format("invalid URL {}: {}", text, curl_url_strerror(rc)));
  return read(u.get(), text);
}

Result<Url> resolve(const Url& base, std::string_view reference) {
  if (reference.find('\0') != std::string_view::npos)
    return err("invalid URL: it holds a NUL character");
  Handle u(curl_url());
  if (!u) return err("failed to create the URL parser");
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, base.text.c_str(), 0); rc != CURLUE_OK)
    return err(fmt::format("invalid URL {}: {}", base.text, curl_url_strerror(rc)));
  std::string copy(reference);
  // Setting a URL on a handle that holds one resolves a relative reference against it.
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, copy.c_str(), 0); rc != CURLUE_OK)
    return err(fmt::format("invalid URL {}: {}", reference, curl_url_strerror(rc)));
  return read(u.get(), reference);
}

Result<Url> without_userinfo(const Url& url) {
  if (!url.has_userinfo) return url;
  Handle u(curl_url());
  if (!u) return err("failed to create the URL parser");
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, url.text.c_str(), 0); rc != CURLUE_OK)
    return err(fmt::format("invalid URL {}: {}", url.text, curl_url_strerror(rc)));
  curl_url_set(u.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(u.get(), CURLUPART_PASSWORD, nullptr, 0);
  return read(u.get(), url.text);
}

}  // namespace vorda::url
