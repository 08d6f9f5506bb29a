#include "support/logging.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>

#include "support/ascii.h"

namespace vorda::log {
namespace {

std::optional<spdlog::level::level_enum> level_from_name(std::string_view name) {
  static const std::pair<std::string_view, spdlog::level::level_enum> kLevels[] = {
      {"error", spdlog::level::err},   {"warn", spdlog::level::warn},
      {"info", spdlog::level::info},   {"debug", spdlog::level::debug},
      {"trace", spdlog::level::trace}, {"off", spdlog::level::off}};
  for (auto& [n, l] : kLevels)
    if (ascii::iequals(name, n)) return l;
  return std::nullopt;
}

bool covers(std::string_view directive, std::string_view target) {
  if (!target.starts_with(directive)) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

// The one registry of module loggers; all share the sink and the filter installed at start.
// Each logger writes through a distributing sink of its own, so that a sink can be added beside the
// terminal and taken away while other threads log (a logger's own sink list is not guarded).
struct ModuleLogger {
  std::shared_ptr<spdlog::logger> logger;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> fan;
};

struct Registry {
  std::mutex mutex;
  Filter filter{{{"", spdlog::level::err}}};
  spdlog::sink_ptr sink;
  std::map<std::string, ModuleLogger, std::less<>> loggers;
  bool initialized = false;
};

std::string target_of(std::string_view module) {
  std::string target(kRootTarget);
  if (!module.empty()) {
    target += "::";
    target += module;
  }
  return target;
}

// The module's logger, created on first use; the registry's lock is held.
ModuleLogger& module_logger(Registry& r, const std::string& target) {
  if (auto it = r.loggers.find(target); it != r.loggers.end()) return it->second;
  if (!r.sink)
    r.sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::automatic);
  auto fan = std::make_shared<spdlog::sinks::dist_sink_mt>(std::vector<spdlog::sink_ptr>{r.sink});
  auto logger = std::make_shared<spdlog::logger>(target, fan);
  logger->set_level(r.filter.level_for(target));
  return r.loggers.emplace(target, ModuleLogger{std::move(logger), std::move(fan)}).first->second;
}

Registry& registry() {
  static Registry r;
  return r;
}

spdlog::color_mode style_from_environment() {
  const char* style = std::getenv("VORDA_LOG_STYLE");
  std::string_view s = style ? style : "";
  if (s == "always") return spdlog::color_mode::always;
  if (s == "never") return spdlog::color_mode::never;
  return spdlog::color_mode::automatic;
}

}  // namespace

spdlog::level::level_enum Filter::level_for(std::string_view target) const {
  spdlog::level::level_enum level = spdlog::level::off;
  std::size_t best = 0;
  bool matched = false;
  for (const auto& d : directives) {
    if (d.target.empty()) {
      if (!matched) level = d.level;
      continue;
    }
    if (covers(d.target, target) && (!matched || d.target.size() >= best)) {
      level = d.level;
      best = d.target.size();
      matched = true;
    }
  }
  return level;
}

Filter parse_filter(std::string_view text, std::vector<std::string>* warnings) {
  Filter filter;
  bool have_default = false;
  while (!text.empty()) {
    auto comma = text.find(',');
    std::string_view part = ascii::trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = level_from_name(part)) {
        filter.directives.push_back({"", *level});
        have_default = true;
      } else {
        // A bare name that is no level means "everything for this target".
        filter.directives.push_back({std::string(part), spdlog::level::trace});
      }
      continue;
    }
    auto target = ascii::trim(part.substr(0, eq));
    auto level = level_from_name(ascii::trim(part.substr(eq + 1)));
    if (!level || target.empty()) {
      if (warnings)
        warnings->push_back("warning: invalid logging spec '" + std::string(part) +
                            "', ignoring it");
      continue;
    }
    filter.directives.push_back({std::string(target), *level});
  }
  if (!have_default) filter.directives.insert(filter.directives.begin(), {"", spdlog::level::off});
  return filter;
}

void init_from_environment() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.initialized) return;
  r.initialized = true;
  r.sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(style_from_environment());
  r.sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      "[%Y-%m-%dT%H:%M:%S.%eZ %^%-5l%$ %n] %v", spdlog::pattern_time_type::utc));
  const char* spec = std::getenv("VORDA_LOG");
  if (spec) {
    std::vector<std::string> warnings;
    r.filter = parse_filter(spec, &warnings);
    for (auto& w : warnings) std::fprintf(stderr, "%s\n", w.c_str());
  }
  for (auto& [name, module] : r.loggers) {
    module.fan->set_sinks({r.sink});
    module.logger->set_level(r.filter.level_for(name));
  }
}

std::shared_ptr<spdlog::logger> get(std::string_view module) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return module_logger(r, target_of(module)).logger;
}

void add_sink(std::string_view module, spdlog::sink_ptr sink) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  module_logger(r, target_of(module)).fan->add_sink(std::move(sink));
}

void remove_sink(std::string_view module, const spdlog::sink_ptr& sink) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  module_logger(r, target_of(module)).fan->remove_sink(sink);
}

namespace {

// Code points that end a line or turn the text around in a viewer while looking like nothing:
// the C1 controls (NEL and the 8-bit CSI among them), the line and paragraph separators, and the
// bidirectional marks, embeddings, overrides and isolates.
bool hides_the_line(UChar32 c) {
  return (c >= 0x80 && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
         (c >= 0x2028 && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

constexpr char kHex[] = "0123456789abcdef";

void append_byte_escape(std::string& out, unsigned char c) {
  out += "\\x";
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xf]);
}

void append_code_point_escape(std::string& out, UChar32 c) {
  out += "\\u{";
  int shift = 20;
  while (shift > 0 && (c >> shift) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xf]);
  out.push_back('}');
}

// The one escaping rule of both forms; they differ only in how a backslash and a quotation
// mark are written. Every byte that is not part of well-formed UTF-8 is written as `\xNN`, each
// byte of an ill-formed sequence on its own, so that the line stays valid UTF-8 and shows what
// came.
enum class Form { Printable, Quoted };

void append_escaped(std::string& out, std::string_view text, Form form) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const std::uint8_t byte = s[i];
    if (byte >= 0x20 && byte < 0x7f) {
      if (byte == '\\' && form == Form::Quoted)
        out += "\\\\";
      else if (byte == '\\')
        append_byte_escape(out, byte);
      else if (byte == '"' && form == Form::Quoted)
        out += "\\\"";
      else
        out.push_back(static_cast<char>(byte));
      ++i;
      continue;
    }
    if (byte < 0x80) {
      append_byte_escape(out, byte);
      ++i;
      continue;
    }
    const std::size_t at = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) {
      for (std::size_t k = at; k < i; ++k) append_byte_escape(out, s[k]);
    } else if (hides_the_line(c)) {
      append_code_point_escape(out, c);
    } else {
      out.append(text.data() + at, i - at);
    }
  }
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  append_escaped(out, text, Form::Quoted);
  out.push_back('"');
  return out;
}

std::string printable(std::string_view outside_text) {
  std::string out;
  out.reserve(outside_text.size());
  append_escaped(out, outside_text, Form::Printable);
  return out;
}

}  // namespace vorda::log
