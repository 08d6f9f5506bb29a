/*
 * Answers a request path from the asset table. serve_asset() walks the candidates of
 * asset_candidates(), takes the first that the source holds, and derives the content type and, for
 * HTML, the policy header from that candidate.
 */
#include "shell/asset_response.h"

#include "support/ascii.h"
#include "support/uri.h"

#include <array>
#include <utility>

namespace vorda::shell {
namespace {

bool is_html(std::string_view path) { return mime_type_for(path) == "text/html"; }

}  // namespace

// Decoding comes before trimming, so encoded slashes at the ends go too. "/auth/signup/" gives
// "/auth/signup", "/auth/signup.html", "/auth/signup/index.html" and "/index.html".
std::vector<std::string> asset_candidates(std::string_view request_path) {
  std::string path = uri::percent_decode(request_path);
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  // "auth/signup/" names the folder's page, as "auth/signup" does.
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) path = "index.html";
  return {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
}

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
  // Only the last segment is searched for a dot, so "/v1.2/readme" has no extension and falls to
  // the octet-stream default.
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  auto ext = name.substr(dot);
  for (const auto& [e, type] : kTypes) {
    if (ascii::iequals(ext, e)) return type;
  }
  return "application/octet-stream";
}

// With the one hash H, "default-src 'self'; script-src 'self'" becomes "default-src 'self';
// script-src 'self' H;". Hashes are added as they stand, so each must already be a complete source
// expression, quotes included.
std::string policy_with_hashes(std::string_view policy, const std::vector<std::string>& hashes) {
  // Without hashes the policy stays byte for byte as configured; otherwise its separators are
  // rewritten.
  if (hashes.empty()) return std::string(policy);
  std::vector<std::string> directives;
  bool added = false;
  std::size_t start = 0;
  // The last directive sets start to size + 1, which ends the loop. A policy ending in ";" gets
  // one more round with an empty directive, which is skipped.
  while (start <= policy.size()) {
    auto end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    auto directive = ascii::trim(policy.substr(start, end - start));
    start = end + 1;
    if (directive.empty()) continue;
    std::string text(directive);
    auto name = directive.substr(0, directive.find(' '));
    if (name == "script-src") {
      for (const auto& h : hashes) text += " " + h;
      added = true;
    }
    directives.push_back(std::move(text));
  }
  if (!added) {
    std::string text = "script-src";
    for (const auto& h : hashes) text += " " + h;
    directives.push_back(std::move(text));
  }
  std::string out;
  for (std::size_t i = 0; i < directives.size(); ++i) {
    if (i) out += "; ";
    out += directives[i];
  }
  out += ";";
  return out;
}

SchemeResponse serve_asset(const AssetSource& assets, std::string_view policy,
                           std::string_view request_path) {
  for (const auto& candidate : asset_candidates(request_path)) {
    auto bytes = assets.get(candidate);
    if (!bytes) continue;
    SchemeResponse response;
    // The type follows the candidate, not the request: "/about" served from "/about.html" is
    // text/html and so gets the policy as well.
    response.headers.emplace_back("Content-Type", std::string(mime_type_for(candidate)));
    if (is_html(candidate) && !policy.empty())
      response.headers.emplace_back("Content-Security-Policy",
                                    policy_with_hashes(policy, assets.page_hashes(candidate)));
    response.body = std::move(*bytes);
    return response;
  }
  // Reached only when "/index.html" is not in the table either, as it is the last candidate of
  // every path.
  return {404, {{"Content-Type", "text/plain"}}, "asset not found"};
}

}  // namespace vorda::shell
