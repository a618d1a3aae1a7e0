// The process-wide table of checks in flight: one key runs at most once at a
// time across verdict.checks and validate.report. A second request for a key
// in flight is refused, never joined.
#pragma once

#include <optional>

#include "quorvel-engine/checks/check_key.h"

namespace qv::verdict_wire {

class Flight {
 public:
  // The guard of the key's entry, or none when the key is already in flight.
  static std::optional<Flight> take(CheckKey key);

  Flight(Flight&& other) noexcept;
  Flight& operator=(Flight&& other) noexcept;
  Flight(const Flight&) = delete;
  Flight& operator=(const Flight&) = delete;
  ~Flight();

  const CheckKey& key() const { return key_; }

 private:
  explicit Flight(CheckKey key) : key_(std::move(key)) {}
  void leave();

  CheckKey key_;
  bool held_ = true;
};

}  // namespace qv::verdict_wire
