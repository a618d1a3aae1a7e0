// Future-carrying callables: whether a call gives future data, whether an
// expression is a callable whose call does, and whether the analysis can
// judge it at all. Pure reads of the tree, the module-wide tables and the
// current scope.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "qv-sentinel/analyzer/class_model.h"
#include "qv-sentinel/analyzer/cow.h"
#include "qv-sentinel/analyzer/func_dicts.h"
#include "qv-sentinel/analyzer/registry_verdict.h"
#include "qv-sentinel/analyzer/scope_set.h"
#include "qv-sentinel/facts/record.h"
#include "qv-sentinel/pyast.h"

namespace qv::analyzer {

// A function of the module that hands some of its parameters on: calling
// it with a future callable there gives future data.
struct PassInfo {
  std::vector<std::size_t> positions;  // positional parameters, 0-based
  facts::TextSet names;                // the same parameters by keyword
};

// One dict of functions bound in a scope.
using RegInfo = KeyRecord;

// The module-wide tables, built before the scopes are analysed.
struct ModuleTables {
  const Facts& facts;
  const facts::TextSet& future_funcs;
  const OO& oo;
  const facts::TextSet& classes;
  const facts::TextMap<std::string>& class_factories;
  const DictRecs& dict_recs;
  const FuncLists& func_lists;
  const facts::TextMap<PassInfo>& passthrough;
};

// A call of a pass-through function that hands on, in a position or keyword
// it passes through, a future function's name, or (with scope_test) an
// expression that test judges a future callable.
bool passthrough_future_call(const pyast::Node& call, const facts::TextMap<PassInfo>& passthrough,
                             const facts::TextSet& future_funcs,
                             const std::function<bool(const pyast::Node&)>* scope_test);

// What a scope knows of future names, callables and dicts of functions.
// Copies share their contents: the sets read through to the copied ones
// (ScopeSet), the maps copy on their first write (Cow).
struct CallableScope {
  ScopeSet future;                         // names bound to future data
  ScopeSet future_callables;               // names bound to a future callable
  Cow<facts::TextMap<std::string>> instances;         // names bound to an instance of a module class
  Cow<facts::TextMap<RegInfo>> registries;            // dicts of functions with a future entry or a merge
  Cow<facts::TextMap<facts::TextSet>> registry_keys;  // plain keys of dicts without a record yet
};

class Callables {
 public:
  Callables(const ModuleTables& module, const CallableScope& scope) : m_(module), s_(scope) {}

  bool call_is_future(const pyast::Node& call) const;
  bool future_callable_expr(const pyast::Node& expr) const;
  bool resolvable_callable_expr(const pyast::Node& expr) const;
  // A call of a pass-through function with a future callable in a position
  // or keyword that it hands on.
  bool passthrough_future_call(const pyast::Node& call) const;
  std::optional<std::string> instance_class(const pyast::Node& expr) const;
  // The future name that the expression rebuilds into a new frame or array
  // (pd.DataFrame(fut), also under methods and a negative shift), unless
  // it is read there lagged only.
  std::optional<std::string> rewrap_future_name(const pyast::Node& expr) const;

 private:
  const ModuleTables& m_;
  const CallableScope& s_;

  bool future_method(const std::optional<std::string>& cls, std::string_view method) const;
  // getattr(instance, 'name'): the class and the constant name, when both exist.
  std::optional<std::pair<std::string, std::string>> getattr_target(const pyast::Node& call) const;
};

}  // namespace qv::analyzer
