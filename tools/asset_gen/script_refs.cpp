/*
 * Finds the scripts of an HTML page with a small forward scan rather than a full parser.
 * `script_refs` looks at each '<', skips comments, reads `script` and `link` start tags with
 * `read_tag`, and passes the addresses it finds to `resolve_ref`. Each step moves the position
 * forward and takes the end of the text as the end of an unclosed tag, value or script body, so
 * broken markup still ends the scan. References come out in document order, repeats included.
 */
#include "asset_gen/script_refs.h"

#include <algorithm>
#include <map>

#include "support/ascii.h"

namespace vorda::asset_gen {

namespace {

std::size_t find_ci(std::string_view text, std::string_view word, std::size_t from) {
  for (std::size_t i = from; i + word.size() <= text.size(); ++i)
    if (ascii::istarts_with(text.substr(i), word)) return i;
  return std::string_view::npos;
}

struct Tag {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::size_t end = 0;  // just past '>'
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Reads the start tag whose '<' is at `at`.
Tag read_tag(std::string_view html, std::size_t at) {
  Tag tag;
  std::size_t i = at + 1;
  while (i < html.size() && !is_space(html[i]) && html[i] != '>' && html[i] != '/')
    tag.name += ascii::to_lower(html[i++]);
  while (i < html.size() && html[i] != '>') {
    if (is_space(html[i]) || html[i] == '/') {
      ++i;
      continue;
    }
    // A stray '=' leaves the name empty, but the '=' itself is consumed below, so the loop still
    // advances.
    std::string name;
    while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>' &&
           html[i] != '/')
      name += ascii::to_lower(html[i++]);
    while (i < html.size() && is_space(html[i])) ++i;
    std::string value;
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && is_space(html[i])) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        char quote = html[i++];
        auto close = html.find(quote, i);
        if (close == std::string_view::npos) close = html.size();
        value = std::string(html.substr(i, close - i));
        i = std::min(close + 1, html.size());
      } else {
        while (i < html.size() && !is_space(html[i]) && html[i] != '>') value += html[i++];
      }
    }
    // `emplace` keeps the first value when an attribute is repeated, as HTML does.
    if (!name.empty()) tag.attributes.emplace(std::move(name), std::move(value));
  }
  tag.end = std::min(i + 1, html.size());
  return tag;
}

// A missing or empty type means JavaScript. Other types, such as `application/json`, mark data
// that is not run.
bool runs_as_script(const Tag& tag) {
  auto it = tag.attributes.find("type");
  if (it == tag.attributes.end()) return true;
  auto type = ascii::to_lower(it->second);
  return type.empty() || type == "module" || type == "text/javascript" ||
         type == "application/javascript" || type == "importmap";
}

bool is_module_preload(const Tag& tag) {
  auto it = tag.attributes.find("rel");
  return it != tag.attributes.end() && ascii::iequals(it->second, "modulepreload") &&
         tag.attributes.count("href");
}

}  // namespace

std::string resolve_ref(std::string_view ref, std::string_view page_path) {
  auto cut = ref.find_first_of("?#");
  if (cut != std::string_view::npos) ref = ref.substr(0, cut);
  // Any ':' is taken for a scheme, which covers `https:` and `data:` alike.
  if (ref.starts_with("//") || ref.find(':') != std::string_view::npos) return {};
  std::string joined;
  if (ref.starts_with("/")) {
    joined = std::string(ref);
  } else {
    auto slash = page_path.rfind('/');
    // `../js/a.js` on the page `/docs/index.html` becomes `/docs/../js/a.js`, which folds to
    // `/js/a.js`.
    joined = std::string(page_path.substr(0, slash + 1)) + std::string(ref);
  }
  // Fold "." and ".." segments.
  std::vector<std::string> segments;
  std::size_t start = 1;
  while (start <= joined.size()) {
    auto end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    std::string segment = joined.substr(start, end - start);
    if (segment == "..") {
      // A ".." at the root is dropped, so the path cannot climb above the site.
      if (!segments.empty()) segments.pop_back();
    } else if (segment != "." && !segment.empty()) {
      segments.push_back(std::move(segment));
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  // The root is "/", which keeps "" free to mean another origin.
  return out.empty() ? "/" : out;
}

std::vector<ScriptRef> script_refs(std::string_view html, std::string_view page_path) {
  std::vector<ScriptRef> refs;
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.substr(i, 4) == "<!--") {
      auto close = html.find("-->", i + 4);
      // An unclosed comment swallows the rest of the page.
      if (close == std::string_view::npos) break;
      i = close + 3;
      continue;
    }
    if (ascii::istarts_with(html.substr(i), "<script") ||
        ascii::istarts_with(html.substr(i), "<link")) {
      Tag tag = read_tag(html, i);
      i = tag.end;
      if (tag.name == "link") {
        if (is_module_preload(tag)) {
          auto path = resolve_ref(tag.attributes["href"], page_path);
          if (!path.empty()) refs.push_back({false, path});
        }
        continue;
      }
      // The prefix test above also matches longer names such as `<scripts`, which are dropped
      // here.
      if (tag.name != "script") continue;
      auto close = find_ci(html, "</script", tag.end);
      if (close == std::string_view::npos) close = html.size();
      // Moves past the body before the type is judged, so tags written inside any script, even one
      // that does not run, are not read as markup.
      i = close;
      if (!runs_as_script(tag)) continue;
      // With a `src` attribute the inline body is ignored, as browsers do.
      if (auto src = tag.attributes.find("src"); src != tag.attributes.end()) {
        auto path = resolve_ref(src->second, page_path);
        if (!path.empty()) refs.push_back({false, path});
      } else {
        refs.push_back({true, std::string(html.substr(tag.end, close - tag.end))});
      }
      continue;
    }
    ++i;
  }
  return refs;
}

}  // namespace vorda::asset_gen
