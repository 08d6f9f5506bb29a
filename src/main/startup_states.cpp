/*
 * Creates the shared state objects before any command asks for them; each is default-constructed
 * and handed to the app's state registry.
 */
#include "main/startup_states.h"

#include "geocoding/geocoding_state.h"
#include "main/window_commands.h"
#include "p2p/p2p_state.h"
#include "routing/routing_state.h"
#include "storage/storage_state.h"

namespace vorda::startup {

void register_startup_states(shell::App& app) {
  auto& s = app.states();
  s.manage(std::make_shared<routing::RoutingState>());
  s.manage(std::make_shared<geocoding::GeocodingState>());
  s.manage(std::make_shared<p2p::P2PState>());
  s.manage(std::make_shared<storage::SqliteSearchState>());
  // The state show_main_window receives; its running flag drops overlapping nudges.
  s.manage(std::make_shared<window_commands::MainWindowNudge>());
}

}  // namespace vorda::startup
