/*
 * Answers a request on the own scheme: the path is percent-decoded, looked up through the asset
 * table and returned with its bytes, a type and, for HTML, a policy header. The type and the page
 * check go by the path the table gives back, not the requested one, so a request that falls back
 * to a page is still served as a page. Nothing is kept between calls.
 */
#include "shell/gtk/asset_response.h"

#include "config/csp.h"
#include "shell/gtk/uri_text.h"

#include <array>
#include <cctype>
#include <utility>

namespace vorda::shell::gtk {
namespace {

bool is_html(std::string_view path) { return mime_type_for(path) == "text/html"; }

}  // namespace

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes{{
      {".html", "text/html"},        {".htm", "text/html"},
      {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"},
      {".map", "application/json"},  {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},
      {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},         {".webp", "image/webp"},
      {".avif", "image/avif"},       {".ico", "image/x-icon"},
      {".woff", "font/woff"},        {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},          {".otf", "font/otf"},
      {".wasm", "application/wasm"}, {".txt", "text/plain"},
      {".xml", "application/xml"},   {".pbf", "application/x-protobuf"},
  }};
  // The dot is sought after the last slash only: "v1.2/readme" has the name "readme", finds no dot
  // and gets the octet-stream type.
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  auto ext = name.substr(dot);
  for (const auto& [e, type] : kTypes) {
    // Equal lengths keep ".js" from matching ".json" and keep e[i] in range below. Just the path's
    // letters are lowered, so entries in kTypes must be lower case: ".PNG" finds ".png".
    if (ext.size() != e.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < ext.size() && same; ++i)
      same = static_cast<char>(std::tolower(static_cast<unsigned char>(ext[i]))) == e[i];
    if (same) return type;
  }
  return "application/octet-stream";
}

SchemeResponse serve_asset(const AssetSource& assets, std::string_view policy,
                           std::string_view request_path) {
  auto asset = assets.resolve(percent_decoded(request_path));
  if (!asset) return {404, {{"Content-Type", "text/plain"}}, "asset not found"};
  SchemeResponse response;
  response.headers.emplace_back("Content-Type", std::string(mime_type_for(asset->path)));
  if (is_html(asset->path) && !policy.empty())
    response.headers.emplace_back(
        "Content-Security-Policy",
        config::policy_with_hashes(policy, assets.page_hashes(asset->path)));
  response.body = std::move(asset->bytes);
  return response;
}

}  // namespace vorda::shell::gtk
