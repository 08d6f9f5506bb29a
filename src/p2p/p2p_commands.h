#pragma once
// The twelve sharing commands: the server, discovery, pairing by QR code, the staged share and
// fetching a peer's share. Every one runs as a task. Until the sharing issues bind their bodies
// (server: issue 13; client and discovery: issue 14) each reads its state and arguments and then
// answers "Command {} is not available in this build".

#include <span>

#include "commands/command.h"

namespace vorda::p2p {

// Their rows, in the table's order.
std::span<const commands::CommandDef> command_rows();

}  // namespace vorda::p2p
