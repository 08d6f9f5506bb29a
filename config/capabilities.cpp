/*
 * Builds the allow and deny lists for remote requests and file access. The host list is the common
 * source: the HTTP scope turns each host into one https rule. Folder patterns keep their $ names
 * unexpanded.
 */
#include "config/capabilities.h"

#include "config/build_settings.h"

namespace vorda::config {

std::vector<std::string> remote_host_patterns() {
  const std::string domain = kMakerDomain;
  return {domain,
          "*." + domain,
          "api.mapbox.com",
          "*.tiles.mapbox.com",
          "*.cloudfront.net",
          "*.digitaloceanspaces.com"};
}

shell::UrlScope http_url_scope() {
  shell::UrlScope scope;
  for (auto& host : remote_host_patterns()) scope.allow.push_back({"https", host, "/**"});
  return scope;
}

shell::PathScope fs_scope() {
  shell::PathScope scope;
  const char* folders[] = {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"};
  for (const char* folder : folders) scope.allow.emplace_back(folder);
  for (const char* folder : folders) {
    scope.allow.emplace_back(folder);
    scope.allow.push_back(std::string(folder) + "/**");
  }
  // Unlike the folders above, the resource folder itself gets no pattern, only what lies below it.
  scope.allow.emplace_back("$RESOURCE/**");
  // WebKit keeps cookies, storage and its cache there; the parents are allowed, these are not.
  for (const char* web_data : {"$APPLOCALDATA/webkitgtk", "$APPCACHE/webkitgtk"}) {
    scope.deny.emplace_back(web_data);
    scope.deny.push_back(std::string(web_data) + "/**");
  }
  return scope;
}

}  // namespace vorda::config
