// The ** spreads met while one value is recorded into a dict record: those
// being followed and those finished, by node identity. It stops a spread
// that reaches itself and follows each source at most once.
#pragma once

#include <unordered_set>

#include "qv-sentinel/pyast.h"

namespace qv::analyzer {

class SpreadGuard {
 public:
  bool finished(const pyast::Node* source) const { return done_.contains(source); }
  // False when the source is already being followed: a cycle.
  bool begin(const pyast::Node* source) { return expanding_.insert(source).second; }
  void finish(const pyast::Node* source) {
    expanding_.erase(source);
    done_.insert(source);
  }

 private:
  std::unordered_set<const pyast::Node*> expanding_;
  std::unordered_set<const pyast::Node*> done_;
};

}  // namespace qv::analyzer
