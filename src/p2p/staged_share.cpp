#include "p2p/p2p_state.h"
#include "support/json.h"

namespace vorda::p2p {

std::shared_ptr<const StagedShare> make_staged_share(std::string share_id, std::string blob) {
  auto share = std::make_shared<StagedShare>();
  share->body = json::dump(json::Json{{"blob", blob}, {"shareId", share_id}});
  share->share_id = std::move(share_id);
  share->blob = std::move(blob);
  return share;
}

}  // namespace vorda::p2p
