// core::Ctx — what a method gets of its request: the id, the cancellation
// token, the reply queue, the settling flag and whether progress is sent.
//
// A method sets `settling` (release store) once its work must run to its end;
// from then on cancellation no longer cuts the request short.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "qv-json/value.h"
#include "qv-replies/progress_notice.h"
#include "qv-sys/cancel.h"
#include "quorvel-engine/core/out.h"

namespace qv::core {

using Count = replies::ProgressCount;

struct Ctx {
  json::Value id;
  sys::CancelToken cancel;
  Out out;
  std::shared_ptr<std::atomic<bool>> settling = std::make_shared<std::atomic<bool>>(false);
  bool sends_progress = true;

  // {"jsonrpc":"2.0","method":"$/progress","params":{"id":..,"message":..,"fraction":..}};
  // a fraction that is absent or not finite is written as null. A count
  // adds its `done` and `total` members. Nothing when the request sends no
  // progress.
  void progress(std::string_view message, std::optional<double> fraction,
                std::optional<Count> count = std::nullopt) const;
  // The same for a notice with every member it may carry.
  void progress(const replies::ProgressNotice& notice) const;
  // The same request, for work whose progress the method does not report.
  Ctx without_progress() const {
    Ctx quiet = *this;
    quiet.sends_progress = false;
    return quiet;
  }
  void set_settling(bool on) const { settling->store(on, std::memory_order_release); }
  bool is_settling() const { return settling->load(std::memory_order_acquire); }
};

}  // namespace qv::core
