/*
 * Tests the text form, the shape rules and the small helpers of ledger lines. Most cases start
 * from trial_line or open_line, two builders whose lines pass as they are, then change a field or
 * the written text. The result goes through raw and refusal, which turn a write and a parse into
 * plain strings, so an accepted line and an exact error text are compared in the same way. The
 * table in ShapeRules also calls check_shape directly, to show that it and parse give the same
 * verdict.
 */
#include "qv-journal/ledger/ledger_line.h"

#include <gtest/gtest.h>

#include "qv-journal/ledger/canonical_text.h"
#include "qv-journal/ledger/ledger_fixture.h"
#include "qv-json/reader.h"

namespace qv {
namespace {

const std::string kHex(64, 'a');
const std::string kId(64, 'c');

// A passing v2 trial line with just the required fields. It has seq 2 because seq 1 belongs to the
// open line, and trials 1 so that trial_no 1 is in range.
LedgerLine trial_line() {
  LedgerLine l;
  l.v = 2;
  l.ledger = kId;
  l.seq = 2;
  l.kind = LineKind::trial;
  l.prev = "sha256:" + kHex;
  l.head_nonce = kHex;
  l.trials = 1;
  l.trial_key = "sha256:" + kHex;
  l.trial_no = 1;
  l.fp = "sha256:" + kHex;
  l.nonce = kHex;
  l.dataset_sha256 = kHex;
  l.code_id = "c";
  l.by = "lab";
  l.sandboxed = false;
  l.rec_unix = 1700000000;
  return l;
}

// v, kind and trials keep their defaults of 2, open and 0, which is what a v2 open line needs
// beside its identity and market.
LedgerLine open_line() {
  LedgerLine l;
  l.ledger = kId;
  l.seq = 1;
  l.prev = ledger::genesis(kId);
  l.head_nonce = kHex;
  data_identity::DataIdentity id;
  id.rows = 3;
  id.dataset_sha256 = kHex;
  l.identity = id;
  l.market = shape::Market::crypto;
  return l;
}

// Dereferences without a test, so it is only for lines within the size cap; the cap test calls
// to_raw itself for the longer one.
std::string raw(const LedgerLine& l) { return *l.to_raw(); }

// Success comes back as "read", so one comparison covers both outcomes.
std::string refusal(std::string_view text) {
  auto r = LedgerLine::parse(text);
  if (r) return "read";
  return r.error().display();
}

TEST(LedgerLine, CanonicalTextReadsBackToTheSameBytes) {
  LedgerLine l = trial_line();
  // Only the quote and the backslash should gain an escape. The accented letter, U+2028 and the
  // Japanese text must stay as raw UTF-8, as the find below spells out byte by byte.
  l.code_id = "q\"\\ é \xe2\x80\xa8 日本";
  // b.py stands before a.py on purpose: the written map has to keep this order instead of sorting
  // it. The 0x7f byte must also come through unescaped.
  l.module_sha256 = json::Object{{"b.py", "x\x7f"}, {"a.py", "y"}};
  l.t_first_ns = -5;
  l.t_last_ns = 7;
  l.sandboxed = true;
  l.sandbox_backend = "bwrap";
  l.landlock = "full";
  l.idea_id = std::string(32, 'f');
  const std::string text = raw(l);
  EXPECT_NE(text.find(R"("code_id":"q\"\\ é )" "\xe2\x80\xa8" R"( 日本")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("module_sha256":{"b.py":"x)" "\x7f" R"(","a.py":"y"})"), std::string::npos);
  EXPECT_NE(text.find(R"("t_first_ns":-5,"t_last_ns":7)"), std::string::npos);
  auto back = LedgerLine::parse(text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(raw(*back), text);
  EXPECT_EQ(refusal(raw(open_line())), "read");
  EXPECT_TRUE(raw(open_line()).starts_with(R"({"v":2,"ledger":")" + kId + R"(","seq":1,"kind":"open","prev":")"));
}

TEST(LedgerLine, ControlCharactersUseOnlyTheShortEscapes) {
  std::string out;
  ledger::append_text(out, std::string("\b\t\n\f\r\x01\x1f", 7));
  EXPECT_EQ(out, R"("\b\t\n\f\r\u0001\u001f")");
}

// The first four variants are valid JSON with the same meaning as the original line, so only the
// byte comparison in parse can refuse them.
TEST(LedgerLine, OnlyTheCanonicalTextIsRead) {
  const std::string text = raw(trial_line());
  const std::string canon = "not a ledger line: not in canonical form";
  std::string spaced = text;
  spaced.insert(spaced.find(',') + 1, " ");
  EXPECT_EQ(refusal(spaced), canon);
  std::string reordered = text;
  reordered.replace(0, std::string(R"({"v":2,"ledger":")" + kId + "\",").size(),
                    R"({"ledger":")" + kId + R"(","v":2,)");
  EXPECT_EQ(refusal(reordered), canon);
  std::string with_null = text;
  // Inserting at size() - 1 lands just before the closing brace. The null reads as an absent
  // session, which to_raw then omits.
  with_null.insert(with_null.size() - 1, R"(,"session":null)");
  EXPECT_EQ(refusal(with_null), canon);
  std::string escaped = text;
  escaped.replace(escaped.find(R"("by":"lab")"), 10, R"("by":"l\u0061b")");
  EXPECT_EQ(refusal(escaped), canon);
  std::string stray = text;
  // An unknown member is refused while the record is read, before the comparison, hence a
  // different text.
  stray.insert(stray.size() - 1, R"(,"extra":1)");
  EXPECT_NE(refusal(stray).find("not a ledger line: unknown field `extra`"), std::string::npos) << refusal(stray);
  EXPECT_NE(refusal(text + " x").find("not a ledger line: "), std::string::npos);
}

TEST(LedgerLine, TheLineCapHoldsBothWays) {
  LedgerLine l = trial_line();
  l.module_sha256 = json::Object{{"p", ""}};
  // Measured with an empty value, so each added x grows the line by one byte. A filler of 65536 -
  // base hits the cap exactly, and one more x goes over it.
  const std::size_t base = raw(l).size();
  l.module_sha256 = json::Object{{"p", std::string(65536 - base, 'x')}};
  ASSERT_EQ(raw(l).size(), 65536u);
  EXPECT_EQ(refusal(raw(l)), "read");
  l.module_sha256 = json::Object{{"p", std::string(65537 - base, 'x')}};
  auto over = l.to_raw();
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().display(), "a ledger line of 65537 bytes is over the 65536 byte cap");
  EXPECT_EQ(over.error().variant(), JournalError::Variant::TooLarge);
  // Blank text of this length is refused for its size before the JSON reader sees it.
  EXPECT_EQ(refusal(std::string(65537, ' ')), "not a ledger line: too long");
}

TEST(LedgerLine, DeepNestingIsRefusedWithoutRecursingThroughIt) {
  std::string text = raw(trial_line());
  // 60,000 brackets keep the line under the size cap, which the assertion below confirms, so the
  // refusal has to come from the nesting and not from the length.
  const std::string deep = std::string(30000, '[') + std::string(30000, ']');
  text.insert(text.size() - 1, ",\"module_sha256\":{\"p\":" + deep + "}");
  ASSERT_LE(text.size(), 65536u);
  const std::string why = refusal(text);
  EXPECT_TRUE(why.starts_with("not a ledger line: ")) << why;
  EXPECT_NE(why, "read");
}

TEST(LedgerLine, ShapeRules) {
  struct Case {
    const char* name;
    std::function<void(LedgerLine&)> edit;
    bool open;
    const char* broken;  // nullptr: the line passes
  };
  const std::string long200 = std::string(200, 'x');
  // 200 letters of two bytes each make 400 bytes, which shows that the limit counts characters.
  std::string two_byte_200;
  for (int i = 0; i < 200; ++i) two_byte_200 += "é";
  // Each edit starts from a passing line. Where several rules could apply, the expected text is
  // that of the first test in check_shape, so reordering those tests can break rows here. The v1
  // rows clear rec_unix, and market for the open line, unless that key is the point of the row.
  const Case cases[] = {
      {"v3", [](LedgerLine& l) { l.v = 3; }, false, "unknown version"},
      {"v1 trial without rec_unix", [](LedgerLine& l) { l.v = 1; l.rec_unix.reset(); }, false, nullptr},
      {"v2 trial without rec_unix", [](LedgerLine& l) { l.rec_unix.reset(); }, false,
       "a v2 trial line needs rec_unix"},
      {"v1 with market", [](LedgerLine& l) { l.v = 1; l.rec_unix.reset(); l.market = shape::Market::fx; }, false,
       "a v1 line holds a v2 key"},
      {"v1 with rec_unix", [](LedgerLine& l) { l.v = 1; }, false, "a v1 line holds a v2 key"},
      {"trial with market", [](LedgerLine& l) { l.market = shape::Market::fx; }, false, "a trial line holds a market"},
      {"bad idea", [](LedgerLine& l) { l.idea_id = std::string(32, 'F'); }, false, "bad idea_id"},
      {"idea without rec_unix", [](LedgerLine& l) { l.idea_id = std::string(32, 'f'); l.rec_unix.reset(); }, false,
       "a v2 trial line needs rec_unix"},
      {"bad ledger id", [](LedgerLine& l) { l.ledger = kId + "-0"; }, false, "bad ledger id"},
      {"seq 0", [](LedgerLine& l) { l.seq = 0; }, false, "bad prev, head_nonce or seq"},
      {"missing by", [](LedgerLine& l) { l.by.reset(); }, false, "a trial line is missing a field"},
      {"trial seq 1", [](LedgerLine& l) { l.seq = 1; }, false, "a trial line holds an identity or has seq 1"},
      {"bare key", [](LedgerLine& l) { l.trial_key = kHex; }, false, "bad trial_key, fp, nonce or dataset_sha256"},
      {"prefixed data", [](LedgerLine& l) { l.dataset_sha256 = "sha256:" + kHex; }, false, nullptr},
      {"trial_no 0", [](LedgerLine& l) { l.trial_no = 0; }, false, "bad trial_no, code_id or by"},
      {"trial_no above trials", [](LedgerLine& l) { l.trial_no = 2; }, false, "bad trial_no, code_id or by"},
      {"empty code", [](LedgerLine& l) { l.code_id = ""; }, false, "bad trial_no, code_id or by"},
      {"code of 200", [&](LedgerLine& l) { l.code_id = long200; }, false, nullptr},
      {"code of 200 two-byte", [&](LedgerLine& l) { l.code_id = two_byte_200; }, false, nullptr},
      {"code of 201", [&](LedgerLine& l) { l.code_id = long200 + "x"; }, false,
       "an over-long or control-character field"},
      {"tab in by", [](LedgerLine& l) { l.by = "a\tb"; }, false, "an over-long or control-character field"},
      {"C1 control in mode", [](LedgerLine& l) { l.mode = "\xc2\x85"; }, false,
       "an over-long or control-character field"},
      {"empty session", [](LedgerLine& l) { l.session = ""; }, false, nullptr},
      {"module number", [](LedgerLine& l) { l.module_sha256 = json::Object{{"a", 1}}; }, false,
       "module_sha256 holds a non-string"},
      {"first without last", [](LedgerLine& l) { l.t_first_ns = 1; }, false,
       "t_first_ns and t_last_ns come together, first <= last"},
      {"last before first", [](LedgerLine& l) { l.t_first_ns = 1; l.t_last_ns = -1; }, false,
       "t_first_ns and t_last_ns come together, first <= last"},
      {"bwrap unboxed", [](LedgerLine& l) { l.sandbox_backend = "bwrap"; }, false,
       "a sandbox_backend on an unboxed run, or a landlock level without a backend"},
      {"landlock without backend", [](LedgerLine& l) { l.sandboxed = true; l.landlock = "full"; }, false,
       "a sandbox_backend on an unboxed run, or a landlock level without a backend"},
      {"unknown landlock", [](LedgerLine& l) { l.sandboxed = true; l.sandbox_backend = "landlock"; l.landlock = "most"; },
       false, "an unknown sandbox_backend or landlock value"},
      {"open without market", [](LedgerLine& l) { l.market.reset(); }, true, "a v2 open line needs a market"},
      {"open with rec_unix", [](LedgerLine& l) { l.rec_unix = 1; }, true, "an open line holds trial fields"},
      {"v1 open with rec_unix", [](LedgerLine& l) { l.v = 1; l.market.reset(); l.rec_unix = 1; }, true,
       "a v1 line holds a v2 key"},
      {"open with trials", [](LedgerLine& l) { l.trials = 1; }, true,
       "an open line needs an identity, 0 trials and seq 1"},
      {"open with by", [](LedgerLine& l) { l.by = "lab"; }, true, "an open line holds trial fields"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LedgerLine l = c.open ? open_line() : trial_line();
    c.edit(l);
    auto broken = l.check_shape();
    if (c.broken) {
      EXPECT_EQ(broken.value_or("passes"), c.broken);
      // to_raw checks size but not shape, so even a broken line can be written and handed to
      // parse, which must refuse it with the same reason behind its prefix.
      EXPECT_EQ(refusal(raw(l)), std::string("not a ledger line: ") + c.broken);
    } else {
      EXPECT_EQ(broken.value_or("passes"), "passes");
      EXPECT_EQ(refusal(raw(l)), "read");
    }
  }
}

TEST(LedgerLine, Ids) {
  for (const std::string& good : {kId, kId + "-1", kId + "-99"}) EXPECT_TRUE(ledger::valid_id(good)) << good;
  // These sit on the edges of the rule: zero, a leading zero, three digits, an empty suffix, one
  // hex digit short, an uppercase digit and a second dash.
  for (const std::string& bad : {kId + "-0", kId + "-05", kId + "-100", kId + "-", std::string(63, 'c'),
                                 std::string(63, 'c') + "C", kId + "-1-2"})
    EXPECT_FALSE(ledger::valid_id(bad)) << bad;
  EXPECT_TRUE(ledger::is_sha_ref("sha256:" + kHex));
  EXPECT_FALSE(ledger::is_sha_ref("sha256:" + kHex + "a"));
  EXPECT_NE(ledger::genesis(kId), ledger::genesis(kId + "-2"));
  EXPECT_TRUE(ledger::is_sha_ref(ledger::genesis(kId)));
}

TEST(LedgerLine, FingerprintHashesTheTextAsGiven) {
  EXPECT_EQ(*ledger::fingerprint("c", "d"), chain::sha(R"({"code_id":"c","dataset_sha256":"d"})"));
  // The same dataset hash with and without its prefix must give two fingerprints.
  EXPECT_NE(*ledger::fingerprint("c", kHex), *ledger::fingerprint("c", "sha256:" + kHex));
}

TEST(LedgerLine, SpansAndMarkets) {
  EXPECT_FALSE(ledger::span_of(std::vector<std::int64_t>{}));
  EXPECT_EQ(*ledger::span_of(std::vector<std::int64_t>{5}), (ledger::Span{5, 5}));
  EXPECT_EQ(*ledger::span_of(std::vector<std::int64_t>{5, -2, 9}), (ledger::Span{-2, 9}));
  EXPECT_EQ(*shape::read_market(*json::read(R"("fx")")), shape::Market::fx);
  EXPECT_EQ(*shape::read_market(*json::read(R"({"futures":null})")), shape::Market::futures);
  // The star opens the outer expected, so this checks for an empty market without an error. The
  // checks on 3 and {"fx":1} below have no star and look for an error.
  EXPECT_FALSE(*shape::read_market(json::Value()));
  EXPECT_EQ(shape::read_market(*json::read(R"("bonds")")).error(),
            "unknown variant `bonds`, expected one of `stocks`, `crypto`, `fx`, `futures`, `other`");
  EXPECT_FALSE(shape::read_market(*json::read("3")));
  EXPECT_FALSE(shape::read_market(*json::read(R"({"fx":1})")));
}

TEST(LedgerLine, NewTrialLinesCarryTheirLinkAndFreshNonces) {
  const ledger::TrialInput in = testing::trial(1);
  // The link asks for seq 5 with 4 trials counted, and the line must carry both unchanged, with
  // trial_no equal to the count.
  auto l = ledger::trial_line(kId, {"sha256:" + kHex, 5, 4}, kHex, ledger::Span{1, 2}, in,
                              {.sandbox_backend = std::nullopt, .landlock = std::nullopt}, std::nullopt);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->seq, 5u);
  EXPECT_EQ(l->trials, 4u);
  EXPECT_EQ(l->trial_no, 4u);
  EXPECT_NE(l->nonce, l->head_nonce);
  EXPECT_EQ(*l->fp, *ledger::fingerprint(in.code_id, kHex));
  EXPECT_TRUE(l->rec_unix.has_value());
  EXPECT_EQ(refusal(raw(*l)), "read");
  // The record's hash must be that of the written text.
  const auto rec = ledger::appended(kId, *l, raw(*l));
  EXPECT_EQ(rec.hash, chain::sha(raw(*l)));
  EXPECT_TRUE(rec.fresh);
  EXPECT_EQ(rec.trial_no, 4u);
}

}  // namespace
}  // namespace qv
