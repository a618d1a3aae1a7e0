// Trial floors over ledgers recorded by the store, link files and hand-made breaks.
#include "qv-journal/ledger/trial_floors.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "qv-journal/journal/journal.h"
#include "qv-journal/ledger/ledger_anchor.h"
#include "qv-journal/ledger/ledger_store.h"
#include "qv-journal/ledger/ledger_fixture.h"

namespace qv::forward {
namespace {

namespace fs = std::filesystem;
using testing::Data;
using testing::random_walk;
using testing::trial;

// Gives a test its own temporary directory, with the store in tmp/ledger, the anchors beside it in
// tmp/anchors and three unrelated datasets. tmp must stay declared above store: members are built
// in order, and the store's folder is made from it.
struct Folder {
  testing::TempDir tmp;
  LedgerStore store{tmp / "ledger"};
  Data a = random_walk(400, 1), b = random_walk(400, 2), c = random_walk(400, 3);

  void record(const Data& d, std::initializer_list<int> keys) {
    for (int k : keys) ASSERT_TRUE(store.record_tagged(d.view(), trial(k), {}, {}));
  }
  // The dataset must have been recorded first: the path comes from the id the store finds for it,
  // not from the dataset's own hash.
  fs::path ledger_of(const Data& d) const {
    auto id = LedgerStore::find(store.folder(), d.view());
    EXPECT_TRUE(id && *id);
    return LedgerStore::jsonl(store.folder(), **id);
  }
  // The file name carries the bare hash, without the "sha256:" prefix, as a links file under a
  // prefixed name is not read.
  void links(const Data& from, std::string_view text) const {
    testing::write_bytes(store.folder() / (from.sha + ".links"), text);
  }
  std::uint64_t floor(std::vector<std::string> fps) const { return ledger_floor(store.folder(), fps).trials; }
  // The ledgers as they were before their writer kept anchors.
  void drop_anchors() const { fs::remove_all(tmp / "anchors"); }

  // Rewrites a ledger's lines with `edit`, chaining them afresh after it.
  void rewrite(const fs::path& path, const std::function<void(std::size_t, LedgerLine&)>& edit,
               bool rechain = true) const {
    // Goes line by line, parsing, editing and writing each back. The file must end with a line
    // feed, since nl + 1 is taken as the start of the next line.
    const std::string text = testing::read_bytes(path);
    std::string out, prev;
    std::size_t n = 0;
    for (std::size_t at = 0; at < text.size(); ++n) {
      const std::size_t nl = text.find('\n', at);
      auto line = LedgerLine::parse(text.substr(at, nl - at));
      ASSERT_TRUE(line);
      // The first line keeps the prev it came with, which seeds the chain for the lines below it.
      if (n == 0) prev = line->prev;
      // Set before the edit runs, so that an edit can still put a wrong prev in place and break
      // the chain at just that line. Without rechain the old prev stays, and the line after an
      // edited one no longer matches it.
      if (rechain) line->prev = prev;
      edit(n, *line);
      const std::string raw = *line->to_raw();
      // The hash covers the line without its line feed, which is added only on writing.
      prev = chain::sha(raw);
      out += raw + "\n";
      at = nl + 1;
    }
    testing::write_bytes(path, out);
  }
};

// Trial 2 is recorded on both datasets, so the tied floor is the union {1, 2, 3}, or 3, while the
// account total adds the ledgers up, 2 + 2 = 4.
TEST(TrialFloors, DistinctKeysAcrossLinkedDatasets) {
  Folder f;
  f.record(f.a, {1, 2});
  f.record(f.b, {2, 3});
  EXPECT_EQ(f.floor({f.a.sha}), 2u);
  EXPECT_EQ(f.floor({"sha256:" + f.b.sha}), 2u);
  EXPECT_EQ(f.floor({f.a.sha, f.b.sha}), 3u);
  // The link is written for a only, yet both directions below reach 3: a tie has no direction.
  f.links(f.a, f.b.sha + "\n");
  EXPECT_EQ(f.floor({f.a.sha}), 3u);
  EXPECT_EQ(f.floor({"sha256:" + f.b.sha}), 3u);
  EXPECT_EQ(f.floor({f.c.sha}), 0u);
  EXPECT_EQ(f.floor({}), 0u);
  EXPECT_EQ(account_trials(f.store.folder()), 4u);
}

TEST(TrialFloors, OnlyWellFormedLinkLinesTie) {
  Folder f;
  f.record(f.a, {1});
  f.record(f.b, {2});
  std::string upper = f.b.sha;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
  // With one trial on each dataset, 1 means the link was ignored and 2 that it tied them. Upper
  // case, a prefix or a trailing space spoils a line; a junk line before it, a carriage return or
  // a missing last line feed does not. The last case starts with a good line but is longer than
  // kLinksCap, and then nothing of the file is used.
  const std::vector<std::pair<std::string, std::uint64_t>> cases{
      {upper + "\n", 1},
      {"sha256:" + f.b.sha + "\n", 1},
      {f.b.sha + " \n", 1},
      {"junk\n" + f.b.sha + "\r\n", 2},
      {"\n" + f.b.sha, 2},
      {f.b.sha + "\n" + std::string(8'388'608, 'x'), 1},
  };
  for (const auto& [text, floor] : cases) {
    f.links(f.a, text);
    // Cut to 80 characters so that a failure of the oversized case does not print megabytes.
    EXPECT_EQ(f.floor({f.a.sha}), floor) << text.substr(0, 80);
  }
  // A links file under a name that is not a bare key is never read.
  fs::remove(f.store.folder() / (f.a.sha + ".links"));
  testing::write_bytes(f.store.folder() / ("sha256:" + f.a.sha + ".links"), f.b.sha + "\n");
  EXPECT_EQ(f.floor({f.a.sha}), 1u);
}

TEST(TrialFloors, LedgersTieTheDatasetsOfTheirTrialLines) {
  Folder f;
  f.record(f.a, {1, 2});
  f.record(f.c, {3});
  // The rewrites below change the hashes of the lines, which anchors would report as damage and
  // make up for; without them only the ledger text decides.
  f.drop_anchors();
  // The first ledger's second trial was recorded on c, which ties a to c.
  const fs::path la = f.ledger_of(f.a);
  f.rewrite(la, [&](std::size_t n, LedgerLine& line) {
    if (n == 2) line.dataset_sha256 = f.c.sha;
  });
  // Keys 1 and 2 come from the first ledger and 3 from c's own, whichever of the two datasets is
  // asked about.
  EXPECT_EQ(f.floor({f.a.sha}), 3u);
  EXPECT_EQ(f.floor({f.c.sha}), 3u);

  // Reached only through its open line, a ledger whose trials are on
  // untied data is claimed but counts nothing.
  f.rewrite(la, [&](std::size_t n, LedgerLine& line) {
    if (n > 0) line.dataset_sha256 = f.b.sha;
  });
  EXPECT_EQ(f.floor({f.a.sha}), 0u);
  EXPECT_EQ(f.floor({f.b.sha}), 2u);
}

TEST(TrialFloors, ABrokenChainCountsTheLinesBeforeTheBreak) {
  Folder f;
  f.record(f.a, {1, 2, 3, 4});
  f.drop_anchors();
  const fs::path la = f.ledger_of(f.a);
  const std::string whole = testing::read_bytes(la);
  f.rewrite(la, [](std::size_t n, LedgerLine& line) {
    if (n == 4) line.prev = chain::sha("elsewhere");
  });
  EXPECT_EQ(f.floor({f.a.sha}), 3u);
  EXPECT_EQ(chain_of(testing::read_bytes(la)).lines.size(), 4u);
  EXPECT_EQ(account_trials(f.store.folder()), 3u);

  // An unterminated last line is not read, a bad first line reads nothing.
  testing::write_bytes(la, whole.substr(0, whole.size() - 1));
  EXPECT_EQ(f.floor({f.a.sha}), 3u);
  EXPECT_EQ(account_trials(f.store.folder()), 3u);
  testing::write_bytes(la, "x" + whole);
  EXPECT_EQ(f.floor({f.a.sha}), 0u);
  EXPECT_EQ(account_trials(f.store.folder()), 0u);
}

// Matches the kind and only the start of the detail, so the tests pin which ledger is named but
// not the wording after it.
bool has_problem(const chain::LedgerDamage& d, chain::ProblemKind kind, std::string_view name) {
  return std::any_of(d.problems.begin(), d.problems.end(), [&](const chain::Problem& p) {
    return p.kind == kind && p.detail.starts_with(std::string(name));
  });
}

TEST(TrialFloors, ATamperedLedgerNeverCountsBelowItsAnchor) {
  Folder f;
  f.record(f.a, {1, 2, 3});
  const fs::path la = f.ledger_of(f.a);
  const std::string whole = testing::read_bytes(la);
  // The ledger goes by the hash of the dataset it was opened for, so its problems are expected
  // under that name.
  const std::string name = "trial ledger " + f.a.sha;
  const Floor clean = ledger_floor(f.store.folder(), {f.a.sha});
  EXPECT_EQ(clean.trials, 3u);
  EXPECT_TRUE(clean.damage.problems.empty());

  using K = chain::ProblemKind;
  // The trials stay at 3 in every case; missing tells how many of them the anchor had to supply.
  // With the last line cut, 2 keys are read and 1 is missing.
  struct Case {
    const char* what;
    std::function<void()> tamper;
    K kind;
    std::uint64_t missing;
  };
  const std::vector<Case> cases{
      {"deleted", [&] { fs::remove(la); }, K::BehindAnchor, 3},
      {"emptied", [&] { testing::write_bytes(la, ""); }, K::BehindAnchor, 3},
      {"last line cut", [&] { testing::write_bytes(la, whole.substr(0, whole.rfind('\n', whole.size() - 2) + 1)); },
       K::BehindAnchor, 1},
      {"counts zeroed", [&] { f.rewrite(la, [](std::size_t, LedgerLine& line) { line.trials = 0; }); },
       K::ChainBreak, 3},
      // The line after the edited one no longer follows it, but every trial
      // line still reads: none is missing.
      {"a line edited in place",
       [&] { f.rewrite(la, [](std::size_t n, LedgerLine& line) { if (n == 2) line.by = "else"; }, false); },
       K::ChainBreak, 0},
      {"a middle line removed",
       [&] {
         // second and third are the offsets where the first and second trial lines begin, so the
         // cut takes trial 1. Trials 2 and 3 stand after the break but still count, as the ledger
         // has an anchor, leaving 1 missing.
         const std::size_t second = whole.find('\n') + 1, third = whole.find('\n', second) + 1;
         testing::write_bytes(la, whole.substr(0, second) + whole.substr(third));
       },
       K::ChainBreak, 1},
      {"lines edited and chained afresh",
       [&] { f.rewrite(la, [](std::size_t n, LedgerLine& line) { if (n > 0) line.by = "else"; }); },
       K::HeadMismatch, 0},
  };
  for (const Case& c : cases) {
    // The tampering touches only the ledger, never the anchor, so putting the ledger's bytes back
    // is enough to start each case afresh.
    testing::write_bytes(la, whole);
    c.tamper();
    const Floor floor = ledger_floor(f.store.folder(), {f.a.sha});
    EXPECT_EQ(floor.trials, 3u) << c.what;
    EXPECT_EQ(floor.damage.missing, c.missing) << c.what;
    EXPECT_TRUE(has_problem(floor.damage, c.kind, name)) << c.what;
    EXPECT_EQ(account_trials(f.store.folder()), 3u) << c.what;
    // Data the ledger never held is not touched by its damage.
    EXPECT_TRUE(ledger_floor(f.store.folder(), {f.b.sha}).damage.problems.empty()) << c.what;
  }
}

// Trials recorded after the damage count, so the trials missing stay what
// the damage took; and the floor names every key it counted.
TEST(TrialFloors, ATrialRecordedAfterTheDamageIsCountedAndMissesNothingMore) {
  struct Case {
    const char* what;
    std::function<void(const Folder&, const fs::path&, const std::string&)> tamper;
    std::uint64_t missing;
  };
  // Counts lines from 1, the open line being the first: cut_line(w, 4) takes trial 3 and
  // cut_line(w, 3) takes trial 2.
  auto cut_line = [](std::string text, int n) {
    std::size_t at = 0;
    for (int i = 1; i < n; ++i) at = text.find('\n', at) + 1;
    return text.erase(at, text.find('\n', at) + 1 - at);
  };
  const std::vector<Case> cases{
      {"deleted", [](const Folder&, const fs::path& la, const std::string&) { fs::remove(la); }, 3},
      {"last line cut", [&](const Folder&, const fs::path& la, const std::string& w) {
         testing::write_bytes(la, cut_line(w, 4));
       }, 1},
      {"a middle line removed", [&](const Folder&, const fs::path& la, const std::string& w) {
         testing::write_bytes(la, cut_line(w, 3));
       }, 1},
      {"counts zeroed", [](const Folder& f, const fs::path& la, const std::string&) {
         f.rewrite(la, [](std::size_t, LedgerLine& line) { line.trials = 0; });
       }, 3},
  };
  for (const Case& c : cases) {
    // A new folder per case, because recording trial 4 also moves the anchor, which restoring the
    // ledger's bytes would not undo.
    Folder f;
    f.record(f.a, {1, 2, 3});
    const fs::path la = f.ledger_of(f.a);
    c.tamper(f, la, testing::read_bytes(la));
    const Floor before = ledger_floor(f.store.folder(), {f.a.sha});
    EXPECT_EQ(before.trials, 3u) << c.what;
    EXPECT_EQ(before.damage.missing, c.missing) << c.what;
    f.record(f.a, {4});
    const Floor after = ledger_floor(f.store.folder(), {f.a.sha});
    EXPECT_EQ(after.trials, 4u) << c.what;
    EXPECT_EQ(after.damage.missing, c.missing) << c.what;
    EXPECT_FALSE(after.damage.problems.empty()) << c.what;
    // keys holds only what was read, never the missing trials: after a deletion just key 4 is
    // there, 4 - 3 = 1, and after one lost line three keys are.
    EXPECT_EQ(after.keys.size(), 4 - c.missing) << c.what;
    // The binary search relies on keys being sorted.
    EXPECT_TRUE(std::binary_search(after.keys.begin(), after.keys.end(), testing::trial(4).trial_key)) << c.what;
  }
}

// The floor takes no lock: a trial settled between its read of the anchor
// and of the ledger shows as a line past the anchor, which is no damage.
TEST(TrialFloors, ALineRecordedAfterTheAnchorWasReadIsNoDamage) {
  Folder f;
  f.record(f.a, {1, 2});
  const fs::path anchor = ledger::anchor_path(f.store.folder(), f.a.sha);
  // Saved after two trials and put back after the third, so that the anchor stands at 2 while the
  // ledger holds 3, as a reader between the two writes would see it.
  const std::string before = testing::read_bytes(anchor);
  f.record(f.a, {3});
  testing::write_bytes(anchor, before);
  const Floor floor = ledger_floor(f.store.folder(), {f.a.sha});
  EXPECT_EQ(floor.trials, 3u);
  // The message after << is evaluated only when the check fails, so front() is not reached on an
  // empty list.
  EXPECT_TRUE(floor.damage.problems.empty()) << floor.damage.problems.front().detail;
}

TEST(TrialFloors, ALedgerFromBeforeAnchorsStandsAsItIsUntilItsNextTrial) {
  Folder f;
  f.record(f.a, {1, 2});
  const fs::path la = f.ledger_of(f.a);
  // Its second trial was on c: the first anchor must remember both datasets.
  f.rewrite(la, [&](std::size_t n, LedgerLine& line) {
    if (n == 2) line.dataset_sha256 = f.c.sha;
  });
  f.drop_anchors();
  Floor legacy = ledger_floor(f.store.folder(), {f.c.sha});
  EXPECT_EQ(legacy.trials, 2u);
  EXPECT_TRUE(legacy.damage.problems.empty());

  // The first trial after the anchors were dropped makes a new one, which has to take in what the
  // ledger already held, not just this trial.
  f.record(f.a, {3});
  ASSERT_TRUE(fs::exists(ledger::anchor_path(f.store.folder(), f.a.sha)));
  // With the ledger gone, its datasets and its count can come only from the anchor. Finding 3 from
  // c as well as from a shows that both names were carried over.
  fs::remove(la);
  for (const Data* d : {&f.a, &f.c}) {
    const Floor floor = ledger_floor(f.store.folder(), {d->sha});
    EXPECT_EQ(floor.trials, 3u) << d->sha;
    EXPECT_EQ(floor.damage.missing, 3u) << d->sha;
  }
  EXPECT_EQ(f.floor({f.b.sha}), 0u);
}

TEST(TrialFloors, ALedgerMadeAgainOverADeletedOneKeepsItsCount) {
  Folder f;
  f.record(f.a, {1, 2, 3});
  const fs::path la = f.ledger_of(f.a);
  fs::remove(la);
  f.record(f.a, {4});
  const Floor floor = ledger_floor(f.store.folder(), {f.a.sha});
  // One key read and three missing, 1 + 3 = 4. The kind is EditedBefore and not BehindAnchor,
  // since the new trial brought the anchor up to the remade ledger.
  EXPECT_EQ(floor.trials, 4u);
  EXPECT_TRUE(has_problem(floor.damage, chain::ProblemKind::EditedBefore, "trial ledger " + f.a.sha));
  // The damage stays on record after later trials.
  f.record(f.a, {5});
  const Floor later = ledger_floor(f.store.folder(), {f.a.sha});
  EXPECT_EQ(later.trials, 5u);
  EXPECT_FALSE(later.damage.problems.empty());
}

TEST(TrialFloors, AccountTrialsSaturatesAndSkipsWhatIsNotAFile) {
  Folder f;
  f.record(f.a, {1});
  f.record(f.b, {2});
  // Two ledgers that each claim 2^64 - 2 trials would wrap when added; the sum has to stop at the
  // largest value instead.
  for (const Data* d : {&f.a, &f.b})
    f.rewrite(f.ledger_of(*d), [](std::size_t n, LedgerLine& line) {
      if (n == 1) line.trials = std::numeric_limits<std::uint64_t>::max() - 1;
    });
  EXPECT_EQ(account_trials(f.store.folder()), std::numeric_limits<std::uint64_t>::max());

  // A directory, a fifo and a symlink, each named like a ledger. All three are listed, since
  // listing goes by name, but none is counted, not even through the link to a real ledger. Opening
  // a fifo that has no writer could otherwise block the reader.
  testing::TempDir other;
  const std::string id(64, 'e');
  fs::create_directory(other / (id + ".jsonl"));
  ::mkfifo((other / (std::string(64, 'f') + ".jsonl")).c_str(), 0600);
  fs::create_symlink(f.ledger_of(f.a), other / (std::string(64, '0') + ".jsonl"));
  EXPECT_EQ(ledger_paths(other.path()).size(), 3u);
  EXPECT_EQ(account_trials(other.path()), 0u);
  EXPECT_EQ(account_trials(other / "missing"), 0u);
  EXPECT_EQ(ledger_floor(other / "missing", {f.a.sha}).trials, 0u);
}

TEST(TrialFloors, NamedDataAndSets) {
  const std::string x(64, 'a'), y(64, 'b');
  // Both spellings of y become one bare fingerprint, the result is sorted rather than in order of
  // appearance, and a value too short to be a fingerprint is dropped.
  EXPECT_EQ(named_data("{\"dataset_sha256\":\"sha256:" + y + "\"}{\"dataset_sha256\":\"" + x + "\"}" +
                       "{\"dataset_sha256\":\"" + y + "\"}{\"dataset_sha256\":\"short\"}"),
            (std::vector<std::string>{x, y}));
  // The 64th byte must end a character.
  EXPECT_TRUE(named_data("\"dataset_sha256\":\"" + std::string(63, 'a') + "\xC3\xA9").empty());
  Sets s;
  EXPECT_EQ(s.node("p"), 0u);
  EXPECT_EQ(s.node("q"), 1u);
  EXPECT_EQ(s.node("p"), 0u);
  // join adds texts it has not seen, so r gets index 2 here. After both joins the root is p's
  // index 0, though p came last.
  s.join("q", "r");
  s.join("r", "p");
  EXPECT_EQ(s.root(s.node("r")), 0u);
}

TEST(TrialFloors, JournalFloorAddsTheProjectsRuns) {
  Folder f;
  f.record(f.a, {1, 2});
  f.record(f.b, {3});
  const fs::path project = f.tmp / "project";
  fs::create_directories(project);
  // No journal has been written yet, which is no error: only the extra fingerprint counts, giving
  // b's single trial.
  EXPECT_EQ(journal_floor(project, f.store.folder(), {f.b.sha}, std::chrono::seconds(1))->trials, 1u);
  Journal journal(project);
  NewRun run;
  run.ts = 1700000000.0;
  run.code = "code";
  run.file = "s.py";
  run.structure_hash = "sha256:s";
  run.periods_per_year = 252;
  run.returns.values = {0.01, 0.02};
  run.returns.index = RangeIndex{0, 1};
  // The tie to a's ledger, and the only field of the run that bears on the floor: 2 trials on a
  // and 1 on b make 3 below.
  run.data_fingerprint = "sha256:" + f.a.sha;
  ASSERT_TRUE(journal.append(run, std::nullopt));
  EXPECT_EQ(journal_floor(project, f.store.folder(), {f.b.sha}, std::chrono::seconds(1))->trials, 3u);
  // A journal held by another writer past the wait: busy, nothing counted.
  auto held = journal.lock(true);
  // held must live to the end of the test, as the read below is meant to run into its lock.
  ASSERT_TRUE(held && *held);
  // flock conflicts between two opens of one folder, in one process too.
  auto busy = journal_floor(project, f.store.folder(), {}, std::chrono::milliseconds(50));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().variant(), JournalError::Variant::Busy);
}

}  // namespace
}  // namespace qv::forward
