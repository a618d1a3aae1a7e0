// The failure of taking the answer store's lock.
#pragma once

#include <string>

namespace qv::check_answers {

class StoreError {
 public:
  enum class Kind { Busy, Unusable };

  static StoreError busy() { return StoreError(Kind::Busy, {}); }
  static StoreError unusable(std::string message) { return StoreError(Kind::Unusable, std::move(message)); }

  Kind kind() const { return kind_; }
  // The message of Unusable; empty for Busy.
  const std::string& message() const { return message_; }

  // `Busy`, or `Unusable("{message}")` with the message debug-quoted.
  std::string debug() const;

  friend bool operator==(const StoreError&, const StoreError&) = default;

 private:
  StoreError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

}  // namespace qv::check_answers
