#include "commands/command.h"

namespace vorda::commands {

std::vector<CommandDef> concat_rows(std::initializer_list<std::span<const CommandDef>> parts) {
  std::vector<CommandDef> rows;
  for (auto part : parts) rows.insert(rows.end(), part.begin(), part.end());
  return rows;
}

}  // namespace vorda::commands
