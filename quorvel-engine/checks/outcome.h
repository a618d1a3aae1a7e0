// The result of one look-ahead check: it passes, it fails (because the static
// review blocks the code, because past positions change when data is added,
// or because a rerun with the same code and data gave other results), or it
// cannot say.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "quorvel-engine/run/not_verified.h"

namespace qv::checks {

class Outcome {
 public:
  static Outcome pass() { return Outcome(Pass{}); }
  static Outcome fail(bool sentinel) { return Outcome(Fail{sentinel ? Failure::sentinel : Failure::future_change}); }
  static Outcome unreproducible() { return Outcome(Fail{Failure::unreproducible}); }
  static Outcome not_verified(NotVerified reason) { return Outcome(std::move(reason)); }

  bool is_pass() const { return std::holds_alternative<Pass>(value_); }
  bool is_fail() const { return std::holds_alternative<Fail>(value_); }
  // Only meaningful for a failure: true when the static review blocked it.
  bool sentinel() const { return is_fail() && std::get<Fail>(value_).why == Failure::sentinel; }
  // The reason of a not-verified outcome; null otherwise.
  const NotVerified* reason() const { return std::get_if<NotVerified>(&value_); }

  // None for a pass; the failure's words; the reason text.
  std::optional<std::string> label() const;

  friend bool operator==(const Outcome&, const Outcome&) = default;

 private:
  struct Pass {
    friend bool operator==(const Pass&, const Pass&) = default;
  };
  enum class Failure : std::uint8_t { future_change, sentinel, unreproducible };
  struct Fail {
    Failure why = Failure::future_change;
    friend bool operator==(const Fail&, const Fail&) = default;
  };
  template <typename T>
  explicit Outcome(T value) : value_(std::move(value)) {}

  std::variant<Pass, Fail, NotVerified> value_;
};

}  // namespace qv::checks
