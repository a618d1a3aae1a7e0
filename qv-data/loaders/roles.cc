#include "qv-data/loaders/roles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "qv-json/pyfmt.h"
#include "qv-data/table/cells.h"

namespace qv::loaders {

namespace {

constexpr std::array<std::string_view, 8> kFields = {"time", "symbol", "open", "high",
                                                     "low",  "close",  "adj_close", "volume"};

struct Aliases {
  std::string_view field;
  std::vector<std::string_view> names;
};

const std::vector<Aliases>& first_pass() {
  static const std::vector<Aliases> k = {
      {"time", {"date", "datetime", "timestamp", "time", "dt", "ts", "trade_date", "bar_time"}},
      {"symbol", {"symbol", "ticker", "asset", "instrument", "code", "sym"}},
      {"open", {"open", "open_price"}},
      {"high", {"high", "high_price"}},
      {"low", {"low", "low_price"}},
      {"close", {"close", "close_price"}},
      {"adj_close", {"adj close", "adj_close", "adjclose", "adjusted_close", "adjusted close", "adj. close"}},
      {"volume", {"volume", "qty", "quantity"}},
  };
  return k;
}

const std::vector<Aliases>& second_pass() {
  static const std::vector<Aliases> k = {
      {"open", {"o"}}, {"high", {"h"}}, {"low", {"l"}}, {"close", {"c", "last", "price"}}, {"volume", {"v", "vol"}},
  };
  return k;
}

bool holds(const Roles& roles, std::string_view field) { return role(roles, field) != nullptr; }

// The first free column whose normalised name is one of the aliases.
const std::string* find_free(const std::vector<std::string>& names, const std::vector<std::string>& normed,
                             const std::vector<std::string_view>& aliases, const std::set<std::string>& used) {
  std::unordered_set<std::string> set;
  for (auto a : aliases) set.insert(norm(a));
  for (std::size_t i = 0; i < names.size(); ++i)
    if (!used.contains(names[i]) && set.contains(normed[i])) return &names[i];
  return nullptr;
}

}  // namespace

const std::string* role(const Roles& roles, std::string_view field) {
  for (const auto& [f, column] : roles)
    if (f == field) return &column;
  return nullptr;
}

std::string norm(std::string_view name) {
  auto lowered = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  lowered.toLower(icu::Locale::getRoot());
  std::u32string cps;
  cps.reserve(static_cast<std::size_t>(lowered.length()));
  for (int32_t i = 0; i < lowered.length();) {
    UChar32 c = lowered.char32At(i);
    cps.push_back(static_cast<char32_t>(c));
    i += U16_LENGTH(c);
  }
  std::size_t b = 0, e = cps.size();
  while (b < e && table::python_space(cps[b])) ++b;
  while (e > b && table::python_space(cps[e - 1])) --e;
  icu::UnicodeString out;
  bool in_space = false;
  for (std::size_t i = b; i < e; ++i) {
    char32_t c = cps[i] == U'-' ? U' ' : cps[i];
    if (table::python_space(c)) {
      if (!in_space) out.append(static_cast<UChar32>(U' '));
      in_space = true;
      continue;
    }
    in_space = false;
    out.append(static_cast<UChar32>(c));
  }
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

std::vector<std::string> numeric_columns(const table::Table& table, const std::set<std::string>& leave_out) {
  std::vector<std::string> out;
  std::size_t n = std::min(table.names.size(), table.columns.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (leave_out.contains(table.names[i])) continue;
    auto values = table.columns[i].to_numeric();
    if (values.empty()) continue;
    std::size_t present = 0;
    for (double v : values) present += !std::isnan(v);
    if (present * 2 > values.size()) out.push_back(table.names[i]);
  }
  return out;
}

DataResult<Roles> infer(const std::vector<std::string>& names, const Mapping& mapping, const table::Table* table) {
  Roles roles;
  std::set<std::string> used;
  for (const auto& [field, column] : mapping) {
    if (std::find(kFields.begin(), kFields.end(), field) == kFields.end()) {
      std::vector<std::string> sorted(kFields.begin(), kFields.end());
      std::sort(sorted.begin(), sorted.end());
      return error::value(fmt::format("Unknown field {} in mapping; use one of {}", pyfmt::py_repr_str(field),
                                      pyfmt::py_list_str(sorted)));
    }
    if (std::find(names.begin(), names.end(), column) == names.end())
      return std::unexpected(DataError::missing_column(fmt::format(
          "Mapped column {} for {} is not in the file", pyfmt::py_repr_str(column), pyfmt::py_repr_str(field))));
    roles.emplace_back(field, column);
  }
  for (const auto& [field, column] : mapping) used.insert(column);
  std::vector<std::string> normed;
  normed.reserve(names.size());
  for (const auto& n : names) normed.push_back(norm(n));

  for (const auto& [field, aliases] : first_pass()) {
    if (holds(roles, field)) continue;
    if (auto* found = find_free(names, normed, aliases, used)) {
      roles.emplace_back(std::string(field), *found);
      used.insert(*found);
    }
  }
  Roles short_finds;
  for (const auto& [field, aliases] : second_pass()) {
    if (holds(roles, field)) continue;
    if (auto* found = find_free(names, normed, aliases, used)) {
      short_finds.emplace_back(std::string(field), *found);
      used.insert(*found);
    }
  }
  if (short_finds.empty()) return roles;

  std::set<std::string> claimed;
  for (const auto& [f, c] : roles) claimed.insert(c);
  for (const auto& [f, c] : short_finds) claimed.insert(c);
  std::size_t others = 0;
  if (table) {
    others = numeric_columns(*table, claimed).size();
  } else {
    for (const auto& n : names) others += !claimed.contains(n);
  }
  int k = 0, k_main = 0;
  for (std::string_view f : {"open", "high", "low", "close"}) {
    k_main += holds(roles, f);
    k += holds(roles, f) || holds(short_finds, f);
  }
  bool keep = holds(roles, "symbol") || (others == 0 && k >= 1) || (others > 0 && k == 4) ||
              (others > 0 && k == 3 && k_main >= 2) || (holds(short_finds, "close") && holds(roles, "volume"));
  if (keep) roles.insert(roles.end(), short_finds.begin(), short_finds.end());
  return roles;
}

DataResult<Roles> infer_columns(const std::vector<std::string>& names, const Mapping& mapping) {
  return infer(names, mapping, nullptr);
}

}  // namespace qv::loaders
