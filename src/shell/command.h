#pragma once
// What a command body sees, and how modules bind their bodies to command names.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/command_args.h"
#include "shell/ipc.h"
#include "support/json.h"
#include "support/result.h"

namespace vorda::commands {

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

// A command's success answer as JSON text. `silent` marks a command that never answers
// (the process restarts first).
struct JsonText {
  std::string text;
  bool silent = false;
};

using Answer = Result<JsonText>;

inline Answer answer(const json::Json& value) { return JsonText{json::dump(value)}; }
inline Answer answer(const json::OrderedJson& value) { return JsonText{json::dump(value)}; }
inline Answer answer_null() { return JsonText{"null"}; }
inline Answer no_answer() { return JsonText{"", true}; }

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

class Binder {
 public:
  virtual ~Binder() = default;
  // Binds the body of a command of the table; each name once.
  virtual void bind(std::string_view name, Body body) = 0;
};

}  // namespace vorda::commands
