/*
 * Judges one-expression snippets against hand-made records, each twice: with the scope's table
 * alone, then with the module's table as a fallback. The two expected columns differ only for mod,
 * which the scope does not know.
 */
#include "qv-sentinel/analyzer/registry_verdict.h"

#include <gtest/gtest.h>

#include "qv-sentinel/analyzer/func_dicts.h"
#include "qv-sentinel/parse_fixture.h"

namespace qv::analyzer {
namespace {

const char* text(RegistryVerdict v) {
  switch (v) {
    case RegistryVerdict::Future: return "future";
    case RegistryVerdict::NotFuture: return "plain";
    case RegistryVerdict::Undecided: return "undecided";
  }
  return "?";
}

TEST(RegistryVerdict, ReadsJudgedByTheirRecords) {
  // The scope's registries (reg, opaque) and the module's dict records (mod, reg).
  facts::TextMap<KeyRecord> scope;
  scope["reg"].future_keys = {"mom"};
  scope["reg"].plain_keys = {"mr"};
  scope["opaque"].plain_keys = {"mr"};
  // The key mr is plain in this record too, so opaque['mr'] reading as future shows that the flag
  // outranks the key sets.
  scope["opaque"].opaque = true;
  DictRecs module;
  module["mod"].plain_keys = {"mr"};
  module["reg"].plain_keys = {"mom"};  // never consulted: the scope's record comes first
  Facts facts;
  // Lets reg[MR] resolve to mr and read as plain, while reg[k] has no constant behind it and reads
  // as future.
  facts.str_consts.emplace("MR", "mr");
  struct Case { const char* src; const char* single; const char* dual; };
  for (auto c : {
           Case{"reg['mom']", "future", "future"}, Case{"reg['mr']", "plain", "plain"},
           Case{"reg['other']", "future", "future"}, Case{"reg[MR]", "plain", "plain"},
           Case{"reg[k]", "future", "future"}, Case{"reg.get('mr')", "plain", "plain"},
           Case{"reg.get(key='mom')", "future", "future"}, Case{"reg.get()", "future", "future"},
           Case{"reg.get('mr', default)", "plain", "plain"}, Case{"opaque['mr']", "future", "future"},
           Case{"mod['mr']", "undecided", "plain"}, Case{"mod['zz']", "undecided", "future"},
           Case{"nothing['mr']", "undecided", "undecided"}, Case{"a.b['mr']", "undecided", "undecided"},
           Case{"f(reg)", "undecided", "undecided"}, Case{"reg.pop('mr')", "undecided", "undecided"},
       }) {
    // Kept in a local because read refers to a node inside this tree.
    auto m = sentinel_testing::module_of(c.src);
    const pyast::Node& read = sentinel_testing::first_value(*m);
    EXPECT_STREQ(text(registry_read_verdict(facts, read, scope)), c.single) << c.src;
    EXPECT_STREQ(text(registry_read_verdict(facts, read, scope, &module)), c.dual) << c.src;
  }
}

}  // namespace
}  // namespace qv::analyzer
