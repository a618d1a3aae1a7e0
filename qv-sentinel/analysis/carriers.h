// Whether an expression inside one function of the module carries future
// data, judged with what the search for future-returning functions knows so
// far (the FF record): negative shifts, reversed windows, realigned slices,
// and carriers (future names and columns, calls of future-returning
// functions, methods and attributes of the module's classes) that no shift
// lags. Reads only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-sentinel/analyzer/callables.h"
#include "qv-sentinel/analyzer/class_model.h"
#include "qv-sentinel/analyzer/func_dicts.h"
#include "qv-sentinel/facts/record.h"
#include "qv-sentinel/pyast.h"

namespace qv::analyzer {

// The column key a future-name set holds for a column: "[col]" and the name.
std::string col_key(std::string_view column);

// Whether the set holds the name; an absent name or an empty set gives false.
bool has_s(const facts::TextSet& set, std::optional<std::string_view> name);

struct FF {
  const Facts& facts;
  const OO& oo;
  const facts::TextMap<PassInfo>& passthrough;
  const FuncLists& func_lists;
  const DictRecs& registries;  // dicts of functions holding a future one
  const facts::TextSet& future_funcs;

  // `future` holds names and column keys; `self_class` is the class of the
  // method under review; `instances` maps local names to classes.
  bool expr_future(const pyast::Node& expr, const facts::TextSet& future, const std::optional<std::string>& self_class,
                   const facts::TextMap<std::string>& instances) const;
  std::vector<const pyast::Node*> carriers(const pyast::Node& expr, const facts::TextSet& future,
                                           const std::optional<std::string>& self_class,
                                           const facts::TextMap<std::string>& instances) const;
  std::optional<std::string> recv_class(const pyast::Node& expr, const std::optional<std::string>& self_class,
                                        const facts::TextMap<std::string>& instances) const;
};

namespace entry_flow {
// The subscripts of the expression that read a column whose key the set holds.
std::vector<const pyast::Node*> col_hits(const pyast::Node& expr, const facts::TextSet& future);
}  // namespace entry_flow

}  // namespace qv::analyzer
