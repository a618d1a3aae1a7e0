// The shot line's canonical text and every rule of its check.
#include "qv-journal/chains/shot_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "qv-journal/chains/chain_fixture.h"
#include "qv-journal/chains/line_text.h"
#include "qv-journal/chains/shot_ledger.h"
#include "qv-json/reader.h"

namespace qv::shots {
namespace {

using testing::id32;
using testing::sample_spent;

// Goes through graded_line() so that the rule tests start from an entry made by the ledger's own
// code. The defaults give a Not supported that passes check(). The last argument becomes ts, as
// the round trip below shows with 5000.
ShotLine sample_graded(Grade grade = Grade::NotSupported) {
  Graded g;
  g.grade = grade;
  g.finished = true;
  g.seal = {SealLevel::not_sealed, {"headless"}};
  g.raw = tested::Raw{};
  return graded_line(sample_spent(), g, 2000);
}

// The whole text is compared, so a changed member order, an added space or a null for an absent
// member fails here. With v 1 there is no run key, and the grade members are missing altogether.
TEST(ShotLineText, ASpentLineIsExactlyTheWritersText) {
  ShotLine l = sample_spent();
  l.code_id = "strat\xC3\xA9gie\xE2\x80\xA8.py";
  const std::string expected =
      R"({"v":1,"seq":1,"prev":"sha256:0000000000000000000000000000000000000000000000000000000000000000",)"
      R"("family_ids":["aaaaaaaaaaaaaaaaaaaaaaaaaaaaa7d1"],"slice_id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaa3e9",)"
      R"("origin":"harness","project_hash":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc",)"
      R"("idea_id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaa001","code_id":"strat)"
      "\xC3\xA9gie\xE2\x80\xA8"
      R"(.py","run_id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaabb9","costs":{"commission_bps":5,"source":"stated"},)"
      R"("shot":1,"level":{"confirmed":0.05,"promising":0.25},"last":false,"status":"spent",)"
      R"("lease":{"pid":42,"start":0},"reply_ns":1000,"padded":true,"path":"warm","step":1,"ts":900})";
  EXPECT_EQ(l.serialize(), expected);
  // Reading the expected text and writing it again shows that no member is lost or altered on the
  // way in.
  auto back = ShotLine::deserialize(expected);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->serialize(), expected);
  EXPECT_EQ(back->check(), std::nullopt);
}

// Fills the optional members that a spent entry leaves out, so their places in the order and their
// nested records are covered as well.
TEST(ShotLineText, AGradedLineWithEveryRecordRoundTrips) {
  ShotLine l = sample_spent();
  l.v = 2;
  // The hash goes in as capital A and is expected as small a, which shows the folding in
  // ShotRun::make(). The run also requires v to be 2, or check() would answer run_v.
  l.run = ShotRun::make(json::Object{{"fast", 10}, {"slow", 0.5}}, std::string(64, 'A'));
  // Must agree with the grade, closed_after_numbers and numbers set below: a last Promising has to
  // close its family and show numbers.
  l.last = true;
  Graded g;
  g.grade = Grade::Promising;
  g.finished = true;
  g.closed_after_numbers = true;
  // Allowed beside a Promising because it is not one of the three reasons for_good() names.
  g.reason = "dead_asset_held";
  g.numbers = json::Object{{"sharpe", 1.0}, {"n", 3}};
  // tail_beta stays unset, so the expected text goes from beta straight to tail_beta_binds.
  // crash_risk is not set either, yet it is written with its false default.
  tested::RawHedge hedge;
  hedge.basis = tested::RawBasis::hedged;
  hedge.beta = 0.1;
  hedge.tail_beta_binds = true;
  hedge.held_bars = 120;
  hedge.untested_by = tested::UntestedBy::crash_cap;
  // Covers the forms a number can take: 2.0 and 29.0 keep their fraction and so read back as
  // floating point, 1e-7 keeps its exponent, and 250 and 3 are plain integers. The closing nullopt
  // leaves no key after df.
  g.raw = tested::Raw{1.5, 2.0, 1e-7, 250, 3, hedge, 29.0, std::nullopt};
  g.seal = {SealLevel::not_sealed, {"headless", "tail_in_project"}};
  const ShotLine graded = graded_line(l, g, 5000);
  const std::string text = graded.serialize();
  // Only the run and the tail of the line are matched literally; the round trip below covers what
  // lies between.
  EXPECT_NE(text.find(R"("run":{"params":{"fast":10,"slow":0.5},"code_sha256":"aaaa)"), std::string::npos);
  EXPECT_NE(text.find(R"("raw":{"sharpe_ann":1.5,"z":2.0,"se":1e-7,"m":250,"n_seen":3,"tested":{"basis":"hedged",)"
                      R"("beta":0.1,"tail_beta_binds":true,"crash_risk":false,"held_bars":120,"untested_by":"crash_cap"},)"
                      R"("df":29.0},"seal":{"level":"not_sealed","breaks":["headless","tail_in_project"]},"ts":5000})"),
            std::string::npos)
      << text;
  auto back = ShotLine::deserialize(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->serialize(), text);
  EXPECT_EQ(back->check(), std::nullopt);
}

// Each bad text differs from a good line in one place, so the error can come only from that edit.
TEST(ShotLineText, TheReaderIsStrict) {
  const std::string good = sample_spent().serialize();
  // Replaces the first match only. If a pattern no longer occurs in the good line, find() gives
  // npos and replace() throws, so a stale case fails instead of quietly testing the good line.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // The error is a fragment to be found in the message, not the whole of it. Among the cases, 1.0
  // is refused for an integer member although its value is whole, and 4294967296 is 2^32, one more
  // than a u32 holds. The lease and level cases show that nested records are as strict as the line
  // itself.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {with("\"ts\":900", "\"ts\":900,\"extra\":1"), "unknown field `extra`"},
      {with("\"ts\":900", "\"ts\":900,\"ts\":900"), "duplicate field `ts`"},
      {with(",\"step\":1", ""), "missing field `step`"},
      {with("\"shot\":1", "\"shot\":1.0"), "invalid type: floating point `1.0`, expected u64"},
      {with("\"harness\"", "\"Harness\""), "unknown variant `Harness`"},
      {with("\"start\":0}", "\"start\":0,\"x\":1}"), "unknown field `x`"},
      {with(",\"promising\":0.25}", "}"), "missing field `promising`"},
      {with("\"v\":1", "\"v\":4294967296"), "expected u32"},
      {"[1]", "invalid length 1, expected struct ShotLine with 29 elements"},
  };
  // The position is asserted for every case, including errors raised inside a nested record,
  // because deserialize() adds it in one place for all of them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = ShotLine::deserialize(c.text);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    EXPECT_NE(read.error().find(" at line 1 column "), std::string::npos) << read.error();
  }
  // Null reads as absent, so the line differs from its writer's text.
  auto with_null = ShotLine::deserialize(with("\"step\":1", "\"step\":1,\"grade\":null"));
  ASSERT_TRUE(with_null);
  // The null has vanished from the rewritten text, which is how a caller can tell that the input
  // was not canonical.
  EXPECT_EQ(with_null->serialize(), good);
  // The same values as an array read, but only the object is canonical.
  const json::Value parsed = *json::read(good);
  json::Array values;
  // The list repeats the member order on purpose, as kMembers is private to its source file. An
  // absent member becomes a null so that later values keep their index and the length stays 29.
  for (const char* key : {"v", "seq", "prev", "family_ids", "slice_id", "origin", "project_hash", "idea_id",
                          "code_id", "run_id", "run", "costs", "shot", "level", "last", "status", "lease",
                          "reply_ns", "padded", "path", "grade", "finished", "reason", "step",
                          "closed_after_numbers", "numbers", "raw", "seal", "ts"})
    values.push_back(parsed.find(key) ? *parsed.find(key) : json::Value());
  auto from_array = ShotLine::deserialize(compact(json::Value(values)));
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(from_array->serialize(), good);
  // Member order is not checked while reading. The swapped line is accepted, and only the
  // comparison with its rewritten text gives it away.
  auto swapped = ShotLine::deserialize(with(R"("v":1,"seq":1)", R"("seq":1,"v":1)"));
  ASSERT_TRUE(swapped);
  EXPECT_NE(swapped->serialize(), with(R"("v":1,"seq":1)", R"("seq":1,"v":1)"));
}

// One edit to a sound line and the exact answer expected from check(). A nullopt message means the
// line must still pass after the edit, which is how the allowed limits are tested.
struct Rule {
  const char* name;
  std::function<void(ShotLine&)> change;
  std::optional<std::string_view> message;
};

// The base is built anew for each rule, so edits do not add up. The message is compared in full,
// and check() stops at the first broken rule, so an edit that also breaks an earlier rule would
// show the earlier message.
void expect_rules(ShotLine (*base)(), const std::vector<Rule>& rules) {
  for (const Rule& r : rules) {
    SCOPED_TRACE(r.name);
    ShotLine l = base();
    r.change(l);
    EXPECT_EQ(l.check(), r.message);
  }
}

// Sets only the two betas and leaves the other hedge members at their defaults, so a failure can
// be put down to the number passed in.
tested::RawHedge hedge_with(std::optional<double> beta, std::optional<double> tail_beta) {
  tested::RawHedge h;
  h.beta = beta;
  h.tail_beta = tail_beta;
  return h;
}

// Wrappers without parameters, because expect_rules() takes a plain function pointer and a default
// argument such as that of sample_graded() is not part of a function's type.
ShotLine spent() { return sample_spent(); }
ShotLine graded() { return sample_graded(); }
// Sets the three members a Promising needs to pass as a last shot. Changing one of them alone
// breaks either the closing rule or the numbers rule.
ShotLine last_promising() {
  ShotLine l = sample_graded(Grade::Promising);
  l.last = true;
  l.closed_after_numbers = true;
  l.numbers = json::Object{{"sharpe", 1.2}};
  return l;
}

// Needs bytes to be at least 8, since the subtraction is unsigned. costs_of(4096) holds 4088
// letters and costs_of(4097) one more, the two sides of the limit.
json::Object costs_of(std::size_t bytes) {
  // {"k":"..."} takes 8 bytes beside its text.
  return json::Object{{"k", std::string(bytes - 8, 'x')}};
}

TEST(ShotLineCheck, SpentLineRules) {
  // The rules hold views of this string, so it has to outlive the expect_rules() call.
  const std::string sixty_four_ids_error = "family_ids are 1 to 64 distinct ids, in order";
  std::vector<std::string> ids64, ids65;
  // Ids 0 to 63 go to the first list and only id 64 to the second. The insertion below puts the
  // first 64 in front, which gives 65 ids still in ascending order, so that only the count is
  // wrong.
  for (int i = 0; i < 65; ++i) (i < 64 ? ids64 : ids65).push_back(id32(i));
  ids65.insert(ids65.begin(), ids64.begin(), ids64.end());
  // 200 characters of two bytes each make 400 bytes. That this passes and one more letter fails
  // shows that the limit counts characters and not bytes.
  std::string code200;
  for (int i = 0; i < 200; ++i) code200 += "\xC3\xA9";
  // Limits are tested from both sides where they have two: 64 and 65 ids, 200 and 201 characters,
  // 4096 and 4097 bytes. The run with an unknown note is built member by member, since
  // ShotRun::make() would not produce it. The runs with a valid hash under v 1 or 3 show that the
  // version is judged before the run's contents. The sound base holds padded and path, which a
  // spent line may keep.
  expect_rules(spent, {
      {"sound", [](ShotLine&) {}, std::nullopt},
      {"seq 0", [](ShotLine& l) { l.seq = 0; }, "bad v, seq or prev"},
      {"prev upper", [](ShotLine& l) { l.prev = "sha256:" + std::string(63, '0') + "A"; }, "bad v, seq or prev"},
      {"prev 63", [](ShotLine& l) { l.prev = "sha256:" + std::string(63, '0'); }, "bad v, seq or prev"},
      {"v1 with run", [](ShotLine& l) { l.run = ShotRun::make({}, std::string(64, 'a')); }, "run_v"},
      {"v2 without run", [](ShotLine& l) { l.v = 2; }, "run_v"},
      {"v3", [](ShotLine& l) { l.v = 3; }, "run_v"},
      {"v3 with run", [](ShotLine& l) { l.v = 3; l.run = ShotRun::make({}, std::string(64, 'a')); }, "run_v"},
      {"run hash", [](ShotLine& l) { l.v = 2; l.run = ShotRun::make({}, std::string(63, 'a')); }, "run_code_sha256"},
      {"run params", [](ShotLine& l) { l.v = 2; l.run = ShotRun{std::nullopt, ParamsNote::unknown, std::string(64, 'a')}; }, "run_params"},
      {"no ids", [](ShotLine& l) { l.family_ids = {}; }, sixty_four_ids_error},
      {"65 ids", [&](ShotLine& l) { l.family_ids = ids65; }, sixty_four_ids_error},
      {"64 ids", [&](ShotLine& l) { l.family_ids = ids64; }, std::nullopt},
      {"repeated id", [](ShotLine& l) { l.family_ids = {id32(1), id32(1)}; }, sixty_four_ids_error},
      {"descending", [](ShotLine& l) { l.family_ids = {id32(2), id32(1)}; }, sixty_four_ids_error},
      {"slice id", [](ShotLine& l) { l.slice_id = "x"; }, "bad slice_id, idea_id or run_id"},
      {"run id upper", [](ShotLine& l) { l.run_id = std::string(32, 'A'); }, "bad slice_id, idea_id or run_id"},
      {"project hash", [](ShotLine& l) { l.project_hash = std::string(63, 'c'); }, "bad project_hash or code_id"},
      {"code id 200 chars", [&](ShotLine& l) { l.code_id = code200; }, std::nullopt},
      {"code id 201 chars", [&](ShotLine& l) { l.code_id = code200 + "x"; }, "bad project_hash or code_id"},
      {"code id empty", [](ShotLine& l) { l.code_id = ""; }, "bad project_hash or code_id"},
      {"code id tab", [](ShotLine& l) { l.code_id = "a\tb"; }, "bad project_hash or code_id"},
      {"code id U+0085", [](ShotLine& l) { l.code_id = "a\xC2\x85"; }, "bad project_hash or code_id"},
      {"costs 4096", [](ShotLine& l) { l.costs = costs_of(4096); }, std::nullopt},
      {"costs 4097", [](ShotLine& l) { l.costs = costs_of(4097); }, "costs are over 4 KB"},
      {"level zero", [](ShotLine& l) { l.level = {0.0, 0.25}; }, "bad level"},
      {"level crossed", [](ShotLine& l) { l.level = {0.3, 0.25}; }, "bad level"},
      {"level over one", [](ShotLine& l) { l.level = {0.05, 1.5}; }, "bad level"},
      {"level nan", [](ShotLine& l) { l.level = {std::nan(""), 0.25}; }, "bad level"},
      {"shot 0", [](ShotLine& l) { l.shot = 0; }, "shot and step count from 1"},
      {"step 0", [](ShotLine& l) { l.step = 0; }, "shot and step count from 1"},
      {"harness unpadded", [](ShotLine& l) { l.padded = false; }, "only a first_sight shot replies before its reply time"},
      {"harness padding absent", [](ShotLine& l) { l.padded.reset(); }, std::nullopt},
      {"first sight unpadded", [](ShotLine& l) { l.origin = Origin::first_sight; l.padded = false; }, std::nullopt},
      {"spent with reason", [](ShotLine& l) { l.reason = "overrun"; }, "a spent line holds grade fields"},
      {"spent with raw", [](ShotLine& l) { l.raw = tested::Raw{}; }, "a spent line holds grade fields"},
  });
}

TEST(ShotLineCheck, GradedLineRules) {
  // Each word is valid by itself, so only the count of 33 can be refused.
  std::vector<std::string> breaks33(33, "headless");
  // An infinite or NaN beta is refused by tested::check, as the finite test in ShotLine::check()
  // looks only at sharpe_ann, z and se. A sealed Confirmed breaks two rules and must report the
  // seal, which is tested first. The Not supported with numbers keeps its closing flag as it was,
  // so it gets past the closing rule, and even an empty object is then too much.
  expect_rules(graded, {
      {"sound", [](ShotLine&) {}, std::nullopt},
      {"no seal", [](ShotLine& l) { l.seal.reset(); }, "a graded line is missing a field"},
      {"no finished", [](ShotLine& l) { l.finished.reset(); }, "a graded line is missing a field"},
      {"reason upper", [](ShotLine& l) { l.reason = "Overrun"; }, "bad reason or seal breaks"},
      {"reason hyphen", [](ShotLine& l) { l.reason = "lease-lost"; }, "bad reason or seal breaks"},
      {"break of 65", [](ShotLine& l) { l.seal->breaks = {std::string(65, 'a')}; }, "bad reason or seal breaks"},
      {"33 breaks", [&](ShotLine& l) { l.seal->breaks = breaks33; }, "bad reason or seal breaks"},
      {"tail risk on Not supported", [](ShotLine& l) { l.reason = "tail_risk_untested"; }, std::nullopt},
      {"infinite beta",
       [](ShotLine& l) { l.raw->tested = hedge_with(INFINITY, std::nullopt); }, "raw numbers must be finite"},
      {"nan tail beta",
       [](ShotLine& l) { l.raw->tested = hedge_with(0.5, NAN); }, "raw numbers must be finite"},
      {"sealed", [](ShotLine& l) { l.seal->level = SealLevel::sealed; }, "this build cannot seal, so no sealed line is real here"},
      {"sealed Confirmed",
       [](ShotLine& l) { l.seal->level = SealLevel::sealed; l.grade = Grade::Confirmed; },
       "this build cannot seal, so no sealed line is real here"},
      {"unsealed Confirmed", [](ShotLine& l) { l.grade = Grade::Confirmed; },
       "a Confirmed needs a time seal: a line that is not sealed is at most Promising"},
      {"Promising overrun", [](ShotLine& l) { l.grade = Grade::Promising; l.reason = "overrun"; },
       "a cancel, an overrun or a lost lease is Not supported"},
      {"Not supported overrun", [](ShotLine& l) { l.reason = "overrun"; }, std::nullopt},
      {"Not supported with numbers, last",
       [](ShotLine& l) { l.last = true; l.numbers = json::Object{}; }, "numbers are shown on a Confirmed, or on a last-shot Promising"},
      {"nan sharpe", [](ShotLine& l) { l.raw->sharpe_ann = NAN; }, "raw numbers must be finite"},
      {"infinite z", [](ShotLine& l) { l.raw->z = INFINITY; }, "raw numbers must be finite"},
  });
  // Dropping last breaks the numbers rule too, but the closing rule comes first and gives the
  // message. The tail risk message comes from tested::check, and the same reason passed on a Not
  // supported above. Numbers of 4097 bytes share the message for numbers shown in the wrong place,
  // because numbers_ok() answers only yes or no.
  expect_rules(last_promising, {
      {"sound", [](ShotLine&) {}, std::nullopt},
      {"numbers absent", [](ShotLine& l) { l.numbers.reset(); }, "numbers are shown on a Confirmed, or on a last-shot Promising"},
      {"not last but closing", [](ShotLine& l) { l.last = false; }, "a last shot that shows numbers closes its family, and only it"},
      {"last but not closing", [](ShotLine& l) { l.closed_after_numbers = false; },
       "a last shot that shows numbers closes its family, and only it"},
      {"tail risk on Promising", [](ShotLine& l) { l.reason = "tail_risk_untested"; }, "a shown reason is on a Not supported only"},
      {"other reason on Promising", [](ShotLine& l) { l.reason = "dead_asset_held"; }, std::nullopt},
      {"numbers over 4 KB", [](ShotLine& l) { l.numbers = costs_of(4097); },
       "numbers are shown on a Confirmed, or on a last-shot Promising"},
  });
}

// Calls the helpers directly for edges that the line rules above do not reach.
TEST(ShotLineCheck, SmallTests) {
  // é is one character in two bytes, so it fits a limit of 1.
  EXPECT_TRUE(short_field("é", 1));
  // The limit of 5 leaves room to spare, so this and the next text are refused for their control
  // characters. U+009F is the last of the C1 controls, and U+00A0, right after it, is accepted.
  EXPECT_FALSE(short_field("\x7f", 5));
  EXPECT_FALSE(short_field("a\xC2\x9F", 5));
  EXPECT_TRUE(short_field("a\xC2\xA0", 2));
  EXPECT_TRUE(breaks_ok({}));
  // An empty list is fine but an empty word in it is not.
  EXPECT_FALSE(breaks_ok({""}));
  EXPECT_TRUE(breaks_ok({std::string(64, 'z')}));
  EXPECT_TRUE(numbers_ok(Grade::NotSupported, true, std::nullopt));
  EXPECT_FALSE(numbers_ok(Grade::Promising, false, json::Object{}));
  // Holds for the helper alone: ShotLine::check() refuses a Confirmed before it gets to the
  // numbers.
  EXPECT_TRUE(numbers_ok(Grade::Confirmed, true, json::Object{}));
  ShotLine l = sample_graded();
  for (const char* reason : {"cancelled", "overrun", "lease_lost"}) {
    l.reason = reason;
    EXPECT_TRUE(l.for_good()) << reason;
  }
  // A reason found on a Not supported is not by that alone one that ends the shot for good.
  l.reason = "tail_risk_untested";
  EXPECT_FALSE(l.for_good());
}

}  // namespace
}  // namespace qv::shots
