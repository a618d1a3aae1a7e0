// The class model of one module: what each class defines, its bases, and
// which methods and attributes carry future data; and which of the module's
// classes an expression's value is an instance of. Filled once per review by
// the search for future-returning functions, read only afterwards.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-sentinel/facts/record.h"
#include "qv-sentinel/pyast.h"

namespace qv::analyzer {

using NameSets = facts::TextMap<facts::TextSet>;

struct OO {
  NameSets defines;                                 // every class, with its attribute and method names
  facts::TextMap<std::vector<std::string>> bases;   // plain-name bases in source order
  NameSets future_methods;                          // methods whose result carries future data
  NameSets future_attrs;                            // attributes that hold future data
  NameSets self_returning;                          // methods that give back their receiver's class

  // The class, then its known bases breadth-first, each once; a name the
  // module does not define ends its branch (and gives an empty order itself).
  std::vector<std::string> mro(std::string_view cls) const;
  // Whether the first class of the order that defines the attribute lists it
  // in the table: a subclass that redefines a method hides a base's flag.
  bool resolve(std::string_view cls, std::string_view attr, const NameSets& table) const;
  // Whether any class of the order flags the attribute as future.
  bool attr_future(std::string_view cls, std::string_view attr) const;
};

// What instance_class reads besides the model.
struct ClassTables {
  const OO& oo;
  const facts::TextSet& classes;                       // the keys of oo.defines
  const facts::TextMap<std::string>& class_factories;  // functions returning one class's instances
  const facts::TextMap<std::string>& instances;        // the scope's names bound to instances
};

// The module class of which the expression evaluates to an instance: a
// name bound to one (or a class's own name), a constructor or factory call,
// or a self-returning method called on an instance; none otherwise.
std::optional<std::string> instance_class(const ClassTables& tables, const pyast::Node& expr);

}  // namespace qv::analyzer
