#include "quorvel-engine/core/ctx.h"

#include <cmath>

namespace qv::rpc {

void Ctx::progress(std::string_view message, std::optional<double> fraction, std::optional<Count> count) const {
  if (!sends_progress) return;
  json::Value f = fraction && std::isfinite(*fraction) ? json::Value(*fraction) : json::Value();
  json::Object params{{"id", id}, {"message", json::Value(message)}, {"fraction", std::move(f)}};
  if (count) {
    params.push_back("done", count->done);
    params.push_back("total", count->total);
  }
  out.send(json::Object{
      {"jsonrpc", "2.0"},
      {"method", "$/progress"},
      {"params", std::move(params)},
  });
}

}  // namespace qv::rpc
