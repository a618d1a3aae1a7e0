#include "quorvel-engine/methods/journal_open.h"

#include "quorvel-engine/methods/gate.h"

namespace qv::gate {

Result<Journal> journal(const methods::Engine& engine, const std::string& root) {
  auto anchors = anchor_or_refuse(engine);
  if (!anchors) return std::unexpected(std::move(anchors.error()));
  Journal opened(root, *anchors);
  opened.lock_timeout = std::chrono::seconds(30);
  return opened;
}

}  // namespace qv::gate
