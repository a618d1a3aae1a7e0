/*
 * Pins down which kind of Line a given text becomes, and that the fields survive the trip. The
 * builders return the members of a valid line; a test changes one or a few of them through with
 * and without, writes the result with text_of and hands it to parse_line. Because the base line is
 * accepted as it stands, a refusal points to the changed member. JournalEntry's own item
 * conversion and payload are tested the same way, by comparing written texts.
 */
#include "qv-journal/journal/journal_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "qv-journal/journal/journal_keys.h"
#include "qv-json/pyjson_reader.h"
#include "qv-json/pyjson_writer.h"

namespace qv::chain {
namespace {

using pyjson::PyJson;

// The params are deliberately out of alphabetical order and nested, so a reader that sorted keys
// or flattened values would change the written text. The NaN metric has to survive writing and
// reading as well.
JournalEntry sample_entry() {
  JournalEntry e;
  e.run_id = "0123456789abcdef0123456789abcdef";
  e.ts = 1765000000.25;
  e.file = "strategies/momentum.py";
  e.code_hash = "sha256:" + std::string(64, 'a');
  e.structure_hash = "sha256:" + std::string(64, 'b');
  e.params = {{"slow", PyJson::from(50)},
              {"fast", PyJson::array({PyJson::number(1.5), PyJson::object({{"x", PyJson::null()}})})}};
  e.data_fingerprint = "sha256:" + std::string(64, 'c');
  e.periods_per_year = 252;
  e.n_obs = 3;
  e.metrics = {{"total_return", 0.5}, {"sharpe", std::nan("")}};
  return e;
}

// Keeps the members in their order and writes no spaces. The result serves both as input for
// parse_line and as the form in which two entries are compared.
std::string text_of(const pyjson::Object& members) { return pyjson::dumps_with(PyJson::object(members), ",", ":"); }

// The chain members come after the entry's own, so dropping them must leave exactly the text of
// to_items. There is no fmt member, which makes this a run line of the old formats with seq 4.
pyjson::Object run_line_members(const JournalEntry& e) {
  pyjson::Object m = e.to_items();
  m.emplace_back("seq", PyJson::from(4));
  m.emplace_back("ret", PyJson::str("sha256:" + std::string(64, 'd')));
  m.emplace_back("trial", PyJson::str("sha256:" + std::string(64, 'e')));
  m.emplace_back("by", PyJson::str("agent"));
  m.emplace_back("prev", PyJson::str("sha256:" + std::string(64, 'f')));
  return m;
}

// Sets or adds a member, in place.
pyjson::Object with(pyjson::Object m, const std::string& key, PyJson value) {
  // Works on its own copy, so one base list can serve many cases. A replaced member keeps its
  // place, and the return after the first match keeps it from being added again at the end.
  for (auto& member : m)
    if (member.first == key) {
      member.second = std::move(value);
      return m;
    }
  m.emplace_back(key, std::move(value));
  return m;
}

// Leaves the list as it was if the key is absent, so a misspelt key would test the unchanged line.
pyjson::Object without(pyjson::Object m, const std::string& key) {
  std::erase_if(m, [&](const auto& member) { return member.first == key; });
  return m;
}

TEST(JournalEntry, ItemsRoundTrip) {
  const JournalEntry e = sample_entry();
  auto back = JournalEntry::from_items(e.to_items());
  ASSERT_TRUE(back);
  // NaN metrics compare unequal, so compare the written texts.
  EXPECT_EQ(text_of(back->to_items()), text_of(e.to_items()));
  // Pins the order and number style at the start of the text: run_id first, then ts with its
  // fraction.
  EXPECT_TRUE(text_of(e.to_items()).starts_with(R"({"run_id":"0123456789abcdef0123456789abcdef","ts":1765000000.25,)"));

  JournalEntry no_fp = e;
  // An unset fingerprint must still be written as a member, because from_items refuses items that
  // lack data_fingerprint, as the next test shows.
  no_fp.data_fingerprint.reset();
  no_fp.metrics.clear();
  auto back2 = JournalEntry::from_items(no_fp.to_items());
  ASSERT_TRUE(back2);
  EXPECT_EQ(back2->data_fingerprint, std::nullopt);
  EXPECT_TRUE(back2->metrics.empty());
}

TEST(JournalEntry, FromItemsRefusesWhatIsNoRunRecord) {
  const pyjson::Object items = sample_entry().to_items();
  // A whole number is accepted for ts and read as a double, while n_obs below is refused when
  // written as 10.0.
  auto whole_ts = JournalEntry::from_items(with(items, "ts", PyJson::from(1765000000)));
  ASSERT_TRUE(whole_ts);
  EXPECT_EQ(whole_ts->ts, 1765000000.0);
  // Metrics are the optional member: leaving them out is fine, but a metric given as text is not.
  EXPECT_TRUE(JournalEntry::from_items(without(items, "metrics")));

  // Each list differs from a good one in a single member. The number in the 64-bit case is 2 to
  // the power 64, one more than the largest unsigned 64-bit value, 18446744073709551615.
  const std::pair<const char*, pyjson::Object> refused[] = {
      {"no fingerprint", without(items, "data_fingerprint")},
      {"n_obs -1", with(items, "n_obs", PyJson::from(-1))},
      {"n_obs 10.0", with(items, "n_obs", PyJson::number(10.0))},
      {"n_obs past 64 bits", with(items, "n_obs", PyJson::integer_text("18446744073709551616"))},
      {"unknown key", with(items, "note", PyJson::str("x"))},
      {"params a list", with(items, "params", PyJson::array())},
      {"metric text", with(items, "metrics", PyJson::object({{"sharpe", PyJson::str("1")}}))},
      {"file number", with(items, "file", PyJson::from(1))},
      {"fingerprint number", with(items, "data_fingerprint", PyJson::from(1))},
  };
  for (const auto& [why, members] : refused) EXPECT_FALSE(JournalEntry::from_items(members)) << why;
}

TEST(ParseLine, ReadsChainedRunLines) {
  const JournalEntry e = sample_entry();
  Line line = parse_line(text_of(run_line_members(e)));
  ASSERT_TRUE(std::holds_alternative<RunLine>(line));
  const auto& run = std::get<RunLine>(line);
  EXPECT_EQ(run.seq, 4u);
  EXPECT_EQ(run.by, "agent");
  EXPECT_EQ(run.ret, "sha256:" + std::string(64, 'd'));
  EXPECT_EQ(run.trial, "sha256:" + std::string(64, 'e'));
  // Equal texts show that none of the chain members leaked into the entry and that the order of
  // the rest was kept.
  EXPECT_EQ(text_of(run.entry.to_items()), text_of(e.to_items()));

  // A key written twice keeps its first place and its last value.
  std::string text = text_of(run_line_members(e));
  // Has to match the compact text to the letter. If it did not, find would give npos and replace
  // would throw std::out_of_range.
  const std::string params = R"("params":{"slow":50,)";
  // Edited as text because with replaces an existing member and so cannot write the same key
  // twice. Here slow is 1, then 3 after other, and the result is slow 3 followed by other 2.
  text.replace(text.find(params), params.size(), R"("params":{"slow":1,"other":2,"slow":3,)");
  auto dup = std::get<RunLine>(parse_line(text));
  EXPECT_EQ(pyjson::dumps_with(PyJson::object(dup.entry.params), ",", ":"),
            R"({"slow":3,"other":2,"fast":[1.5,{"x":null}]})");
}

TEST(ParseLine, ClassifiesEveryKindOfLine) {
  const pyjson::Object run = run_line_members(sample_entry());
  const pyjson::Object legacy = sample_entry().to_items();
  struct Case {
    const char* why;
    std::string text;
    std::size_t kind;
  };
  // Positions of the alternatives in the Line variant, where 2 is the verdict and 6 and 7 are the
  // tripwire and look-ahead lines. Reordering the variant means changing these too.
  constexpr std::size_t kLegacy = 0, kRun = 1, kMalformed = 3, kNewer = 4, kUnreadable = 5;
  // The pairs on a broken line show the order of the checks: without a trial, fmt 3 is read and
  // found malformed, while fmt 4 is newer before the trial is looked for. Without prev, a leftover
  // seq or trial makes a line unreadable instead of malformed.
  const Case cases[] = {
      {"legacy", text_of(legacy), kLegacy},
      {"legacy with seq", text_of(with(legacy, "seq", PyJson::from(1))), kUnreadable},
      {"legacy with trial", text_of(with(legacy, "trial", PyJson::str("t"))), kUnreadable},
      {"not json", "{\"run_id\":", kUnreadable},
      {"not an object", "[1,2]", kUnreadable},
      {"invalid utf-8", "{\"run_id\":\"\xff\"}", kUnreadable},
      {"seq 1.0", text_of(with(run, "seq", PyJson::number(1.0))), kMalformed},
      {"seq -1", text_of(with(run, "seq", PyJson::from(-1))), kMalformed},
      {"seq text", text_of(with(run, "seq", PyJson::str("1"))), kMalformed},
      {"no seq", text_of(without(run, "seq")), kMalformed},
      {"prev number", text_of(with(run, "prev", PyJson::from(0))), kMalformed},
      {"fmt 2", text_of(with(run, "fmt", PyJson::from(2))), kRun},
      {"fmt 3", text_of(with(run, "fmt", PyJson::from(3))), kRun},
      {"fmt 3 on a broken line", text_of(with(without(run, "trial"), "fmt", PyJson::from(3))), kMalformed},
      {"fmt 4", text_of(with(run, "fmt", PyJson::from(4))), kNewer},
      {"fmt 4 on a broken line", text_of(with(without(run, "trial"), "fmt", PyJson::from(4))), kNewer},
      {"fmt text", text_of(with(run, "fmt", PyJson::str("2"))), kMalformed},
      {"fmt -1", text_of(with(run, "fmt", PyJson::from(-1))), kMalformed},
      {"no trial", text_of(without(run, "trial")), kMalformed},
      {"by number", text_of(with(run, "by", PyJson::from(1))), kMalformed},
      {"unknown member", text_of(with(run, "note", PyJson::str("x"))), kMalformed},
      {"no by or ret", text_of(without(without(run, "by"), "ret")), kRun},
      {"trials shown", text_of(with(run, "trials_shown", PyJson::from(7))), kRun},
      {"trials shown negative", text_of(with(run, "trials_shown", PyJson::from(-1))), kMalformed},
      {"trials shown as text", text_of(with(run, "trials_shown", PyJson::str("7"))), kMalformed},
      {"trials shown fractional", text_of(with(run, "trials_shown", PyJson::number(7.0))), kMalformed},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_line(c.text).index(), c.kind) << c.why;
  // The index alone does not show the count was kept, so the value is read too. Its absence must
  // stay nullopt, distinct from a count of 0.
  EXPECT_EQ(std::get<RunLine>(parse_line(text_of(with(run, "trials_shown", PyJson::from(7))))).shown, 7u);
  EXPECT_EQ(std::get<RunLine>(parse_line(text_of(run))).shown, std::nullopt);
  // A newer line still gives its seq and prev, though the rest of it is not interpreted.
  auto newer = std::get<NewerLine>(parse_line(text_of(with(run, "fmt", PyJson::from(4)))));
  EXPECT_EQ(newer.seq, 4u);
  EXPECT_EQ(newer.prev, "sha256:" + std::string(64, 'f'));
}

// The members agree with each other: one name in failed, fails 1, robust false and the matching
// label. Walk-forward is unmet without having failed, which is allowed for that name. A test that
// changes one of these has to change the others that depend on it, or the line is refused.
pyjson::Object verdict_members() {
  return {{"kind", PyJson::str("verdict")},
          {"run_id", PyJson::str("0123456789abcdef0123456789abcdef")},
          {"ts", PyJson::number(1.5)},
          {"label", PyJson::str("Not robust")},
          {"robust", PyJson::boolean(false)},
          {"fails", PyJson::from(1)},
          {"checks", PyJson::from(7)},
          {"failed", PyJson::str_list({"Returns files"})},
          {"unmet", PyJson::str_list({"Returns files", "Walk-forward"})},
          {"trials", PyJson::from(3)},
          {"covered", PyJson::boolean(true)},
          {"grade", PyJson::str("not_robust")},
          {"bar", PyJson::number(1.25)},
          {"fmt", PyJson::from(2)},
          {"seq", PyJson::from(9)},
          {"prev", PyJson::str("sha256:0")}};
}

TEST(ParseLine, ReadsConsistentVerdictLines) {
  Line line = parse_line(text_of(verdict_members()));
  ASSERT_TRUE(std::holds_alternative<VerdictLine>(line));
  const auto& v = std::get<VerdictLine>(line);
  EXPECT_EQ(v.seq, 9u);
  EXPECT_EQ(v.prev, "sha256:0");
  // Filled in by hand from the members above, leaving warned empty, since the line has no such
  // member.
  StoredVerdict expected;
  expected.graded = graded::Graded{graded::Grade::NotRobust, 1.25};
  expected.run_id = "0123456789abcdef0123456789abcdef";
  expected.failed = {"Returns files"};
  expected.unmet = {"Returns files", "Walk-forward"};
  expected.checks = 7;
  expected.trials = 3;
  expected.covered = true;
  EXPECT_EQ(v.verdict, expected);

  // Without a grade, and without the optional unmet list.
  auto plain = with(without(without(without(verdict_members(), "grade"), "bar"), "unmet"), "failed", PyJson::array());
  // With no failures the stored copies have to follow, so fails becomes 0, the label Robust and
  // robust true. Otherwise they would differ from the computed view and the line would be
  // malformed.
  plain = with(with(with(plain, "fails", PyJson::from(0)), "label", PyJson::str("Robust")), "robust", PyJson::boolean(true));
  EXPECT_TRUE(std::holds_alternative<VerdictLine>(parse_line(text_of(with(plain, "trials", PyJson::from(1))))));

  // Warnings kept apart from the failures.
  Line warned = parse_line(text_of(with(verdict_members(), "warned", PyJson::str_list({"Overfitting (PBO)"}))));
  ASSERT_TRUE(std::holds_alternative<VerdictLine>(warned));
  EXPECT_EQ(std::get<VerdictLine>(warned).verdict.warned, std::vector<std::string>{"Overfitting (PBO)"});
  // The same arguments parse_line uses for a line with 3 trials, so this is the count its own
  // limit check worked with.
  EXPECT_EQ(std::get<VerdictLine>(warned).verdict.view(1, 3, 0).warns, 1u);
}

TEST(ParseLine, RefusesInconsistentVerdictLines) {
  const pyjson::Object v = verdict_members();
  // The last case has 1 failure and 7 warnings, 8 rows against 7 checks. The unmet case swaps
  // Walk-forward for a name that is neither failed nor allowed to be unmet without failing.
  const std::pair<const char*, pyjson::Object> cases[] = {
      {"extra member", with(v, "note", PyJson::str("x"))},
      {"label differs", with(v, "label", PyJson::str("Robust"))},
      {"robust differs", with(v, "robust", PyJson::boolean(true))},
      {"fails differs", with(v, "fails", PyJson::from(2))},
      {"fails as float", with(v, "fails", PyJson::number(1.0))},
      {"unmet not failed", with(v, "unmet", PyJson::str_list({"Returns files", "Deflated Sharpe"}))},
      {"kind other", with(v, "kind", PyJson::str("run"))},
      {"checks zero", with(v, "checks", PyJson::from(0))},
      {"more fails than checks", with(with(v, "checks", PyJson::from(1)),
                                      "failed", PyJson::str_list({"Returns files", "b"}))},
      {"bar as integer", with(v, "bar", PyJson::from(1))},
      {"bar without grade", without(v, "grade")},
      {"failed not texts", with(v, "failed", PyJson::array({PyJson::from(1)}))},
      {"covered missing", without(v, "covered")},
      {"trials negative", with(v, "trials", PyJson::from(-3))},
      {"run_id missing", without(v, "run_id")},
      {"warned empty", with(v, "warned", PyJson::array())},
      {"warned also failed", with(v, "warned", PyJson::str_list({"Returns files"}))},
      {"more rows than checks", with(v, "warned", PyJson::str_list({"a", "b", "c", "d", "e", "f", "g"}))},
  };
  for (const auto& [why, members] : cases)
    EXPECT_TRUE(std::holds_alternative<MalformedLine>(parse_line(text_of(members)))) << why;

  // not_robust with no failures contradicts itself.
  auto no_fails = with(with(with(v, "failed", PyJson::array()), "unmet", PyJson::str_list({"Walk-forward"})), "fails",
                       PyJson::from(0));
  // Returns files left the unmet list together with failed, as the unmet rule would refuse the
  // line otherwise, and fails is 0 to agree with the empty list.
  EXPECT_TRUE(std::holds_alternative<MalformedLine>(
      parse_line(text_of(with(with(no_fails, "label", PyJson::str("Not robust")), "robust", PyJson::boolean(false))))));
}

// The kind and the format come from tripwire_members, so what is added here is the line's place in
// the chain.
pyjson::Object tripwire_line_members() {
  pyjson::Object m = tripwire_members(
      {"0123456789abcdef0123456789abcdef", "run", {"used the network"}, {"socket.__new__"}}, 1.5);
  m.emplace_back("seq", PyJson::from(4));
  m.emplace_back("prev", PyJson::str("sha256:0"));
  return m;
}

TEST(ParseLine, ReadsTripwireRecordsOfFormatThreeOnly) {
  Line line = parse_line(text_of(tripwire_line_members()));
  ASSERT_TRUE(std::holds_alternative<TripwireLine>(line));
  const auto& t = std::get<TripwireLine>(line);
  EXPECT_EQ(t.seq, 4u);
  EXPECT_EQ(t.prev, "sha256:0");
  EXPECT_EQ(t.tripwire,
            (Tripwire{"0123456789abcdef0123456789abcdef", "run", {"used the network"}, {"socket.__new__"}}));
  EXPECT_EQ(chained_seq(line), 4u);

  const pyjson::Object m = tripwire_line_members();
  // Without fmt, or with format 2, the record goes to the verdict reader and is refused there. The
  // other cases reach tripwire_of, which refuses among others an attempt of 201 characters and a
  // list of 17.
  const std::pair<const char*, pyjson::Object> malformed[] = {
      {"extra member", with(m, "note", PyJson::str("x"))},
      {"no format", without(m, "fmt")},
      {"format 2", with(m, "fmt", PyJson::from(2))},
      {"seen other", with(m, "seen", PyJson::str("shot"))},
      {"nothing refused", with(m, "refused", PyJson::array())},
      {"refused not texts", with(m, "refused", PyJson::array({PyJson::from(1)}))},
      {"an empty attempt", with(m, "tried", PyJson::str_list({""}))},
      {"a long attempt", with(m, "tried", PyJson::str_list({std::string(201, 'x')}))},
      {"too many attempts", with(m, "tried", PyJson::str_list(std::vector<std::string>(17, "x")))},
      {"run id short", with(m, "run_id", PyJson::str("0123"))},
      {"ts as text", with(m, "ts", PyJson::str("1.5"))},
  };
  for (const auto& [why, members] : malformed)
    EXPECT_TRUE(std::holds_alternative<MalformedLine>(parse_line(text_of(members)))) << why;
  // A later format, or another kind of format 3, is a newer line.
  EXPECT_TRUE(std::holds_alternative<NewerLine>(parse_line(text_of(with(m, "fmt", PyJson::from(4))))));
  // A verdict marked format 3 is not read as a verdict, even though the kind is known in lower
  // formats.
  EXPECT_TRUE(std::holds_alternative<NewerLine>(parse_line(text_of(with(m, "kind", PyJson::str("verdict"))))));
}

// The label holds a character outside ASCII, so comparing the record afterwards also covers how
// such text is written and read back.
pyjson::Object look_ahead_line_members() {
  pyjson::Object m = look_ahead_members({"0123456789abcdef0123456789abcdef", "future-change",
                                         "Not robust \u00b7 past positions change when data is added"},
                                        2.5);
  m.emplace_back("seq", PyJson::from(5));
  m.emplace_back("prev", PyJson::str("sha256:1"));
  return m;
}

TEST(ParseLine, ReadsLookAheadRecordsOfFormatThreeOnly) {
  Line line = parse_line(text_of(look_ahead_line_members()));
  ASSERT_TRUE(std::holds_alternative<LookAheadLine>(line));
  const auto& f = std::get<LookAheadLine>(line);
  EXPECT_EQ(f.failure, (LookAheadFail{"0123456789abcdef0123456789abcdef", "future-change",
                                      "Not robust \u00b7 past positions change when data is added"}));
  EXPECT_EQ(chained_seq(line), 5u);
  // Dereferenced without a null check, which holds because the line was asserted to be a
  // look-ahead record above.
  EXPECT_EQ(*chained_prev(line), "sha256:1");

  const pyjson::Object m = look_ahead_line_members();
  // The check member takes certain names, and tripwire is not among them. A label of 401
  // characters is refused on reading, one more than the writer leaves below.
  const std::pair<const char*, pyjson::Object> malformed[] = {
      {"extra member", with(m, "note", PyJson::str("x"))},
      {"format 2", with(m, "fmt", PyJson::from(2))},
      {"another check", with(m, "check", PyJson::str("tripwire"))},
      {"no label", without(m, "label")},
      {"an empty label", with(m, "label", PyJson::str(""))},
      {"a long label", with(m, "label", PyJson::str(std::string(401, 'x')))},
      {"run id short", with(m, "run_id", PyJson::str("0123"))},
  };
  for (const auto& [why, members] : malformed)
    EXPECT_TRUE(std::holds_alternative<MalformedLine>(parse_line(text_of(members)))) << why;
  EXPECT_TRUE(std::holds_alternative<NewerLine>(parse_line(text_of(with(m, "fmt", PyJson::from(4))))));
  // A label too long for a record is cut to fit when written.
  const auto cut = look_ahead_members({"0123456789abcdef0123456789abcdef", "determinism", std::string(450, 'y')}, 1.0);
  // Of 450 characters 400 remain. The found member is used without comparing to end, so the record
  // must contain a label.
  EXPECT_EQ(std::find_if(cut.begin(), cut.end(), [](const auto& kv) { return kv.first == "label"; })->second.as_str(),
            std::string(400, 'y'));
}

TEST(Payload, DropsOnlyTheChainMembers) {
  // The run line carries seq, ret, trial, by and prev on top of the entry. Comparing texts checks
  // that these five are gone and that the others kept their order.
  auto kept = payload(run_line_members(sample_entry()));
  EXPECT_EQ(text_of(kept), text_of(sample_entry().to_items()));
}

}  // namespace
}  // namespace qv::chain
