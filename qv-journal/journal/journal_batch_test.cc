// Runs appended as one write: the same files and answers as appends one
// after another, a power cut at any step of the write, and an edit made
// between two writes of one engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "qv-journal/journal/journal.h"
#include "qv-journal/journal/journal_fixture.h"
#include "qv-journal/store/chain_files.h"
#include "testing/cc/crash_os.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// The ids and hashes of a text put in the order the journal shows them:
// the appends draw their random ids in another order than one write does.
class Masks {
 public:
  explicit Masks(std::string_view journal) { (void)mask(std::string(journal)); }
  std::string mask(std::string text) {
    static const std::regex token("sha256:[0-9a-f]{64}|[0-9a-f]{32,}");
    std::string out;
    auto last = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), token), end; it != end; ++it) {
      out.append(last, (*it)[0].first);
      auto [at, fresh] = names_.try_emplace(it->str(), names_.size());
      out += "<" + std::to_string(at->second) + ">";
      last = (*it)[0].second;
    }
    out.append(last, text.cend());
    return out;
  }

 private:
  std::map<std::string, std::size_t> names_;
};

struct Project {
  testing::TempDir tmp;
  Project() {
    fs::create_directories(tmp / "project");
    fs::create_directories(tmp / "spare");
  }
  Journal journal() const { return Journal(tmp / "project", tmp / "anchors"); }
};

// Every file of the project and the anchors, names and bytes masked.
std::map<std::string, std::string> files_under(const fs::path& folder, const Journal& journal) {
  Masks masks(testing::read_file(journal.file()));
  auto id = chain::read_id_file(journal.id_file());
  if (id && *id) (void)masks.mask(**id + testing::read_file(*journal.anchors() / (**id + ".json")));
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file())
      out[masks.mask(fs::relative(e.path(), folder).string())] = masks.mask(testing::read_file(e.path()));
  return out;
}

std::string shown(const Appended& a) {
  return std::string(a.entry.run_id.empty() ? "" : "run") + " " + a.trial_key + " " + (a.duplicate_of ? "repeat" : "-") + " " + std::to_string(a.seq) + " " +
         std::to_string(a.run_no) + " " + std::to_string(a.trial_no) + " " + std::to_string(a.new_trial) + " " +
         std::to_string(a.trials);
}

TEST(JournalBatch, WritesWhatAppendsOneAfterAnotherWrite) {
  struct Case {
    std::string label;
    std::vector<int> before, batch;  // run numbers; a number twice repeats its trial
    bool edited = false;             // a hand edit of the journal before the batch
    std::uint64_t floor = 0;
    // The floor follows the runs: each one's trial joins it (and its keys)
    // after its append, as its ledger line would; `in_floor` are the runs
    // whose trials the floor holds already.
    bool follows = false;
    std::vector<int> in_floor = {};
  };
  const std::vector<Case> cases{
      {"a new journal", {}, {1, 2, 3}},
      {"after runs, with a repeat inside the write and of an earlier run", {1, 2}, {3, 3, 1, 4}},
      {"one run", {1}, {2}},
      {"an edited journal", {1, 2}, {3, 4}, true},
      {"under a trial floor", {1}, {2, 3}, false, 5},
      {"under a floor that follows the runs", {1}, {2, 3, 3, 4}, false, 5, true, {3}},
      {"under a floor that follows the runs, below the journal", {1, 2, 3}, {4, 5}, false, 1, true, {1}},
      // The journal holds run 1's trial and the floor does not: the floor
      // has taken run 2's trial by the time run 1 is shown.
      {"a trial the journal holds and the floor takes after another", {1}, {2, 1}, false, 5, true, {}},
  };
  // The trial key of each numbered run, as a journal of its own records it.
  auto key_of = [](int n) {
    testing::TempDir scratch;
    fs::create_directories(scratch / "p");
    auto a = Journal(scratch / "p", scratch / "a").append(testing::numbered_run(n), std::string("lab"));
    EXPECT_TRUE(a);
    return a ? a->trial_key : std::string();
  };
  // Both ways in the same folders, one after the other: the project's path
  // is in the anchor.
  testing::TempDir tmp;
  const fs::path root = tmp / "project", anchors = tmp / "anchors";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto run = [&](bool together) {
      fs::remove_all(root);
      fs::remove_all(anchors);
      fs::create_directories(root);
      Journal j(root, anchors);
      std::vector<std::string> answers;
      for (int n : c.before) EXPECT_TRUE(j.append(testing::numbered_run(n), std::nullopt));
      if (c.edited) {
        std::string text = testing::read_file(j.file());
        text.replace(text.find("\"n\":1"), 5, "\"n\":7");
        testing::write_file(j.file(), text);
      }
      j.trial_floor = c.floor;
      std::vector<std::string> keys;
      for (int n : c.in_floor) keys.push_back(key_of(n));
      std::sort(keys.begin(), keys.end());
      if (c.follows) j.floor_keys = std::make_shared<const std::vector<std::string>>(keys);
      std::vector<NewRun> runs;
      for (int n : c.batch) runs.push_back(testing::numbered_run(n));
      if (!together) {
        for (const NewRun& r : runs) {
          auto a = j.append(r, std::string("lab"));
          EXPECT_TRUE(a);
          if (a) answers.push_back(shown(*a));
          if (!a || !c.follows || std::binary_search(keys.begin(), keys.end(), a->trial_key)) continue;
          keys.insert(std::upper_bound(keys.begin(), keys.end(), a->trial_key), a->trial_key);
          j.floor_keys = std::make_shared<const std::vector<std::string>>(keys);
          ++j.trial_floor;
        }
      } else {
        AppendedAll a = j.append_all(runs, std::string("lab"), c.follows);
        EXPECT_FALSE(a.error);
        for (const Appended& x : a.appended) answers.push_back(shown(x));
      }
      return std::pair{answers, files_under(tmp.path(), j)};
    };
    const auto [answers_one, one] = run(false);
    const auto [answers_all, all] = run(true);
    EXPECT_EQ(answers_one, answers_all);
    ASSERT_EQ(one.size(), all.size());
    for (const auto& [name, bytes] : one) {
      ASSERT_TRUE(all.contains(name)) << name;
      EXPECT_EQ(bytes, all.at(name)) << name;
    }
  }
}

TEST(JournalBatch, APowerCutAtAnyStepLosesNothingAcknowledged) {
  const std::vector<int> before{1, 2};
  auto steps = [&] {
    Project p;
    for (int n : before) EXPECT_TRUE(p.journal().append(testing::numbered_run(n), std::nullopt));
    testing::CrashOs counter(0, p.tmp / "spare");
    sys::ScopedOs swap(counter);
    const std::vector<NewRun> runs{testing::numbered_run(3), testing::numbered_run(4), testing::numbered_run(5)};
    EXPECT_FALSE(p.journal().append_all(runs, std::nullopt).error);
    return counter.steps();
  }();
  for (int cut = 1; cut <= steps + 1; ++cut) {
    SCOPED_TRACE("cut at step " + std::to_string(cut));
    Project p;
    std::vector<std::string> acknowledged;
    for (int n : before) acknowledged.push_back(p.journal().append(testing::numbered_run(n), std::nullopt)->entry.run_id);
    testing::CrashOs crash(cut, p.tmp / "spare");
    {
      sys::ScopedOs swap(crash);
      const std::vector<NewRun> runs{testing::numbered_run(3), testing::numbered_run(4), testing::numbered_run(5)};
      AppendedAll a = p.journal().append_all(runs, std::nullopt);
      for (const Appended& x : a.appended) acknowledged.push_back(x.entry.run_id);
      if (cut > steps) {
        EXPECT_FALSE(a.error);
      }
    }
    crash.lose_unsynced();
    const Journal reopened = p.journal();
    const auto ids = testing::scanned_run_ids(reopened);
    ASSERT_GE(ids.size(), acknowledged.size());
    EXPECT_TRUE(std::equal(acknowledged.begin(), acknowledged.end(), ids.begin()));
    EXPECT_EQ(testing::verify_text(reopened), "ok");
    ASSERT_TRUE(reopened.append(testing::numbered_run(6), std::nullopt));
    EXPECT_EQ(testing::verify_text(reopened), "ok");
    auto summary = reopened.summary();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->trials_counted, testing::scanned_run_ids(reopened).size()) << "no trial counted twice";
  }
}

// A cut that kept only the first lines of a write, the pending anchor still
// naming them all, is the engine's own write; a line put after them is not.
TEST(JournalBatch, TheFirstLinesOfAnUnconfirmedWriteAreTheEngines) {
  for (std::size_t kept : {1, 2, 3}) {
    SCOPED_TRACE(std::to_string(kept) + " lines kept");
    Project p;
    ASSERT_TRUE(p.journal().append(testing::numbered_run(1), std::nullopt));
    const fs::path anchors = p.tmp / "anchors";
    const std::string before = testing::read_file(p.journal().file());
    const std::vector<NewRun> runs{testing::numbered_run(2), testing::numbered_run(3), testing::numbered_run(4)};
    // Keep the pending anchor as it was before the settled one replaced it.
    class KeepPending : public testing::OsWrapper {
     public:
      fs::path anchors;
      std::string pending;
      sys::Status rename(const fs::path& from, const fs::path& to) override {
        const std::string text = testing::read_file(from);
        if (to.parent_path() == anchors && text.find("\"lines\"") != std::string::npos) pending = text;
        return target().rename(from, to);
      }
    } keep;
    keep.anchors = anchors;
    {
      sys::ScopedOs swap(keep);
      ASSERT_FALSE(p.journal().append_all(runs, std::nullopt).error);
    }
    ASSERT_FALSE(keep.pending.empty()) << "the pending anchor names each line";
    auto id = chain::read_id_file(p.journal().id_file());
    ASSERT_TRUE(id && *id);
    testing::write_file(anchors / (**id + ".json"), keep.pending);
    const std::string all = testing::read_file(p.journal().file());
    std::size_t end = before.size();
    for (std::size_t i = 0; i < kept; ++i) end = all.find('\n', end) + 1;
    testing::write_file(p.journal().file(), all.substr(0, end));
    EXPECT_EQ(testing::verify_text(p.journal()), "ok");
    // One more chained line, written by hand after them.
    Journal j = p.journal();
    auto scan = j.read_scan(false);
    ASSERT_TRUE(scan);
    auto line = scan->build_line(testing::journal_entry(9).to_items(), {});
    ASSERT_TRUE(line);
    testing::write_file(j.file(), all.substr(0, end) + line->second + "\n");
    EXPECT_NE(testing::verify_text(j), "ok");
  }
}

// The kept scan goes on over the engine's own appends without reading the
// file; an edit made between two of them is still found.
TEST(JournalBatch, AnEditBetweenTwoWritesIsFound) {
  Project p;
  Journal j = p.journal();
  ASSERT_TRUE(j.append(testing::numbered_run(1), std::nullopt));
  ASSERT_EQ(testing::verify_text(j), "ok");  // the scan is kept from here on
  // Shown more trials than the journal holds, so that the lines' own counts
  // show in what the scan counts.
  j.trial_floor = 7;
  const std::vector<NewRun> first{testing::numbered_run(2), testing::numbered_run(3)};
  ASSERT_FALSE(j.append_all(first, std::nullopt, true).error);
  j.trial_floor = 9;  // their trials reached the ledgers
  ASSERT_EQ(testing::verify_text(j), "ok");
  // What the kept scan went on to is what a scan of the file reads.
  auto kept = j.summary();
  auto fresh = j.read_scan(false);
  ASSERT_TRUE(kept && fresh);
  EXPECT_EQ(kept->total, fresh->runs.size());
  EXPECT_EQ(kept->trials_counted, fresh->trials_counted());
  EXPECT_EQ(kept->trials_counted, 9u);
  EXPECT_EQ(kept->integrity.ok, fresh->integrity().ok);
  // The same length, the first run's number changed.
  std::string text = testing::read_file(j.file());
  text.replace(text.find("\"n\":1"), 5, "\"n\":8");
  testing::write_file(j.file(), text);
  const std::vector<NewRun> second{testing::numbered_run(4)};
  ASSERT_FALSE(j.append_all(second, std::nullopt).error);
  j.trial_floor = 10;  // so that only the edit reads as a problem
  // The scan kept over both writes shows the edit.
  auto after = j.summary();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->integrity.ok);
  EXPECT_NE(testing::verify_text(j), "ok");
}

// Another process's edit of an earlier line (the size kept) that lands while
// the engine commits: while its pending anchor is written, or while its
// lines are synced. The engine's own write never stands for it.
TEST(JournalBatch, AnEditWhileTheEngineCommitsIsFound) {
  class EditOnce : public testing::OsWrapper {
   public:
    fs::path journal;
    bool at_anchor = false;  // else at the journal's sync
    bool done = false;
    sys::Status rename(const fs::path& from, const fs::path& to) override {
      if (at_anchor && to.extension() == ".json") edit();
      return target().rename(from, to);
    }
    sys::Status sync_file(int fd) override {
      if (!at_anchor && fs::read_symlink("/proc/self/fd/" + std::to_string(fd)) == journal) edit();
      return target().sync_file(fd);
    }

   private:
    void edit() {
      if (done) return;
      done = true;
      std::string text = testing::read_file(journal);
      text.replace(text.find("\"n\":1"), 5, "\"n\":8");
      testing::write_file(journal, text);
    }
  };
  for (bool at_anchor : {true, false}) {
    SCOPED_TRACE(at_anchor ? "while the pending anchor is written" : "while the lines are synced");
    Project p;
    const Journal j = p.journal();
    ASSERT_TRUE(j.append(testing::numbered_run(1), std::nullopt));
    ASSERT_EQ(testing::verify_text(j), "ok");  // the scan is kept from here on
    EditOnce edit;
    edit.journal = fs::canonical(j.file());
    edit.at_anchor = at_anchor;
    {
      sys::ScopedOs swap(edit);
      const std::vector<NewRun> runs{testing::numbered_run(2), testing::numbered_run(3)};
      ASSERT_FALSE(j.append_all(runs, std::nullopt).error);
    }
    ASSERT_TRUE(edit.done);
    EXPECT_NE(testing::verify_text(j), "ok");
  }
}

}  // namespace
}  // namespace qv
