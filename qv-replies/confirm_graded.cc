#include "qv-replies/confirm_graded.h"

#include <utility>

#include "qv-replies/count.h"

namespace qv::replies {

namespace {

using Read = std::expected<double, std::string>;

Read number(const json::Value& object, std::string_view name) {
  const json::Value* v = object.find(name);
  if (!v) return std::unexpected("member " + std::string(name) + " is missing");
  if (!v->is_number()) return std::unexpected("member " + std::string(name) + " is not a number");
  return v->to_double();
}

std::expected<std::optional<double>, std::string> number_or_null(const json::Value& object, std::string_view name) {
  const json::Value* v = object.find(name);
  if (v && v->is_null()) return std::optional<double>();
  auto n = number(object, name);
  if (!n) return std::unexpected(std::move(n.error()));
  return std::optional<double>(*n);
}

}  // namespace

json::Object ConfirmNumbers::to_json() const {
  json::Object out{{"tail_bars", count_json(tail_bars)}, {"bar_sharpe_ann", bar_sharpe_ann}};
  if (confirmed_bar_sharpe_ann) out.push_back("confirmed_bar_sharpe_ann", *confirmed_bar_sharpe_ann);
  out.push_back("sharpe_ann", sharpe_ann);
  out.push_back("sharpe_shrunk_ann", sharpe_shrunk_ann);
  out.push_back("sharpe_interval_90", json::Array{interval_low, interval_high});
  return out;
}

std::expected<ConfirmNumbers, std::string> ConfirmNumbers::from_json(const json::Value& numbers) {
  if (!numbers.is_object()) return std::unexpected(std::string("numbers is not an object"));
  ConfirmNumbers out;
  auto bars = read_count(numbers, "tail_bars");
  if (!bars) return std::unexpected("numbers' " + bars.error());
  out.tail_bars = *bars;
  for (auto [name, into] : {std::pair{"bar_sharpe_ann", &out.bar_sharpe_ann}, std::pair{"sharpe_ann", &out.sharpe_ann},
                            std::pair{"sharpe_shrunk_ann", &out.sharpe_shrunk_ann}}) {
    auto n = number(numbers, name);
    if (!n) return std::unexpected("numbers' " + n.error());
    *into = *n;
  }
  if (numbers.find("confirmed_bar_sharpe_ann")) {
    auto n = number(numbers, "confirmed_bar_sharpe_ann");
    if (!n) return std::unexpected("numbers' " + n.error());
    out.confirmed_bar_sharpe_ann = *n;
  }
  const json::Value* interval = numbers.find("sharpe_interval_90");
  if (!interval || !interval->is_array() || interval->as_array().size() != 2 || !interval->as_array()[0].is_number() ||
      !interval->as_array()[1].is_number())
    return std::unexpected(std::string("numbers' member sharpe_interval_90 is not a pair of numbers"));
  out.interval_low = interval->as_array()[0].to_double();
  out.interval_high = interval->as_array()[1].to_double();
  return out;
}

std::expected<ConfirmGraded, std::string> ConfirmGraded::from_json(const json::Value& answer) {
  if (!answer.is_object()) return std::unexpected(std::string("the answer is not an object"));
  ConfirmGraded out;
  const json::Value* grade = answer.find("grade");
  if (!grade || !grade->is_string() ||
      (grade->as_string() != "Confirmed" && grade->as_string() != "Promising" && grade->as_string() != "Not supported"))
    return std::unexpected(std::string("member grade is not a grade"));
  out.grade = grade->as_string();

  const json::Value* sha = answer.find(kCodeSha256);
  if (!sha || !(sha->is_null() || sha->is_string()))
    return std::unexpected("member " + std::string(kCodeSha256) + " is missing or not a text");
  if (sha->is_string()) out.code_sha256 = sha->as_string();

  const json::Value* family = answer.find("family");
  if (!family || !family->is_object()) return std::unexpected(std::string("member family is not an object"));
  auto bar = number_or_null(*family, "bar_sharpe_ann");
  if (!bar) return std::unexpected("family's " + bar.error());
  out.family_bar_sharpe_ann = *bar;
  const json::Value* closed = family->find("closed");
  if (!closed || !closed->is_bool()) return std::unexpected(std::string("family's member closed is not a boolean"));
  out.family_closed = closed->as_bool();

  // Only a grade that clears a bar has numbers.
  if (const json::Value* numbers = answer.find(ConfirmNumbers::kName)) {
    if (out.grade == "Not supported") return std::unexpected(std::string("a Not supported grade has numbers"));
    auto read = ConfirmNumbers::from_json(*numbers);
    if (!read) return std::unexpected(std::move(read.error()));
    out.numbers = std::move(*read);
  }
  return out;
}

}  // namespace qv::replies
