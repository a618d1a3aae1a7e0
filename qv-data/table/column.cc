/*
 * Implements selection and conversion for the five column kinds by visiting the variant that holds
 * the values. A table selects rows by handing the same positions to each of its columns, which
 * dispatch to a take_values overload for vectors or for text cells. Conversions go row by row, so
 * entry i of a result belongs to row i.
 */
#include "qv-data/table/column.h"

#include <cmath>
#include <limits>

#include "qv-json/pyfmt.h"
#include "qv-data/table/cells.h"
#include "qv-data/time/timestamp.h"

namespace qv::table {
namespace {

// Positions are not checked against the size, so the caller must pass only indexes below
// values.size().
template <class T>
std::vector<T> take_values(const std::vector<T>& values, std::span<const std::size_t> positions) {
  std::vector<T> out;
  out.reserve(positions.size());
  for (std::size_t p : positions) out.push_back(values[p]);
  return out;
}

TextCells take_values(const TextCells& values, std::span<const std::size_t> positions) {
  TextCells out;
  out.reserve(positions.size());
  for (std::size_t p : positions) out.push_from(values, p);
  return out;
}

// Joins one lambda per kind into a single visitor. A kind added to Data without a matching lambda
// in each visit fails to compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace

std::size_t Column::size() const {
  return std::visit([](const auto& k) { return k.values.size(); }, data_);
}

Column Column::take(std::span<const std::size_t> positions) const {
  return std::visit(
      [&](const auto& k) -> Column {
        // Built empty, not copied: a copy of the whole column per take made
        // splitting a long table by symbol quadratic.
        std::decay_t<decltype(k)> out;
        // Only Time has a zone. If it were not carried over, the taken UTC instants would be read
        // as wall-clock times.
        if constexpr (requires { out.tz; }) out.tz = k.tz;
        out.values = take_values(k.values, positions);
        return Column(std::move(out));
      },
      data_);
}

// Missing entries become NaN, as does text that is not a number. Integers beyond 2^53 may be
// rounded: 9007199254740993 becomes 9007199254740992, and present-day nanosecond times lose their
// last digits the same way.
std::vector<double> Column::to_numeric() const {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> out;
  out.reserve(size());
  std::visit(Overload{
                 [&](const Int& k) {
                   for (auto v : k.values) out.push_back(static_cast<double>(v));
                 },
                 [&](const Float& k) { out = k.values; },
                 [&](const Bool& k) {
                   for (auto v : k.values) out.push_back(v == 2 ? kNaN : v);
                 },
                 [&](const Text& k) {
                   for (const auto& v : k.values) out.push_back(v ? parse_num_with(*v, true) : kNaN);
                 },
                 [&](const Time& k) {
                   for (const auto& v : k.values) out.push_back(v ? static_cast<double>(*v) : kNaN);
                 },
             },
             data_);
  return out;
}

// The text depends on the kind as well as the value: an integer 2 gives "2" but a float 2 gives
// "2.0", so the two do not match as keys.
std::vector<std::optional<std::string>> Column::keys() const {
  std::vector<std::optional<std::string>> out;
  out.reserve(size());
  std::visit(Overload{
                 [&](const Int& k) {
                   for (auto v : k.values) out.emplace_back(std::to_string(v));
                 },
                 [&](const Float& k) {
                   for (auto v : k.values)
                     out.push_back(std::isnan(v) ? std::nullopt : std::optional(pyfmt::py_float(v)));
                 },
                 [&](const Bool& k) {
                   for (auto v : k.values)
                     out.push_back(v == 2 ? std::nullopt : std::optional<std::string>(v ? "True" : "False"));
                 },
                 [&](const Text& k) { out = k.values.to_strings(); },
                 [&](const Time& k) {
                   for (const auto& v : k.values)
                     out.push_back(v ? std::optional(time::fmt_timestamp(*v, k.tz)) : std::nullopt);
                 },
             },
             data_);
  return out;
}

// Row alignment rests on every column getting the same positions. The columns must be equally
// long, as rows() looks only at the first.
Table Table::take(std::span<const std::size_t> positions) const {
  Table out;
  out.names = names;
  out.columns.reserve(columns.size());
  for (const auto& c : columns) out.columns.push_back(c.take(positions));
  return out;
}

}  // namespace qv::table
