/*
 * Sends a command's result to its caller, and joins rows from several modules into one list.
 */
#include "commands/command.h"

namespace vorda::commands {

void deliver(shell::Responder& responder, Answer answer) {
  // A silent answer matches neither branch, so nothing is sent here.
  if (!answer) {
    responder.reject(answer.error());
  } else if (!answer->silent) {
    responder.resolve(std::move(answer.value().text));
  }
}

std::vector<CommandDef> concat_rows(std::initializer_list<std::span<const CommandDef>> parts) {
  std::vector<CommandDef> rows;
  for (auto part : parts) rows.insert(rows.end(), part.begin(), part.end());
  return rows;
}

}  // namespace vorda::commands
