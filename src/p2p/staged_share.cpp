#include "p2p/p2p_state.h"
#include "support/json.h"

namespace vorda::p2p {

// The body is written piece by piece, keys in byte order, so that a large blob is never held
// three times over: the blob goes into the JSON text and is gone before the body is joined.
std::shared_ptr<const StagedShare> make_staged_share(std::string share_id, std::string blob) {
  auto share = std::make_shared<StagedShare>();
  share->blob_bytes = blob.size();
  const std::string blob_text = json::dump(json::Json(std::move(blob)));
  const std::string id_text = json::dump(json::Json(share_id));
  constexpr std::string_view kBlobKey = R"({"blob":)", kIdKey = R"(,"shareId":)";
  share->body.reserve(kBlobKey.size() + blob_text.size() + kIdKey.size() + id_text.size() + 1);
  share->body.append(kBlobKey).append(blob_text).append(kIdKey).append(id_text).append("}");
  share->share_id = std::move(share_id);
  return share;
}

}  // namespace vorda::p2p
