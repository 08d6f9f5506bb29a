/*
 * Puts a share up for peers to fetch, or takes it away, by changing one shared pointer under the
 * record's lock; a reader that copied the pointer earlier keeps its share.
 */
#include "p2p/command_bodies.h"
#include "p2p/p2p_state.h"
#include "support/logging.h"

namespace vorda::p2p {

using commands::Answer;
using commands::CommandContext;

Answer stage_p2p_share(CommandContext& c) {
  std::string share_id = c.args.text("shareId");
  std::string blob = c.args.text("blob");
  if (share_id.empty() || blob.empty()) return err("share_id and blob are required");
  // The body is prepared before the lock, so the lock is held for the assignment alone.
  auto share = make_staged_share(std::move(share_id), std::move(blob));
  {
    auto record = c.state_as<P2PState>().record->acquire_blocking();
    record->staged_share = std::move(share);
  }
  log::get("p2p")->info("[P2P] share staged for local pickup");
  return commands::answer_null();
}

Answer clear_p2p_share(CommandContext& c) {
  std::shared_ptr<const StagedShare> dropped;
  {
    auto record = c.state_as<P2PState>().record->acquire_blocking();
    // Moved out rather than reset here: `dropped` outlives the guard, so a large body is freed
    // after the lock is given back.
    dropped = std::move(record->staged_share);
  }
  log::get("p2p")->info("[P2P] staged share cleared");
  return commands::answer_null();
}

}  // namespace vorda::p2p
