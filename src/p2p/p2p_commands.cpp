/*
 * Describes the peer-to-peer commands as data: each row ties a command name to its argument list,
 * the state it needs and the function that handles it. Nested arguments are described by record
 * specs, which the argument lists refer to and the rows then take up. Everything is built on the
 * first call to command_rows, and later calls return a view of the same table.
 */
#include "p2p/p2p_commands.h"

#include "p2p/command_bodies.h"
#include "p2p/p2p_state.h"

namespace vorda::p2p {

using commands::CommandDef;
using commands::FieldSpec;
using commands::RecordSpec;
using commands::Type;

namespace {

// Records of the sharing arguments.
const RecordSpec& start_server_options_record() {
  using namespace commands::shorthand;
  // A function-local static is built on first use and lives until the program ends, so the
  // returned reference stays valid for whatever keeps it. The other record functions follow the
  // same pattern. U16 limits the port to 0 to 65535, the full range of a port number.
  static const RecordSpec r{"StartServerOptions",
                            {{"port", Type::U16, true},
                             text("deviceId"),
                             text("deviceName"),
                             optional_text("familyGroupId")}};
  return r;
}

const RecordSpec& discovery_options_record() {
  using namespace commands::shorthand;
  static const RecordSpec r{"DiscoveryOptions", {optional_text("familyGroupId")}};
  return r;
}

const RecordSpec& qr_pairing_options_record() {
  using namespace commands::shorthand;
  static const RecordSpec r{"QRPairingOptions",
                            {text("sessionKey"), {"expiresInSeconds", Type::U64, true}}};
  return r;
}

const RecordSpec& qr_pairing_input_record() {
  using namespace commands::shorthand;
  // Addresses can come in two forms, a single ipAddress or a list. The list sets a flag here that
  // the addresses of fetch_p2p_share leave unset, so the two specs are not interchangeable.
  static const RecordSpec r{"QRPairingInput",
                            {text("deviceId"),
                             text("deviceName"),
                             optional_text("ipAddress"),
                             {"addresses", Type::TextArray, true},
                             {"port", Type::U16},
                             text("sessionKey"),
                             optional_text("familyGroupId")}};
  return r;
}

}  // namespace

std::span<const CommandDef> command_rows() {
  using namespace commands::shorthand;
  // Passed in the rows whose handlers work on the shared P2PState; the two rows with kNoState do
  // without it.
  constexpr auto sharing = commands::state_of<P2PState>;
  // Argument lists named once, so that each command's row reads on one line.
  const std::vector<FieldSpec> server_options{record("options", start_server_options_record())};
  // Three commands name their argument "options", but each with a record of its own, so the
  // argument name alone does not tell which fields apply.
  const std::vector<FieldSpec> discovery_options{record("options", discovery_options_record())};
  const std::vector<FieldSpec> pairing_input{record("data", qr_pairing_input_record())};
  const std::vector<FieldSpec> pairing_options{record("options", qr_pairing_options_record())};
  // These are three separate top-level arguments, not fields of one record as in the lists above,
  // so a caller passes them without an enclosing object.
  const std::vector<FieldSpec> share_address{
      {"addresses", Type::TextArray}, {"port", Type::U16}, text("sessionKey")};
  // Initialised once, even if several threads make the first call together. The argument lists
  // above are built again on each call, but only the first call's go into the rows; since the rows
  // outlive them, a row must hold its own copy of a list.
  static const std::vector<CommandDef> rows = {
      {"start_p2p_server", server_options, kTask, sharing, start_p2p_server},
      {"stop_p2p_server", {}, kTask, sharing, stop_p2p_server},
      {"is_p2p_server_running", {}, kTask, sharing, is_p2p_server_running},
      {"start_p2p_discovery", discovery_options, kTask, sharing, start_p2p_discovery},
      {"stop_p2p_discovery", {}, kTask, sharing, stop_p2p_discovery},
      {"get_p2p_discovered_peers", {}, kTask, sharing, get_p2p_discovered_peers},
      {"add_p2p_peer_from_qr", pairing_input, kTask, sharing, add_p2p_peer_from_qr},
      {"get_p2p_qr_pairing_data", pairing_options, kTask, sharing, get_p2p_qr_pairing_data},
      {"stage_p2p_share", {text("shareId"), text("blob")}, kTask, sharing, stage_p2p_share},
      {"clear_p2p_share", {}, kTask, sharing, clear_p2p_share},
      {"fetch_p2p_share", share_address, kTask, kNoState, fetch_p2p_share},
      {"get_p2p_local_addresses", {}, kTask, kNoState, get_p2p_local_addresses},
  };
  // The span points into the static vector, which is const and never resized, so callers may keep
  // it.
  return rows;
}

}  // namespace vorda::p2p
