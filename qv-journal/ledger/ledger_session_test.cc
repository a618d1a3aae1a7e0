// A session's later recordings take what they can from memory: they must
// write exactly what the full way writes, and notice another writer.
#include "qv-journal/ledger/ledger_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "qv-journal/ledger/family_file.h"
#include "qv-journal/ledger/ledger_fixture.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::Data;
using testing::random_walk;
using testing::trial;

using testing::RepeatableOs;

// Maps file name to contents, so comparing two of these maps compares two folders in both names
// and bytes.
std::map<std::string, std::string> files_of(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    out[e.path().filename().string()] = testing::read_bytes(e.path());
  return out;
}

// A ledger made on the first 300 rows, so that recordings of all 400 rows
// extend its window once.
struct Twins {
  // Member order matters: the stores' paths are built from tmp, and head is cut from data, so both
  // must be initialised first.
  testing::TempDir tmp;
  Data data = random_walk(400, 11);
  // The hash made from "head" names the files the tests later look for, such as its .win file.
  Data head = data.rows(0, 300, testing::sha_of("head"));
  LedgerStore full{tmp / "full"};
  LedgerStore reuse{tmp / "reuse"};

  Twins() {
    for (const LedgerStore* s : {&full, &reuse}) {
      // A new one for each store, so that both ledgers are made from the same starting state and
      // can be compared byte for byte.
      RepeatableOs os;
      sys::ScopedOs swap(os);
      EXPECT_TRUE(s->record_tagged(head.view(), trial(1), {}, {}));
    }
  }
};

// Each recording of the session against the same recording the full way,
// with `between` done to both folders before the last one.
void expect_twins(const std::string& label, const std::function<void(const LedgerStore&, const Data&)>& between,
                  bool last_full) {
  SCOPED_TRACE(label);
  Twins t;
  std::vector<ledger::Recorded> full, reuse;
  {
    // The full way runs through all its recordings first, the change included, and the session
    // then starts over with a fresh RepeatableOs and the same sequence of calls.
    RepeatableOs os;
    sys::ScopedOs swap(os);
    for (int n = 2; n <= 4; ++n) full.push_back(*t.full.record_tagged(t.data.view(), trial(n), {}, {}));
    between(t.full, t.data);
    full.push_back(*t.full.record_tagged(t.data.view(), trial(5), {}, {}));
  }
  {
    RepeatableOs os;
    sys::ScopedOs swap(os);
    // Built after the ledger exists and given no look, so it holds nothing about the folder yet.
    LedgerSession session(t.reuse, t.data.view());
    for (int n = 2; n <= 4; ++n) {
      auto rec = session.record(trial(n), {}, {});
      ASSERT_TRUE(rec) << rec.error().display();
      reuse.push_back(*rec);
      // Trial 2 has to find the ledger. It then leaves the marks and the scanned file behind, from
      // which trials 3 and 4 are recorded without a search.
      EXPECT_EQ(session.last_went_full(), n == 2) << "trial " << n;
    }
    // This goes through the store and not the session, which can learn of it only by comparing the
    // folder's marks at the next recording.
    between(t.reuse, t.data);
    auto rec = session.record(trial(5), {}, {});
    ASSERT_TRUE(rec) << rec.error().display();
    reuse.push_back(*rec);
    EXPECT_EQ(session.last_went_full(), last_full) << "after the change";
  }
  ASSERT_EQ(full.size(), reuse.size());
  for (std::size_t i = 0; i < full.size(); ++i) {
    EXPECT_EQ(full[i].raw, reuse[i].raw) << i;
    EXPECT_EQ(full[i].hash, reuse[i].hash) << i;
    EXPECT_EQ(full[i].trial_no, reuse[i].trial_no) << i;
    EXPECT_EQ(full[i].trials, reuse[i].trials) << i;
    EXPECT_EQ(full[i].fresh, reuse[i].fresh) << i;
  }
  const auto a = files_of(t.full.folder()), b = files_of(t.reuse.folder());
  // Equal counts plus each name of one found in the other mean that neither folder has an extra
  // file.
  ASSERT_EQ(a.size(), b.size());
  for (const auto& [name, bytes] : a) {
    ASSERT_TRUE(b.contains(name)) << name;
    // Compared inside EXPECT_TRUE so that a failure prints the file name rather than both files'
    // whole contents.
    EXPECT_TRUE(bytes == b.at(name)) << name << " differs";
  }
  // Guards the setup: without an extended window the comparison above could pass while never
  // covering that path.
  EXPECT_TRUE(a.contains(t.head.sha + ".win")) << "the window was extended";
}

// Starts from an empty folder, so trial 1 takes the branch of record_all that creates the ledger,
// scans it back and remembers it as found by identity.
TEST(LedgerSession, TheLedgerItMadeIsTakenAsItStandsByTheNextRecording) {
  testing::TempDir tmp;
  const Data data = random_walk(300, 5);
  LedgerStore full{tmp / "full"}, reuse{tmp / "reuse"};
  std::vector<ledger::Recorded> by_full, by_session;
  {
    RepeatableOs os;
    sys::ScopedOs swap(os);
    for (int n = 1; n <= 3; ++n) by_full.push_back(*full.record_tagged(data.view(), trial(n), {}, {}));
  }
  {
    RepeatableOs os;
    sys::ScopedOs swap(os);
    LedgerSession session(reuse, data.view());
    for (int n = 1; n <= 3; ++n) {
      auto rec = session.record(trial(n), {}, {});
      ASSERT_TRUE(rec) << rec.error().display();
      by_session.push_back(*rec);
      EXPECT_EQ(session.last_went_full(), n == 1) << "trial " << n;
      // next_ledger answers only while the remembered marks still match the folder, so this also
      // shows that each recording, the creating one included, remembered its own result.
      EXPECT_EQ(session.next_ledger(), std::optional<std::string>(rec->ledger)) << "trial " << n;
    }
  }
  ASSERT_EQ(by_full.size(), by_session.size());
  for (std::size_t i = 0; i < by_full.size(); ++i) {
    EXPECT_EQ(by_full[i].raw, by_session[i].raw) << i;
    EXPECT_EQ(by_full[i].trial_no, by_session[i].trial_no) << i;
  }
  EXPECT_EQ(files_of(full.folder()), files_of(reuse.folder()));
}

TEST(LedgerSession, WritesWhatTheFullWayWritesAndNoticesAnotherWriter) {
  // Both stores' ledgers were made from head, so the same name finds the file in either folder.
  auto jsonl = [](const LedgerStore& s) { return LedgerStore::jsonl(s.folder(), testing::sha_of("head")); };
  struct Case {
    std::string label;
    std::function<void(const LedgerStore&, const Data&)> between;
    bool last_full;
  };
  // What decides last_full is whether the files' marks changed, not whether someone called the
  // store. Trial 3 is already in the ledger when it is recorded again, so the session is expected
  // to carry on from memory, whereas trial 99 adds a line and sends it back to the search.
  const std::vector<Case> cases{
      {"nothing in between", [](const LedgerStore&, const Data&) {}, false},
      {"the same key again", [](const LedgerStore& s, const Data& d) { (void)s.record_tagged(d.view(), trial(3), {}, {}); },
       false},
      {"another process's trial",
       [](const LedgerStore& s, const Data& d) { ASSERT_TRUE(s.record_tagged(d.view(), trial(99), {}, {})); }, true},
      {"a torn line left by a crash",
       [&](const LedgerStore& s, const Data&) {
         // The added text has no closing newline and is not a whole line, which is the shape that
         // scan reports as a torn tail.
         testing::write_bytes(jsonl(s), testing::read_bytes(jsonl(s)) + "{\"v\":2,\"led");
       },
       true},
      {"the window replaced by a damaged one",
       [](const LedgerStore& s, const Data&) {
         const fs::path win = s.folder() / (testing::sha_of("head") + ".win");
         // Written beside the window and renamed over it, so a different file takes the name in
         // one step. The ledger's own lines stay untouched, yet the session must still notice.
         testing::write_bytes(win.string() + ".new", std::string(4096, 'x'));
         fs::rename(win.string() + ".new", win);
       },
       true},
  };
  // Each case builds its own Twins, so no change carries over into the next one.
  for (const Case& c : cases) expect_twins(c.label, c.between, c.last_full);
}

TEST(LedgerSession, ALedgerFoundOnlyByItsWindowIsLookedForAgain) {
  testing::TempDir tmp;
  LedgerStore store(tmp / "ledger");
  const Data full = random_walk(1000, 6);
  const Data first = full.rows(0, 400, testing::sha_of("first 400"));
  // The grown file extends the window over all 1000 rows, so rows 600 to
  // 1000, which share no row with the stored 400, line up with it alone.
  ASSERT_TRUE(store.record_tagged(first.view(), trial(1), {}, {}));
  // Must come before the late rows are recorded, as it is what carries the window past row 400.
  ASSERT_TRUE(store.record_tagged(full.view(), trial(2), {}, {}));
  const Data late = full.rows(600, 1000, testing::sha_of("late"));
  LedgerSession session(store, late.view());
  for (int n = 3; n <= 4; ++n) {
    auto rec = session.record(trial(n), {}, {});
    ASSERT_TRUE(rec) << rec.error().display();
    EXPECT_EQ(rec->ledger, first.sha);
    // Trials 1 and 2 went in through the store, so the count equals n when the session's trials
    // join the same ledger.
    EXPECT_EQ(rec->trials, static_cast<std::uint64_t>(n));
    // A remembered ledger is taken without a search only if it was found by identity. This one was
    // found by its window, so trial 4 searches again although nothing else wrote in between.
    EXPECT_TRUE(session.last_went_full()) << "trial " << n;
  }
}

TEST(LedgerSession, ALookTakenBeforeTheFirstRecordingHoldsWhileTheFolderIsAsMarked) {
  // A ledger on 300 rows of a walk; the look is for all 400 rows, or for
  // unrelated data, taken before the recording; in between, another
  // writer may leave the folder as it was or not.
  struct Case {
    std::string label;
    bool related;
    std::function<void(const LedgerStore&, const Data&)> between;
    bool full;  // whether the recording had to look again
  };
  // Another seed gives a walk unrelated to the ledger in Twins, so a look for it finds nothing.
  const Data other = random_walk(400, 12);
  const std::vector<Case> cases{
      {"the ledger found, nothing in between", true, [](const LedgerStore&, const Data&) {}, false},
      {"no ledger found, nothing in between", false, [](const LedgerStore&, const Data&) {}, false},
      {"another writer's trial in the ledger", true,
       [](const LedgerStore& s, const Data& d) { ASSERT_TRUE(s.record_tagged(d.view(), trial(7), {}, {})); }, true},
      {"the same data's ledger made in between", false,
       [](const LedgerStore& s, const Data& d) { ASSERT_TRUE(s.record_tagged(d.view(), trial(7), {}, {})); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Twins t;
    const Data& d = c.related ? t.data : other;
    // Both start as errors, so a recording that never ran fails the check below instead of passing
    // as an empty value.
    std::expected<ledger::Recorded, JournalError> full = std::unexpected(JournalError::invalid("not run")), reuse = full;
    {
      RepeatableOs os;
      sys::ScopedOs swap(os);
      c.between(t.full, d);
      full = t.full.record_tagged(d.view(), trial(2), {}, {});
    }
    {
      RepeatableOs os;
      sys::ScopedOs swap(os);
      // Taken before the change, so its marks describe the folder as it was. A change made
      // afterwards leaves them out of date, and the recording has to drop the look.
      auto looked = LedgerSession::look(t.reuse.folder(), d.view());
      ASSERT_TRUE(looked);
      // Finding no ledger is a valid answer too: while the marks hold, the recording goes straight
      // to creating one and does not count as full.
      EXPECT_EQ(looked->found.has_value(), c.related);
      c.between(t.reuse, d);
      LedgerSession session(t.reuse, d.view());
      // Must be handed over before record, which uses up the look whether or not its marks still
      // match.
      session.take_look(std::move(*looked));
      reuse = session.record(trial(2), {}, {});
      // In the last case the look says there is no ledger, but one was made since. Trusting it
      // would lead to creating a ledger that already exists, so the session must search again.
      EXPECT_EQ(session.last_went_full(), c.full);
    }
    ASSERT_TRUE(full && reuse);
    EXPECT_EQ(full->raw, reuse->raw);
    EXPECT_EQ(full->ledger, reuse->ledger);
    EXPECT_EQ(files_of(t.full.folder()), files_of(t.reuse.folder()));
  }
}

// Turns the fixture's data into the form link_same_data takes; names and columns are paired by
// index.
value::Rows rows_of(const Data& d) {
  value::Rows r{d.times, {}, std::nullopt};
  for (std::size_t i = 0; i < d.names.size(); ++i) r.columns.push_back({d.names[i], d.columns[i]});
  return r;
}

TEST(LedgerSession, LinksTheSameDataAsTheStoreDoesWhateverChangedItsFiles) {
  const Data d = random_walk(300, 3);
  // The same 300 rows under another hash, which gives d something to be linked to.
  const Data copy = d.rows(0, 300, testing::sha_of("copy"));
  auto fam = [&](const LedgerStore& s) { return s.folder() / (d.sha + ".fam"); };
  auto links = [&](const LedgerStore& s) { return s.folder() / (d.sha + ".links"); };
  struct Case {
    std::string label;
    std::function<void(const LedgerStore&)> between;
  };
  // Apart from the first, each case touches one of the two files whose marks links_current
  // compares, so the session's second call should do the work again instead of returning early.
  const std::vector<Case> cases{
      {"nothing in between", [](const LedgerStore&) {}},
      {"the links file removed", [&](const LedgerStore& s) { fs::remove(links(s)); }},
      {"the family file removed", [&](const LedgerStore& s) { fs::remove(fam(s)); }},
      {"the family file replaced by a damaged one",
       [&](const LedgerStore& s) {
         testing::write_bytes(fam(s).string() + ".new", "not a family file");
         fs::rename(fam(s).string() + ".new", fam(s));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing::TempDir tmp;
    const LedgerStore store(tmp / "store"), kept(tmp / "session");
    LedgerSession session(kept, d.view());
    // The copy goes into both folders first, through the stores, so that linking d afterwards has
    // a match to find.
    for (const LedgerStore* s : {&store, &kept}) ASSERT_TRUE(s->link_same_data(copy.sha, rows_of(copy)));
    ASSERT_TRUE(store.link_same_data(d.sha, rows_of(d)));
    // The session's first call does the full work and keeps the marks of d's family and links
    // files for the second.
    ASSERT_TRUE(session.link_same_data(d.sha, rows_of(d)));
    // Shows that a link was really made, so the later comparison is not between two folders
    // without any.
    ASSERT_EQ(testing::read_bytes(links(kept)), copy.sha + "\n");
    for (const LedgerStore* s : {&store, &kept}) c.between(*s);
    ASSERT_TRUE(store.link_same_data(d.sha, rows_of(d)));
    // With nothing in between, this returns without reading the files again; after a change it
    // must restore them just as the store's own call does.
    ASSERT_TRUE(session.link_same_data(d.sha, rows_of(d)));
    const auto a = files_of(store.folder()), b = files_of(kept.folder());
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [name, bytes] : a) {
      ASSERT_TRUE(b.contains(name)) << name;
      EXPECT_TRUE(bytes == b.at(name)) << name << " differs";
    }
    // Equal folders could still be equally damaged, so the family file is also read back through
    // its own reader.
    EXPECT_TRUE(same_data::read_fam(kept.folder(), d.sha)) << "the family file is whole again";
  }
}

}  // namespace
}  // namespace qv
