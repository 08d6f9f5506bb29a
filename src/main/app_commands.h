#pragma once
// The shell's own small commands: version, restart, online check and the credential store.

#include <array>
#include <filesystem>
#include <span>
#include <string>

#include "commands/command.h"
#include "support/result.h"

namespace vorda::app_commands {

inline constexpr const char* kCredentialService = "var.odaveduru.dev";
inline constexpr const char* kProbeAccount = "vorda-probe";

// Where the machine identifier is looked up, in order.
inline const std::array<std::filesystem::path, 2> kMachineIdFiles = {"/etc/machine-id",
                                                                     "/var/lib/dbus/machine-id"};

// The last whitespace-separated piece of the first source that holds any text. Error: the
// first source's read error when none could be read, else "MachineGuid not found".
Result<std::string> read_machine_id(std::span<const std::filesystem::path> sources);

// The rows of the credential store, the online check, the version and the restart.
std::span<const commands::CommandDef> command_rows();

}  // namespace vorda::app_commands
