// Trial floors over ledgers recorded by the store, link files and hand-made breaks.
#include "qv-journal/ledger/trial_floors.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "qv-journal/journal/journal.h"
#include "qv-journal/ledger/ledger_store.h"
#include "qv-journal/ledger/test_support.h"

namespace qv::forward {
namespace {

namespace fs = std::filesystem;
using testing::Data;
using testing::random_walk;
using testing::trial;

struct Folder {
  testing::TempDir tmp;
  LedgerStore store{tmp / "ledger"};
  Data a = random_walk(400, 1), b = random_walk(400, 2), c = random_walk(400, 3);

  void record(const Data& d, std::initializer_list<int> keys) {
    for (int k : keys) ASSERT_TRUE(store.record_tagged(d.view(), trial(k), {}, {}));
  }
  fs::path ledger_of(const Data& d) const {
    auto id = LedgerStore::find(store.folder(), d.view());
    EXPECT_TRUE(id && *id);
    return LedgerStore::jsonl(store.folder(), **id);
  }
  void links(const Data& from, std::string_view text) const {
    testing::write_bytes(store.folder() / (from.sha + ".links"), text);
  }
  std::uint64_t floor(std::vector<std::string> fps) const { return ledger_floor(store.folder(), fps); }

  // Rewrites a ledger's lines with `edit`, chaining them afresh after it.
  void rewrite(const fs::path& path, const std::function<void(std::size_t, LedgerLine&)>& edit,
               bool rechain = true) const {
    const std::string text = testing::read_bytes(path);
    std::string out, prev;
    std::size_t n = 0;
    for (std::size_t at = 0; at < text.size(); ++n) {
      const std::size_t nl = text.find('\n', at);
      auto line = LedgerLine::parse(text.substr(at, nl - at));
      ASSERT_TRUE(line);
      if (n == 0) prev = line->prev;
      if (rechain) line->prev = prev;
      edit(n, *line);
      const std::string raw = *line->to_raw();
      prev = chain::sha(raw);
      out += raw + "\n";
      at = nl + 1;
    }
    testing::write_bytes(path, out);
  }
};

TEST(TrialFloors, DistinctKeysAcrossLinkedDatasets) {
  Folder f;
  f.record(f.a, {1, 2});
  f.record(f.b, {2, 3});
  EXPECT_EQ(f.floor({f.a.sha}), 2u);
  EXPECT_EQ(f.floor({"sha256:" + f.b.sha}), 2u);
  EXPECT_EQ(f.floor({f.a.sha, f.b.sha}), 3u);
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
  // The first ledger's second trial was recorded on c, which ties a to c.
  const fs::path la = f.ledger_of(f.a);
  f.rewrite(la, [&](std::size_t n, LedgerLine& line) {
    if (n == 2) line.dataset_sha256 = f.c.sha;
  });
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

TEST(TrialFloors, AccountTrialsSaturatesAndSkipsWhatIsNotAFile) {
  Folder f;
  f.record(f.a, {1});
  f.record(f.b, {2});
  for (const Data* d : {&f.a, &f.b})
    f.rewrite(f.ledger_of(*d), [](std::size_t n, LedgerLine& line) {
      if (n == 1) line.trials = std::numeric_limits<std::uint64_t>::max() - 1;
    });
  EXPECT_EQ(account_trials(f.store.folder()), std::numeric_limits<std::uint64_t>::max());

  testing::TempDir other;
  const std::string id(64, 'e');
  fs::create_directory(other / (id + ".jsonl"));
  ::mkfifo((other / (std::string(64, 'f') + ".jsonl")).c_str(), 0600);
  fs::create_symlink(f.ledger_of(f.a), other / (std::string(64, '0') + ".jsonl"));
  EXPECT_EQ(ledger_paths(other.path()).size(), 3u);
  EXPECT_EQ(account_trials(other.path()), 0u);
  EXPECT_EQ(account_trials(other / "missing"), 0u);
  EXPECT_EQ(ledger_floor(other / "missing", {f.a.sha}), 0u);
}

TEST(TrialFloors, NamedDataAndSets) {
  const std::string x(64, 'a'), y(64, 'b');
  EXPECT_EQ(named_data("{\"dataset_sha256\":\"sha256:" + y + "\"}{\"dataset_sha256\":\"" + x + "\"}" +
                       "{\"dataset_sha256\":\"" + y + "\"}{\"dataset_sha256\":\"short\"}"),
            (std::vector<std::string>{x, y}));
  // The 64th byte must end a character.
  EXPECT_TRUE(named_data("\"dataset_sha256\":\"" + std::string(63, 'a') + "\xC3\xA9").empty());
  Sets s;
  EXPECT_EQ(s.node("p"), 0u);
  EXPECT_EQ(s.node("q"), 1u);
  EXPECT_EQ(s.node("p"), 0u);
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
  EXPECT_EQ(journal_floor(project, f.store.folder(), {f.b.sha}, std::chrono::seconds(1)), 1u);
  Journal journal(project);
  NewRun run;
  run.ts = 1700000000.0;
  run.code = "code";
  run.file = "s.py";
  run.structure_hash = "sha256:s";
  run.periods_per_year = 252;
  run.returns.values = {0.01, 0.02};
  run.returns.index = RangeIndex{0, 1};
  run.data_fingerprint = "sha256:" + f.a.sha;
  ASSERT_TRUE(journal.append(run, std::nullopt));
  EXPECT_EQ(journal_floor(project, f.store.folder(), {f.b.sha}, std::chrono::seconds(1)), 3u);
  // A journal held by another writer past the wait: busy, nothing counted.
  auto held = journal.lock(true);
  ASSERT_TRUE(held && *held);
  // flock conflicts between two opens of one folder, in one process too.
  auto busy = journal_floor(project, f.store.folder(), {}, std::chrono::milliseconds(50));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().variant(), JournalError::Variant::Busy);
}

}  // namespace
}  // namespace qv::forward
