// Trials recorded as one write: the same lines, anchors and answers as
// recordings one after another, a kept trial floor that equals a count
// afresh after every trial, a power cut at any step of the write, and edits
// made between two writes of one session.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qv-journal/ledger/kept_floor.h"
#include "qv-journal/ledger/ledger_anchor.h"
#include "qv-journal/ledger/ledger_session.h"
#include "qv-journal/ledger/ledger_store.h"
#include "qv-journal/ledger/ledger_fixture.h"
#include "qv-journal/ledger/trial_floors.h"
#include "testing/cc/crash_os.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::Data;
using testing::random_walk;
using testing::trial;

// The same number gives the same trial key, so a repeated number in the list is a repeated trial.
std::vector<ledger::Trial> trials_of(std::initializer_list<int> keys) {
  std::vector<ledger::Trial> out;
  for (int k : keys) out.push_back({trial(k), {}});
  return out;
}

// The ledger folder's files and its anchors, by name.
std::map<std::string, std::string> files_of(const fs::path& folder) {
  // Keyed by bare file name, because the anchors' folder is named after a hash of the ledger
  // folder's path and so differs between two sides.
  std::map<std::string, std::string> out;
  // The anchors' folder may not exist yet, so a missing folder counts as empty.
  for (const fs::path& f : {folder, ledger::anchor_folder(folder)})
    if (fs::is_directory(f))
      for (const auto& e : fs::directory_iterator(f))
        if (e.is_regular_file()) out[e.path().filename().string()] = testing::read_bytes(e.path());
  return out;
}

void expect_same_files(const fs::path& a, const fs::path& b) {
  const auto fa = files_of(a), fb = files_of(b);
  // Equal sizes, with every name of one side found on the other, make the two sets of names equal.
  ASSERT_EQ(fa.size(), fb.size());
  for (const auto& [name, bytes] : fa) {
    ASSERT_TRUE(fb.contains(name)) << name;
    // Compared with == inside EXPECT_TRUE so that a failure prints the file's name and not both
    // files' bytes.
    EXPECT_TRUE(bytes == fb.at(name)) << name << " differs";
  }
}

fs::path ledger_file(const LedgerStore& s, const Data& d) { return LedgerStore::jsonl(s.folder(), d.sha); }

// One side of a comparison: a project folder without a journal and a ledger
// folder, each made ready the same way.
struct Side {
  // Declared before the store, whose path is built from it.
  testing::TempDir tmp;
  LedgerStore store{tmp / "ledger"};
  Side() { fs::create_directories(tmp / "project"); }
  // Counts from the files on every call and shares nothing with a kept floor, so it can serve as
  // the reference for one.
  std::uint64_t counted(const Data& d) const { return forward::ledger_floor(store.folder(), {d.sha}).trials; }
};

struct Start {
  std::string label;
  std::function<void(const Side&, const Data&)> before;
};

// What a folder may hold before a request's trials: the floor's kept count
// must follow every one of them exactly.
std::vector<Start> starts(const Data& other) {
  auto record = [](const Side& s, const Data& d, std::initializer_list<int> keys) {
    for (int k : keys) ASSERT_TRUE(s.store.record_tagged(d.view(), trial(k), {}, {}));
  };
  // The lambdas capture by value, so each holds its own copies of record and other and outlives
  // this call.
  return {
      {"an empty folder", [](const Side&, const Data&) {}},
      {"a ledger of the data", [=](const Side& s, const Data& d) { record(s, d, {1, 2}); }},
      {"the same keys on tied data",
       [=](const Side& s, const Data& d) {
         // Key 11 comes again in the test's second batch, where it is new to the data's own ledger
         // but already held by the tied one.
         record(s, other, {1, 11});
         testing::write_bytes(s.store.folder() / (d.sha + ".links"), other.sha + "\n");
       }},
      {"a ledger behind its anchor",
       [=](const Side& s, const Data& d) {
         record(s, d, {1, 2, 3});
         const std::string text = testing::read_bytes(ledger_file(s.store, d));
         // Cuts the last line. The search starts before the final line feed, so it finds the one
         // that ends the line before: "a\nb\nc\n" becomes "a\nb\n". The anchor still counts three
         // trials over two lines.
         testing::write_bytes(ledger_file(s.store, d), text.substr(0, text.rfind('\n', text.size() - 2) + 1));
       }},
      {"a line edited in place",
       [=](const Side& s, const Data& d) {
         record(s, d, {1, 2, 3});
         std::string text = testing::read_bytes(ledger_file(s.store, d));
         // The new code has the same length and the trial key is untouched, so the keys still
         // number three, but the line's hash no longer fits the link in the line after it.
         text.replace(text.find("code-2"), 6, "code-9");
         testing::write_bytes(ledger_file(s.store, d), text);
       }},
      {"a last line without its line feed",
       [=](const Side& s, const Data& d) {
         record(s, d, {1, 2});
         // Here the last line is whole and only its end is missing, unlike the next case, where a
         // fragment follows two whole lines.
         const std::string text = testing::read_bytes(ledger_file(s.store, d));
         testing::write_bytes(ledger_file(s.store, d), text.substr(0, text.size() - 1));
       }},
      {"a torn last line", [=](const Side& s, const Data& d) {
         record(s, d, {1, 2});
         testing::write_bytes(ledger_file(s.store, d), testing::read_bytes(ledger_file(s.store, d)) + "{\"v\":2,\"led");
       }}};
}

struct Recording {
  std::vector<ledger::Recorded> answers;
  // An empty entry would not equal the plain count that one_by_one stores, so comparing the two
  // also demands a known floor after each trial.
  std::vector<std::optional<std::uint64_t>> floors;
};

Recording together(const Side& s, const Data& d, std::span<const std::vector<ledger::Trial>> batches,
                   const std::function<void(const Side&)>& between) {
  Recording out;
  LedgerSession session(s.store, d.view());
  // Taken before the first write, so every later count comes from the floor being kept up. It is
  // given the prefixed hash where counted() passes the bare one; both name the same data.
  auto floor = forward::KeptFloor::take(s.tmp / "project", s.store.folder(), {"sha256:" + d.sha}, std::chrono::seconds(1),
                                        std::nullopt);
  EXPECT_TRUE(floor);
  // ASSERT needs a function that returns void, so a failed take is reported and then left by hand.
  if (!floor) return out;
  session.keep_floor(std::move(*floor));
  for (std::size_t b = 0; b < batches.size(); ++b) {
    // Neither the session nor its floor is told of this change; they have to notice it from the
    // files.
    if (b > 0) between(s);
    for (auto& rec : session.record_all(batches[b], {})) {
      EXPECT_TRUE(rec) << rec.error().display();
      if (rec) out.answers.push_back(*rec);
    }
    // Collected after each batch, so that the list ends up with one entry per trial, as in
    // one_by_one.
    out.floors.insert(out.floors.end(), session.floors_after().begin(), session.floors_after().end());
  }
  // After the last write the floor must accept the files as its own and agree with a count afresh.
  EXPECT_TRUE(session.floor()->ledgers_current());
  EXPECT_EQ(session.floor()->trials(), s.counted(d));
  return out;
}

Recording one_by_one(const Side& s, const Data& d, std::span<const std::vector<ledger::Trial>> batches,
                     const std::function<void(const Side&)>& between) {
  Recording out;
  for (std::size_t b = 0; b < batches.size(); ++b) {
    if (b > 0) between(s);
    for (const ledger::Trial& t : batches[b]) {
      auto rec = s.store.record_tagged(d.view(), t.input, t.box, {});
      EXPECT_TRUE(rec) << rec.error().display();
      if (rec) out.answers.push_back(*rec);
      // Counted even after a failed recording, which keeps the entries in step with the trials.
      out.floors.push_back(s.counted(d));
    }
  }
  return out;
}

TEST(LedgerBatch, WritesAndCountsWhatRecordingsOneAfterAnotherDo) {
  const Data d = random_walk(300, 21), other = random_walk(300, 22);
  // Key 3 repeats within a batch and key 4 across the two. From an empty folder with no change
  // between, the distinct trials run 1, 2, 2, 3, then 3, 4, 5, 6.
  const std::vector<std::vector<ledger::Trial>> batches{trials_of({2, 3, 3, 4}), trials_of({4, 5, 11, 6})};
  struct Between {
    std::string label;
    std::function<void(const Side&)> change;
  };
  const std::vector<Between> betweens{
      {"nothing", [](const Side&) {}},
      {"another process's trial",
       [&](const Side& s) { ASSERT_TRUE(s.store.record_tagged(d.view(), trial(50), {}, {})); }},
      {"an edit in place",
       [&](const Side& s) {
         std::string text = testing::read_bytes(ledger_file(s.store, d));
         // The last match is taken because some starts already hold a code-3. The replacement has
         // the same length, so the file's size does not give the edit away.
         const std::size_t at = text.rfind("code-3");
         ASSERT_NE(at, std::string::npos);
         text.replace(at, 6, "code-8");
         testing::write_bytes(ledger_file(s.store, d), text);
       }},
      {"a link to other data", [&](const Side& s) {
         // Where the start had no such link, this brings a second ledger into the count midway,
         // which adding the request's own keys cannot account for.
         ASSERT_TRUE(s.store.record_tagged(other.view(), trial(60), {}, {}));
         testing::write_bytes(s.store.folder() / (d.sha + ".links"), other.sha + "\n");
       }}};
  for (const Start& start : starts(other)) {
    for (const Between& between : betweens) {
      SCOPED_TRACE(start.label + ", then " + between.label);
      Side a, b;
      Recording all, each;
      {
        // Each side gets a fresh RepeatableOs and so draws the same nonces and clock. One shared
        // by both would carry its counters on to the second side, and the raw lines would differ.
        testing::RepeatableOs os;
        sys::ScopedOs swap(os);
        start.before(a, d);
        all = together(a, d, batches, between.change);
      }
      {
        testing::RepeatableOs os;
        sys::ScopedOs swap(os);
        start.before(b, d);
        each = one_by_one(b, d, batches, between.change);
      }
      // Must hold before the loop, which indexes both lists.
      ASSERT_EQ(all.answers.size(), each.answers.size());
      for (std::size_t i = 0; i < all.answers.size(); ++i) {
        SCOPED_TRACE("trial " + std::to_string(i));
        EXPECT_EQ(all.answers[i].raw, each.answers[i].raw);
        EXPECT_EQ(all.answers[i].hash, each.answers[i].hash);
        EXPECT_EQ(all.answers[i].trial_no, each.answers[i].trial_no);
        EXPECT_EQ(all.answers[i].trials, each.answers[i].trials);
        EXPECT_EQ(all.answers[i].fresh, each.answers[i].fresh);
      }
      EXPECT_EQ(all.floors, each.floors) << "the floor after each trial";
      expect_same_files(a.store.folder(), b.store.folder());
    }
  }
}

// A power cut at every file step of a write of three trials: every trial
// answered as recorded is on disk, none is counted twice, the anchor never
// reads as damage, and the ledger takes its next trial.
TEST(LedgerBatch, APowerCutAtAnyStepLosesNoTrialAnsweredAsRecorded) {
  const Data d = random_walk(300, 23);
  for (int before : {0, 2}) {
    // A dry run that counts the file steps of record_all alone: the earlier trials and the session
    // are made before the counting OS is swapped in.
    auto steps_of = [&](std::initializer_list<int> keys) {
      Side s;
      fs::create_directories(s.tmp / "spare");
      for (int n = 1; n <= before; ++n) EXPECT_TRUE(s.store.record_tagged(d.view(), trial(n), {}, {}));
      LedgerSession session(s.store, d.view());
      testing::CrashOs counter(0, s.tmp / "spare");
      sys::ScopedOs swap(counter);
      for (auto& rec : session.record_all(trials_of(keys), {})) EXPECT_TRUE(rec);
      return counter.steps();
    };
    const int steps = steps_of({100, 101, 102});
    EXPECT_EQ(steps, steps_of({100, 101})) << "a third trial adds no file step";
    // The last pass cuts one step past the end, so nothing is cut and all three trials must be
    // answered as recorded.
    for (int cut = 1; cut <= steps + 1; ++cut) {
      SCOPED_TRACE(std::to_string(before) + " before, cut at " + std::to_string(cut));
      Side s;
      fs::create_directories(s.tmp / "spare");
      for (int n = 1; n <= before; ++n) ASSERT_TRUE(s.store.record_tagged(d.view(), trial(n), {}, {}));
      // The highest count answered so far; the trials made beforehand are already promised.
      std::uint64_t acknowledged = before;
      testing::CrashOs crash(cut, s.tmp / "spare");
      {
        sys::ScopedOs swap(crash);
        LedgerSession session(s.store, d.view());
        auto recorded = session.record_all(trials_of({100, 101, 102}), {});
        for (const auto& rec : recorded)
          if (rec) acknowledged = std::max(acknowledged, rec->trials);
        if (cut > steps) {
          for (const auto& rec : recorded) EXPECT_TRUE(rec);
        }
      }
      // Runs once the swap is undone, so the checks below read through the ordinary OS what a
      // restart would find.
      crash.lose_unsynced();
      auto bytes = LedgerStore::read_ledger(s.store.folder(), d.sha);
      ASSERT_TRUE(bytes);
      // A cut before the ledger was ever made leaves no file, which counts as no trials.
      const std::uint64_t found = *bytes ? ledger::scan(**bytes).trial_keys.size() : 0;
      // A trial may be on disk without its answer. With two before and a cut after the lines are
      // synced, 2 may be acknowledged while 5 are found.
      EXPECT_GE(found, acknowledged);
      EXPECT_LE(found, static_cast<std::uint64_t>(before + 3));
      const forward::Floor floor = forward::ledger_floor(s.store.folder(), {d.sha});
      EXPECT_TRUE(floor.damage.problems.empty()) << floor.damage.problems.front().detail;
      // An anchor that ran ahead of its lines would make the floor larger than the keys found.
      EXPECT_EQ(floor.trials, found) << "no trial counted twice";
      // Key 103 is new in every case, so whatever the cut left behind, the count must go up by
      // exactly one.
      auto next = s.store.record_tagged(d.view(), trial(103), {}, {});
      ASSERT_TRUE(next) << next.error().display();
      EXPECT_EQ(next->trials, found + 1);
    }
  }
}

}  // namespace
}  // namespace qv
