#pragma once
// The scripts an HTML page runs: its inline script bodies and the files its script elements
// and module preloads name.

#include <string>
#include <string_view>
#include <vector>

namespace vorda::asset_gen {

struct ScriptRef {
  bool inline_body = false;
  std::string text;  // the inline body, or the URL path of the file (resolved against the page)
};

// `page_path` is the page's URL path; references to other origins are left out.
std::vector<ScriptRef> script_refs(std::string_view html, std::string_view page_path);

// Resolves `ref` against the folder of `page_path`; "" for another origin or a data URL.
std::string resolve_ref(std::string_view ref, std::string_view page_path);

}  // namespace vorda::asset_gen
