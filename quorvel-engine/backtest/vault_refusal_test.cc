/*
 * Compares whole JSON answers as strings, so a change in a code, a message, a kind or the order of
 * keys fails a test. The cases cover a plain refusal, errors of the vault store passed through
 * to_rpc, and a changed source file.
 */
#include "quorvel-engine/backtest/vault_refusal.h"

#include <gtest/gtest.h>

#include "qv-json/writer.h"

namespace qv::vault {
namespace {

TEST(VaultRefusalTest, DataHoldsOnlyTheKind) {
  RpcError e = refusal(-32071, "slice_spent", "the confirm rows of this data are used up");
  EXPECT_EQ(json::write(e.to_json()),
            R"({"code":-32071,"message":"the confirm rows of this data are used up","data":{"kind":"slice_spent"}})");
}

TEST(VaultRefusalTest, StoreRefusalsKeepTheirCodesKindsAndMessages) {
  struct Case {
    VaultError error;
    std::string wire;
  };
  // The third case has a kind that differs from the name of its function, so the kind must come
  // from the error itself.
  const std::vector<Case> cases = {
      {data_changed(),
       R"({"code":-32071,"message":"the vault's copy of this data is missing or changed","data":{"kind":"data_changed"}})"},
      {vault_unavailable(),
       R"({"code":-32074,"message":"Quorvel cannot find its vault folder on this computer","data":{"kind":"vault_unavailable"}})"},
      {anchors_unavailable(),
       R"({"code":-32035,"message":"Quorvel cannot find or create its anchor folder, so it cannot count confirm shots",)"
       R"("data":{"kind":"trial_count_unverified"}})"},
      {internal("disk on fire"), R"({"code":-32603,"message":"disk on fire","data":{"kind":"internal"}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::write(to_rpc(c.error).to_json()), c.wire);
}

TEST(VaultRefusalTest, AChangedSourceNamesItsPathEvenWhenItIsNotText) {
  EXPECT_EQ(json::write(confirm::source_changed("strats/a.py").to_json()),
            R"({"code":-32015,"message":"strats/a.py changed after the run",)"
            R"("data":{"kind":"source_changed","path":"strats/a.py"}})");
  // The byte FF cannot occur in valid UTF-8, so it is replaced by U+FFFD, whose UTF-8 bytes are EF
  // BF BD.
  const RpcError odd = confirm::source_changed(std::string("b\xff.py"));
  EXPECT_EQ(odd.message, "b\xEF\xBF\xBD.py changed after the run");
}

}  // namespace
}  // namespace qv::vault
