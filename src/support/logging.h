#pragma once
// The process-wide logger. Targets are "vorda_doro_desktop" and "vorda_doro_desktop::<module>".
// The filter comes only from VORDA_LOG: a level ("info"), or target=level pairs and a bare
// default level separated by commas ("warn,vorda_doro_desktop::storage=debug"). A target
// directive covers the target and every target below it ("a" covers "a::b", not "ab").
// Without VORDA_LOG only errors are written. VORDA_LOG_STYLE: always, never, else automatic.

#include <spdlog/spdlog.h>

#include <exception>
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

// Text in debug form: quoted, with backslashes and quotes escaped, and everything else escaped
// as `printable` does, so a name from outside never breaks the line it stands in.
std::string debug_quoted(std::string_view text);

// Text that came from outside (a peer, a server, an archive, a file name, a page) made safe for
// a log line, so that one event always writes one line that reads in its own order, and a peer
// can neither forge a line nor send escape sequences to a terminal:
// - C0 controls, DEL and the backslash become `\xNN`;
// - code points that break a line or reorder it in a viewer become `\u{N}` (hex): the C1
//   controls U+0080-U+009F, U+2028 and U+2029, and every bidirectional control (U+061C, U+200E,
//   U+200F, U+202A-U+202E, U+2066-U+2069): a log line has no use for an invisible mark that
//   moves its neighbours;
// - every byte that is not part of well-formed UTF-8 (overlong forms, surrogates, values past
//   U+10FFFF, a sequence cut short) becomes `\xNN`, byte by byte.
// Everything else, other UTF-8 included, is kept as it is.
std::string printable(std::string_view outside_text);

// Runs one job of a worker thread: an exception it lets out ends only that job, and is logged as
// "{kind} ended by an exception: {what}", so the thread goes on with its next one.
template <class Job>
void run_caught(const char* kind, Job& job) {
  try {
    job();
  } catch (const std::exception& e) {
    get()->error("{} ended by an exception: {}", kind, printable(e.what()));
  }
}

}  // namespace vorda::log
