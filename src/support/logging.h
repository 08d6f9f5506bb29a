#pragma once
// The process-wide logger. Targets are "vorda_doro_desktop" and "vorda_doro_desktop::<module>".
// The filter comes only from VORDA_LOG: a level ("info"), or target=level pairs and a bare
// default level separated by commas ("warn,vorda_doro_desktop::storage=debug"). A target
// directive covers the target and every target below it ("a" covers "a::b", not "ab").
// Without VORDA_LOG only errors are written. VORDA_LOG_STYLE: always, never, else automatic.

#include <spdlog/spdlog.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorda::log {

inline constexpr std::string_view kRootTarget = "vorda_doro_desktop";

struct Directive {
  std::string target;  // empty: the default
  spdlog::level::level_enum level;
};

struct Filter {
  std::vector<Directive> directives;
  spdlog::level::level_enum level_for(std::string_view target) const;
};

// Parses a filter text; unreadable parts are reported through `warnings` and skipped.
Filter parse_filter(std::string_view text, std::vector<std::string>* warnings = nullptr);

// Installs the logger from the environment. Safe to call more than once (later calls do nothing).
void init_from_environment();

// The logger of one module ("" for the root target), created on first use.
std::shared_ptr<spdlog::logger> get(std::string_view module = {});

// Adds a sink beside the terminal to one module's logger, or takes it away again. Both are safe
// while other threads log through that logger: once `remove_sink` returns, no thread is writing
// into the sink any more.
void add_sink(std::string_view module, spdlog::sink_ptr sink);
void remove_sink(std::string_view module, const spdlog::sink_ptr& sink);

// Text in debug form: quoted, with backslashes and quotes escaped, and control characters
// escaped as `printable` does, so a name from outside never breaks the line it stands in.
std::string debug_quoted(std::string_view text);

// Text that came from outside (a peer, a server, an archive, a file name) made safe for a log
// line: every control character (C0, DEL) and the backslash become `\xNN`, so one event always
// writes one line and a peer cannot forge a line or send escape sequences to a terminal.
// Everything else, UTF-8 included, is kept as it is.
std::string printable(std::string_view outside_text);

}  // namespace vorda::log
