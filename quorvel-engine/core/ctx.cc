/*
 * Funnels both forms of progress report into one sender, which checks the request's progress flag
 * before it builds the JSON-RPC notification.
 */
#include "quorvel-engine/core/ctx.h"

namespace qv::core {

void Ctx::progress(std::string_view message, std::optional<double> fraction, std::optional<Count> count) const {
  progress(replies::ProgressNotice{std::string(message), fraction, count});
}

void Ctx::progress(const replies::ProgressNotice& notice) const {
  if (!sends_progress) return;
  out.send(json::Object{
      {"jsonrpc", "2.0"},
      {"method", replies::kProgressMethod},
      {"params", notice.to_json(id)},
  });
}

}  // namespace qv::core
