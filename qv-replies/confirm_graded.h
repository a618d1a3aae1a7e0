// The graded answer of confirm.result and confirm.run, as far as the tool
// server shows its grade and numbers: the engine writes these members with
// the record's own names (`ConfirmNumbers::to_json`, `kCodeSha256`), and the
// tool server reads them once with `ConfirmGraded::from_json`. Reading is
// strict: a member missing, renamed or of the wrong type is an error naming
// it, never a silent null.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qv-json/value.h"

namespace qv::replies {

// The grade's numbers, kept in the confirm row and shown as they are.
struct ConfirmNumbers {
  static constexpr std::string_view kName = "numbers";

  std::uint64_t tail_bars = 0;
  double bar_sharpe_ann = 0;                       // the bar this grade had to clear
  std::optional<double> confirmed_bar_sharpe_ann;  // Promising only: the bar Confirmed needed
  double sharpe_ann = 0;         // credited: the bar raised by the quarter steps the measured ratio cleared
  double sharpe_shrunk_ann = 0;  // sharpe_ann shrunk towards 0 for the tail's length
  double interval_low = 0, interval_high = 0;  // 90% around sharpe_shrunk_ann

  json::Object to_json() const;
  static std::expected<ConfirmNumbers, std::string> from_json(const json::Value& numbers);
};

struct ConfirmGraded {
  static constexpr std::string_view kCodeSha256 = "code_sha256";

  std::string grade;                       // "Confirmed", "Promising" or "Not supported"
  std::optional<std::string> code_sha256;  // none: the shot's spent line kept no run
  std::optional<ConfirmNumbers> numbers;   // only for Confirmed and Promising
  // The bar the family's next shot must clear; none when it has no next shot.
  std::optional<double> family_bar_sharpe_ann;
  bool family_closed = false;

  static std::expected<ConfirmGraded, std::string> from_json(const json::Value& answer);
};

}  // namespace qv::replies
