// Opening forward commitments over trial lines the ledger store wrote.
#include "quorvel-engine/backtest/forward_open.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "qv-journal/ledger/ledger_store.h"
#include "qv-journal/ledger/ledger_fixture.h"
#include "qv-json/writer.h"
#include "qv-sys/sha256.h"
#include "quorvel-engine/backtest/fwd_blobs.h"
#include "quorvel-engine/core/code_identity.h"

namespace qv::forward_open {
namespace {

namespace fs = std::filesystem;

const std::string kNonceHex = std::string(62, '0') + "2a";
const std::map<std::string, std::string> kPins{{"strats/momo.py", std::string(64, 'c')}};

// Hashes the bytes exactly as given, line end included, so a test can commit to a bare line and
// send it with an ending. The nonce must be 64 lowercase hex digits, because its decoding is
// dereferenced unchecked.
std::string commitment(std::string_view line_bytes, const std::string& nonce_hex = kNonceHex) {
  const auto nonce = unhex32(nonce_hex);
  sys::Sha256 d;
  d.update(kDomainTag).update(std::string_view(reinterpret_cast<const char*>(nonce->data()), 32)).update(line_bytes);
  return sys::hex(d.digest());
}

std::string refusal_of(const json::Value& reply) {
  if (reply.find("open")->as_bool()) return "open";
  return reply.find("refused")->as_string();
}

// Records one trial with module pins and one without through a real ledger store, then takes the
// first line of the ledger's file as an example of a line that is no trial. The store is built
// from the temporary folder, so tmp_ has to stay declared before store_.
class ForwardOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The identity comes first because recorded() stamps it on each trial, and it is made from the
    // same pins, entry and params that request() sends. That agreement is what lets the unchanged
    // request open.
    auto id = code_identity::code_id(kPins, "weights", params_, std::nullopt);
    ASSERT_TRUE(id.has_value());
    code_id_ = *id;
    pinned_ = recorded(1, json::Object{{"strats/momo.py", std::string(64, 'c')}});
    unpinned_ = recorded(2, std::nullopt);
    const std::string text = testing::read_bytes(LedgerStore::jsonl(store_.folder(), data_.sha));
    open_line_ = text.substr(0, text.find('\n'));
  }
  std::string recorded(int n, std::optional<json::Object> pins) {
    ledger::TrialInput trial = testing::trial(n);
    trial.code_id = code_id_;
    trial.module_sha256 = std::move(pins);
    auto rec = store_.record_tagged(data_.view(), trial, {}, {});
    EXPECT_TRUE(rec.has_value());
    return rec ? rec->raw : "";
  }
  // Without a commit of its own, a request commits to the very line it sends. Even "x" then passes
  // the digest check and gets as far as the parser.
  OpenParams request(std::string line, std::optional<std::string> commit = std::nullopt) const {
    OpenParams p;
    p.commit = commit ? *commit : commitment(line);
    p.fwd_nonce = kNonceHex;
    p.raw_line = std::move(line);
    p.pinned_sha256 = kPins;
    p.entry = "weights";
    p.params = params_;
    return p;
  }

  testing::TempDir tmp_;
  LedgerStore store_{tmp_ / "ledger"};
  testing::Data data_ = testing::random_walk(300, 3);
  json::Object params_{{"lookback", 20}, {"z", 1.5}};
  std::string code_id_, pinned_, unpinned_, open_line_;
};

TEST_F(ForwardOpenTest, EachCheckInTurn) {
  // Spells the right digest in capitals, so that only the letter case can be the reason for the
  // refusal.
  OpenParams upper = request(pinned_);
  for (char& c : upper.commit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  OpenParams other_nonce = request(pinned_);
  other_nonce.fwd_nonce = std::string(64, '1');
  // Carries two faults, no module pins and a NaN. The answer code_not_pinned shows which check
  // runs first, while nan_pinned has the NaN alone and reaches the code identity.
  OpenParams nan = request(unpinned_);
  nan.params.set("z", std::nan(""));
  OpenParams nan_pinned = request(pinned_);
  nan_pinned.params.set("z", std::nan(""));
  OpenParams climbing = request(pinned_);
  climbing.pinned_sha256 = {{"../momo.py", std::string(64, 'c')}};
  OpenParams upper_pin = request(pinned_);
  upper_pin.pinned_sha256 = {{"strats/momo.py", std::string(64, 'C')}};
  OpenParams other_entry = request(pinned_);
  other_entry.entry = "signal";
  OpenParams with_grid = request(pinned_);
  with_grid.grid = json::Object{{"lookback", json::Array{10, 20}}};

  // Rows that commit to the bare line but send it with an ending show what is stripped: "\r\n",
  // "\n" and "\r" all open, while "\n\n" keeps one "\n" and changes the digest. Most other rows
  // carry a single fault, so the word names the check that caught it.
  const struct {
    const char* name;
    OpenParams params;
    std::string word;
  } cases[] = {
      {"a sound commitment", request(pinned_), "open"},
      {"a line ending in CR LF", request(pinned_ + "\r\n", commitment(pinned_)), "open"},
      {"a line ending in LF", request(pinned_ + "\n", commitment(pinned_)), "open"},
      {"a line ending in a lone CR", request(pinned_ + "\r", commitment(pinned_)), "open"},
      {"two line ends keep one", request(pinned_ + "\n\n", commitment(pinned_)), "commit_mismatch"},
      {"an upper-case commit", upper, "commit_mismatch"},
      {"another nonce", other_nonce, "commit_mismatch"},
      {"a commit of another line", request(pinned_, commitment(unpinned_)), "commit_mismatch"},
      {"a line that is not JSON", request("trial 1"), "not_a_ledger_line"},
      {"the ledger's open line", request(open_line_), "not_a_trial"},
      {"no module pins, before the params are looked at", nan, "code_not_pinned"},
      {"a NaN parameter", nan_pinned, "code_id_mismatch"},
      {"a pin climbing out of the project", climbing, "bad_pins"},
      {"a pin hash in capitals", upper_pin, "bad_pins"},
      {"another entry", other_entry, "code_id_mismatch"},
      {"a grid the trial did not have", with_grid, "code_id_mismatch"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_of(forward_open(c.params)), c.word) << c.name;
  EXPECT_EQ(json::write(forward_open(request(pinned_))), R"({"open":true})");
  EXPECT_EQ(json::write(forward_open(request("x"))), R"({"open":false,"refused":"not_a_ledger_line"})");
}

TEST(ForwardOpenHelpers, HexAndIdentityRefusals) {
  EXPECT_TRUE(unhex32(std::string(64, 'f')));
  // One digit too few, one too many, capitals, a letter past f, and nothing at all.
  for (const std::string& bad : {std::string(63, 'f'), std::string(65, 'f'), std::string(64, 'F'),
                                 std::string(63, 'f') + "g", std::string()})
    EXPECT_FALSE(unhex32(bad)) << bad;
  // The last two characters land in the last byte, index 31, so the text is read from left to
  // right.
  EXPECT_EQ((*unhex32(std::string(62, '0') + "a1"))[31], 0xa1);
  EXPECT_EQ(identity_refusal("not a lowercase sha256 hex: \"X\""), "bad_pins");
  EXPECT_EQ(identity_refusal("not a canonical project-relative path: \"../a.py\""), "bad_pins");
  EXPECT_EQ(identity_refusal("more than 4000 pins"), "bad_pins");
  // The known phrase is found behind a prefix too.
  EXPECT_EQ(identity_refusal("bad module pin: not a canonical project-relative path: \"a//b.py\""), "bad_pins");
  EXPECT_EQ(identity_refusal("a parameter is not a finite number"), "code_id_mismatch");
}

TEST(FwdBlobsTest, OnlyARegularFileSwitchesBlobsOn) {
  testing::TempDir tmp;
  const fs::path folder = tmp / "ledger";
  // Here fwd-on is itself a folder, so a test for mere existence would wrongly take it as on.
  fs::create_directories(folder / "as-folder" / "fwd-on");
  fs::create_directories(folder / "as-link");
  fs::create_directories(folder / "on");
  // An empty file is enough, as only its type counts.
  testing::write_bytes(folder / "on" / "fwd-on", "");
  testing::write_bytes(tmp / "target", "");
  // The link leads to a regular file, so following it would switch the blobs on. The folder
  // "missing" is never made and covers a path that cannot be found.
  fs::create_symlink(tmp / "target", folder / "as-link" / "fwd-on");
  EXPECT_TRUE(fwd_blobs::flag_on(folder / "on"));
  for (const char* off : {"as-folder", "as-link", "missing"}) EXPECT_FALSE(fwd_blobs::flag_on(folder / off)) << off;
}

}  // namespace
}  // namespace qv::forward_open
