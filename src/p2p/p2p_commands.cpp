#include "p2p/p2p_commands.h"

#include "p2p/client_commands.h"
#include "p2p/p2p_state.h"
#include "p2p/server_commands.h"

namespace vorda::p2p {

using commands::CommandDef;
using commands::RecordSpec;
using commands::Type;

namespace {

// Records of the sharing arguments.
const RecordSpec& start_server_options_record() {
  using namespace commands::shorthand;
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
  constexpr auto sharing = commands::state_of<P2PState>;
  static const std::vector<CommandDef> rows = {
      {"start_p2p_server",
       {record("options", start_server_options_record())},
       kTask,
       sharing,
       start_p2p_server},
      {"stop_p2p_server", {}, kTask, sharing, stop_p2p_server},
      {"is_p2p_server_running", {}, kTask, sharing, is_p2p_server_running},
      {"start_p2p_discovery",
       {record("options", discovery_options_record())},
       kTask,
       sharing,
       start_p2p_discovery},
      {"stop_p2p_discovery", {}, kTask, sharing, stop_p2p_discovery},
      {"get_p2p_discovered_peers", {}, kTask, sharing, get_p2p_discovered_peers},
      {"add_p2p_peer_from_qr",
       {record("data", qr_pairing_input_record())},
       kTask,
       sharing,
       add_p2p_peer_from_qr},
      {"get_p2p_qr_pairing_data",
       {record("options", qr_pairing_options_record())},
       kTask,
       sharing,
       get_p2p_qr_pairing_data},
      {"stage_p2p_share", {text("shareId"), text("blob")}, kTask, sharing, stage_p2p_share},
      {"clear_p2p_share", {}, kTask, sharing, clear_p2p_share},
      {"fetch_p2p_share",
       {{"addresses", Type::TextArray}, {"port", Type::U16}, text("sessionKey")},
       kTask,
       kNoState,
       fetch_p2p_share},
      {"get_p2p_local_addresses", {}, kTask, kNoState, get_p2p_local_addresses},
  };
  return rows;
}

}  // namespace vorda::p2p
