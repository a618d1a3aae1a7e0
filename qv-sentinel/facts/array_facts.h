// The bindings the array and frame facts are computed from. Unlike the
// constant bindings, tuple targets pair up with tuple values element by
// element and an attribute target binds nothing.
#pragma once

#include "qv-sentinel/facts/fixpoint.h"
#include "qv-sentinel/facts/record.h"
#include "qv-sentinel/pyast.h"

namespace qv::facts {

Bindings fact_bindings(const pyast::Node& module);
Bindings fact_bindings(const WalkOrder& nodes);
void note_target(Bindings& bindings, const pyast::Node& target, const pyast::Node& value);

// What the array facts read of the module that needs no other fact: the
// bindings and their plain names, how often each name is appended to, and
// the names the module may change or hand away. Gathered apart, so that it
// can be gathered beside the constants.
struct ArrayInputs {
  explicit ArrayInputs(const WalkOrder& nodes);
  ArrayInputs(const ArrayInputs&) = delete;  // the plain names point into the bindings
  ArrayInputs& operator=(const ArrayInputs&) = delete;

  Bindings bindings;
  PlainNames plain;
  TextMap<std::size_t> appends;
  TextSet escaped;
};

}  // namespace qv::facts
