// What the look-ahead checks ask of the saved check answers: the cut key, a
// content's settled answer, the begin of a check with its try count, and the
// three ways a check leaves its answer behind.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "quorvel-engine/run/not_verified.h"
#include "quorvel-engine/checks/outcome.h"

namespace qv::check_answers {

using checks::NotVerified;
using checks::Outcome;
using Bytes32 = std::array<unsigned char, 32>;

// The check is decided without running (Settled), or starts as try 1 to 3.
struct Begun {
  std::variant<Outcome, std::uint32_t> value;
  bool fresh() const { return std::holds_alternative<std::uint32_t>(value); }
};

class AnswerStore {
 public:
  virtual ~AnswerStore() = default;
  virtual const Bytes32& cut_key() const = 0;
  virtual std::expected<std::optional<Outcome>, NotVerified> settled(const Bytes32& content) = 0;
  virtual std::expected<Begun, NotVerified> begin(const Bytes32& content, const Bytes32& positions) = 0;
  virtual std::expected<void, NotVerified> poison(const Bytes32& content) = 0;
  virtual std::expected<void, NotVerified> save_pass(const Bytes32& content, const Bytes32& positions) = 0;
  virtual std::expected<void, NotVerified> finalize(const Bytes32& content, const NotVerified& reason) = 0;
};

}  // namespace qv::check_answers
