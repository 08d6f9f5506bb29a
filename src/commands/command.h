#pragma once
// The command vocabulary: what a body sees and answers, and a command's row (name, arguments,
// where it runs, the state it takes, its body). Each module exports its rows beside its bodies;
// src/main puts them together into the table the dispatcher answers from.

#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/call_args.h"
#include "shell/ipc.h"
#include "support/json.h"
#include "support/result.h"

namespace vorda::commands {

// The argument reader is the shell's, shared with the plugin operations.
using shell::args::Args;
using shell::args::argument_error;
using shell::args::FieldSpec;
using shell::args::read_arguments;
using shell::args::read_value;
using shell::args::RecordSpec;
using shell::args::Type;

struct CommandContext {
  shell::App& app;
  const shell::Call& call;
  const Args& args;
  std::shared_ptr<void> state;  // the managed state the command takes, or null

  template <class T>
  T& state_as() const {
    return *static_cast<T*>(state.get());
  }
};

// A command's success answer as JSON text. `silent` marks a command whose answer the dispatcher
// does not send: it never answers (the process restarts first) or it answers later.
struct JsonText {
  std::string text;
  bool silent = false;
};

using Answer = Result<JsonText>;

inline Answer answer(const json::Json& value) { return JsonText{json::dump(value)}; }
inline Answer answer(const json::OrderedJson& value) { return JsonText{json::dump(value)}; }
inline Answer answer_null() { return JsonText{"null"}; }
inline Answer no_answer() { return JsonText{"", true}; }

// Sends an answer through the call's responder: the error text, or the JSON text unless silent.
void deliver(shell::Responder& responder, Answer answer);

// The answer of a command that runs within the call but must not wait there (on D-Bus, say):
// its body starts the work, returns answered_later(), and the work answers through this once it
// completes, on any thread.
class LaterAnswer {
 public:
  explicit LaterAnswer(const CommandContext& c) : responder_(c.call.responder) {}
  void operator()(Answer a) const { deliver(*responder_, std::move(a)); }

 private:
  std::shared_ptr<shell::Responder> responder_;
};

inline Answer answered_later() { return JsonText{"", true}; }

// Null on success, else the error text unchanged.
inline Answer answer_status(Status status) {
  if (!status) return std::move(status).take_error();
  return answer_null();
}

// The value as JSON on success, else the error text unchanged.
template <class T>
Answer answer_result(Result<T> result) {
  if (!result) return std::move(result).take_error();
  return answer(json::Json(std::move(result).value()));
}

using Body = std::function<Answer(CommandContext&)>;

// Where a command runs. Every command but a task runs within the call on one side: the calls of
// a side run one at a time, in the order they came, each once its body has been read and parsed
// off the main thread. Only what needs GTK or WebKit, or answers at once, runs on the main
// thread; what waits on a database, a file or the credential store runs on a side of its own,
// a thread that the side keeps, so that the window never waits on it. A task runs on the
// runtime's blocking pool beside any number of others.
enum class Runs {
  Main,       // the main thread
  Keys,       // the credential store's calls (they answer when the store has)
  Files,      // small file work: the configuration folder, a name in the data root
  UserData,   // the user-data database, under StorageState's lock
  AreaStudy,  // the area-study database, under AreaStudyState's lock
  Search,     // the search databases, under SqliteSearchState's lock
  Task,
};

// Gives the managed state a command takes, or null when it is not registered (yet).
using StateGetter = std::shared_ptr<void> (*)(shell::App&);

template <class T>
std::shared_ptr<void> state_of(shell::App& app) {
  return app.states().get<T>();
}

// Which of the two is read first decides the answer when both would fail.
enum class ReadOrder { StateFirst, ArgumentsFirst };

// One command of the web interface.
struct CommandDef {
  std::string_view name;
  std::vector<FieldSpec> args;  // in reading order
  Runs runs;
  StateGetter state = nullptr;  // null: the command takes no state
  Body body = nullptr;          // null: the command answers that it is not available in this build
  ReadOrder order = ReadOrder::StateFirst;
  // Set for a command whose arguments all have a bound: a body that cannot be within it is
  // refused unparsed, with the command's own text (bytes 0: no bound but the shell's).
  shell::BodyLimit body_limit{};
};

// The rows of several parts one after another, in the order given.
std::vector<CommandDef> concat_rows(std::initializer_list<std::span<const CommandDef>> parts);

// Shorthands for writing rows: `using namespace commands::shorthand;` where rows are written.
namespace shorthand {

inline constexpr Runs kCall = Runs::Main;  // within the call, on the main thread
inline constexpr Runs kKeys = Runs::Keys;
inline constexpr Runs kFiles = Runs::Files;
inline constexpr Runs kUserData = Runs::UserData;
inline constexpr Runs kAreaStudy = Runs::AreaStudy;
inline constexpr Runs kSearch = Runs::Search;
inline constexpr Runs kTask = Runs::Task;
inline constexpr StateGetter kNoState = nullptr;

inline FieldSpec text(std::string_view key) { return {key, Type::Text}; }
inline FieldSpec optional_text(std::string_view key) { return {key, Type::Text, true}; }
inline FieldSpec boolean(std::string_view key) { return {key, Type::Boolean}; }
inline FieldSpec number(std::string_view key) { return {key, Type::Number}; }
inline FieldSpec record(std::string_view key, const RecordSpec& r) {
  return {key, Type::Record, false, &r};
}

}  // namespace shorthand

}  // namespace vorda::commands
