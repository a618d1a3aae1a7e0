// LedgerStore::link_same_data: the family file and the links file of a
// dataset; and the same comparisons worked out ahead of the commit.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qv-journal/ledger/family_probe.h"
#include "qv-journal/ledger/ledger_store.h"
#include "qv-journal/ledger/row_order.h"
#include "qv-journal/ledger/same_data_ahead.h"
#include "qv-journal/store/chain_files.h"
#include "qv-sys/thread_set.h"

namespace qv {

namespace same_data {

struct Tests::Probes {
  data_identity::FamilyProbe family;
  row_order::RowProbe rows;
  // Whether a comparison has ended, so that what the probes keep for every
  // comparison is made.
  std::atomic<bool> warm{false};
};

Tests::Tests(std::unique_ptr<Probes> probes) : probes_(std::move(probes)) {}
Tests::Tests(Tests&&) noexcept = default;
Tests& Tests::operator=(Tests&&) noexcept = default;
Tests::~Tests() = default;

std::expected<Tests, JournalError> Tests::create(const value::Rows& rows) {
  // The two probes side by side.
  std::optional<std::expected<data_identity::FamilyProbe, JournalError>> family;
  std::optional<std::expected<row_order::RowProbe, JournalError>> by_rows;
  sys::parallel_for_in_set(2, 2, [&](std::size_t i) {
    if (i == 0)
      family = data_identity::FamilyProbe::create(rows);
    else
      by_rows = row_order::RowProbe::create(rows);
  });
  if (!*family) return std::unexpected(family->error());
  if (!*by_rows) return std::unexpected(by_rows->error());
  auto probes = std::make_unique<Probes>(std::move(**family), std::move(**by_rows));
  return Tests(std::move(probes));
}

bool Tests::same(std::span<const Entry> entries) const {
  auto by_family = [&] {
    const data_identity::FamilyProbe& probe = probes_->family;
    if (!probe.span()) return false;
    const auto [first, last] = span_of(entries);
    if (last < probe.span()->first || first > probe.span()->second) return false;
    std::vector<data_identity::Member> members;
    members.reserve(entries.size());
    for (const auto& e : entries) members.push_back({e.times, e.values});
    return probe.join(members).has_value();
  };
  if (probes_->warm.load()) return by_family() || probes_->rows.links(entries);
  // The first comparisons make what each probe keeps for the later ones
  // (the screen's ranks, the sign-run indexes): both tests side by side,
  // the same answer, the row-order test's work lost only when the family
  // test links.
  bool linked[2] = {false, false};
  sys::parallel_for_in_set(2, 2,
                           [&](std::size_t i) { linked[i] = i == 0 ? by_family() : probes_->rows.links(entries); });
  probes_->warm = true;
  return linked[0] || linked[1];
}

}  // namespace same_data

namespace {

namespace fs = std::filesystem;

// Family files a reader keeps read ahead of the comparisons (a family file
// holds up to 24 MiB).
constexpr std::size_t kReadAhead = 2;
// Comparisons run this many at a time: each one's phases of few threads
// leave cores the other uses.
constexpr std::size_t kSideBySide = 2;

// The threads of one call's parallel steps, kept for the whole call: the
// steps are many (some fifteen per earlier dataset) and short. As many as
// the comparisons side by side would start on their own.
struct LinkThreads {
  sys::ThreadSet set{kSideBySide * (sys::compute_workers() - 1)};
  sys::ThreadSet::Use use{&set};
};

// The family file of a key as it was read, with its mark taken before.
struct Read {
  std::optional<ledger::FileMark> mark;
  std::expected<std::optional<std::vector<same_data::Entry>>, JournalError> entries;
};

// Calls fn(i, read) for every keys[i], kSideBySide calls at a time, each
// key handed out in order after those before it; a reader of its own reads
// the files beside the calls, a few ahead, and beside `first`, which runs
// before any call. fn or first returns false to end it: no key is handed
// out after that, those handed out before finish.
template <class First, class Fn>
void each_family(const fs::path& folder, std::span<const std::string> keys, First&& first, Fn&& fn) {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::pair<std::size_t, Read>> ready;
  std::size_t handed = 0;
  bool ended = false;
  std::jthread reader([&] {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      {
        std::unique_lock hold(lock);
        changed.wait(hold, [&] { return ended || ready.size() < kReadAhead; });
        if (ended) return;
      }
      Read read{ledger::mark_of(folder / (keys[i] + ".fam")), std::optional<std::vector<same_data::Entry>>()};
      read.entries = same_data::load_fam(folder, keys[i]);
      std::lock_guard hold(lock);
      ready.emplace_back(i, std::move(read));
      changed.notify_all();
    }
  });
  auto calls = [&] {
    for (;;) {
      std::unique_lock hold(lock);
      changed.wait(hold, [&] { return ended || handed == keys.size() || !ready.empty(); });
      if (ended || handed == keys.size()) return;
      auto [i, read] = std::move(ready.front());
      ready.pop_front();
      ++handed;
      changed.notify_all();
      hold.unlock();
      if (!fn(i, read)) {
        hold.lock();
        ended = true;
        changed.notify_all();
        return;
      }
    }
  };
  if (first()) {
    std::vector<std::jthread> others;
    for (std::size_t c = 1; c < kSideBySide; ++c)
      others.emplace_back([&, set = sys::ThreadSet::current()] {
        const sys::ThreadSet::Use use(set);
        calls();
      });
    calls();
  }
  std::lock_guard hold(lock);
  ended = true;
  changed.notify_all();
}

// The other datasets of the folder, the dataset's own key left out; an
// error when the folder cannot be listed.
std::expected<std::vector<std::string>, JournalError> others(const fs::path& folder, const std::string& key) {
  auto keys = same_data::list_keys(folder, ".fam");
  if (keys) std::erase(*keys, key);
  return keys;
}

}  // namespace

namespace same_data {

std::optional<Ahead> work_ahead(const fs::path& folder, std::string_view sha256, const value::Rows& rows,
                                const std::atomic<bool>& stop) {
  auto key = data_identity::norm_sha(sha256);
  if (!key) return std::nullopt;
  auto linked_before = chain::refuse_symlink(folder / (*key + ".links"));
  if (!linked_before || *linked_before) return std::nullopt;
  Ahead ahead{*key, {}, nullptr, std::nullopt};
  // Its write and sync, the most of what the commit has to do, done here.
  // Made and staged in pieces: a large dataset's entries and file bytes,
  // each up to 16 MiB, are never held whole.
  auto own_family = [&] {
    if (read_fam(folder, *key)) return;
    if (auto staged = chain::StagedWrite::stage_pieces(
            folder / (*key + ".fam"), [&](const auto& put) { return family_pieces(rows, put); }, chain::kPrivateFile)) {
      ahead.staged_family = std::make_shared<chain::StagedWrite>(std::move(*staged));
      return;
    }
    if (auto entries = family_entries(rows)) ahead.family = encode(*entries);
  };
  // A folder not there yet holds no other dataset.
  auto keys = others(folder, *key);
  if (!keys || keys->empty()) {
    own_family();
    return ahead;
  }
  const LinkThreads threads;
  bool refused = false;
  std::mutex verdicts;
  std::optional<Tests> tests;
  auto prepare = [&] {
    auto made = Tests::create(rows);
    if (made) tests = std::move(*made);
    refused = !made;
    return !refused;
  };
  each_family(folder, *keys, prepare, [&](std::size_t i, Read& read) {
    if (stop.load(std::memory_order_relaxed)) return false;
    if (read.mark && read.entries) {
      const bool linked = *read.entries && tests->same(**read.entries);
      std::lock_guard hold(verdicts);
      ahead.verdicts.push_back({(*keys)[i], *read.mark, linked});
    }
    return true;
  });
  if (refused || stop.load(std::memory_order_relaxed)) return std::nullopt;
  // The own family file after the comparisons, not beside them: the probes
  // and the file's entries together were a large run's peak.
  tests.reset();
  own_family();
  return ahead;
}

}  // namespace same_data

std::expected<void, JournalError> LedgerStore::link_same_data(std::string_view sha256, const value::Rows& rows,
                                                              const same_data::Ahead* ahead) const {
  auto key = data_identity::norm_sha(sha256);
  if (!key) return std::unexpected(key.error());
  if (auto made = make_dir(folder_); !made) return made;
  if (ahead && ahead->key != *key) ahead = nullptr;
  // A staged family file that cannot go in place is written again below.
  if (!same_data::read_fam(folder_, *key) && !(ahead && ahead->staged_family && ahead->staged_family->commit())) {
    std::string bytes;
    if (ahead && ahead->family) {
      bytes = *ahead->family;
    } else {
      auto entries = same_data::family_entries(rows);
      if (!entries) return std::unexpected(entries.error());
      bytes = same_data::encode(*entries);
    }
    if (auto w = chain::atomic_write(folder_ / (*key + ".fam"), bytes, chain::kPrivateFile); !w) return w;
  }
  const auto links_path = folder_ / (*key + ".links");
  auto linked_before = chain::refuse_symlink(links_path);
  if (!linked_before) return std::unexpected(linked_before.error());
  if (*linked_before) return {};

  if (auto ok = rows.check(); !ok) return std::unexpected(ok.error());
  // A folder that cannot be listed, or a family file that fails on I/O,
  // ends the call without a links file: one passing failure must not
  // record "never linked" for good.
  auto keys = others(folder_, *key);
  if (!keys) return std::unexpected(keys.error());

  // A verdict made ahead on a family file that is still the same holds;
  // the rest are compared now.
  std::vector<char> linked(keys->size(), 0);
  std::vector<std::string> left;
  std::vector<std::size_t> left_at;
  for (std::size_t i = 0; i < keys->size(); ++i) {
    const same_data::Verdict* made = nullptr;
    if (ahead)
      for (const auto& v : ahead->verdicts)
        if (v.key == (*keys)[i]) made = &v;
    if (made && ledger::mark_of(folder_ / ((*keys)[i] + ".fam")) == std::optional(made->mark)) {
      linked[i] = made->linked;
    } else {
      left.push_back((*keys)[i]);
      left_at.push_back(i);
    }
  }
  if (!left.empty()) {
    const LinkThreads threads;
    std::optional<same_data::Tests> tests;
    std::optional<JournalError> refused;
    auto prepare = [&] {
      auto made = same_data::Tests::create(rows);
      if (!made) {
        refused = made.error();
        return false;
      }
      tests = std::move(*made);
      return true;
    };
    // The first family file in order that fails is the one reported, as
    // when the files are compared one by one.
    std::mutex failing;
    std::optional<std::pair<std::size_t, JournalError>> failed;
    each_family(folder_, left, prepare, [&](std::size_t i, Read& read) {
      if (!read.entries) {
        std::lock_guard hold(failing);
        if (!failed || i < failed->first) failed.emplace(i, read.entries.error());
        return false;
      }
      linked[left_at[i]] = *read.entries && tests->same(**read.entries);
      return true;
    });
    if (refused) return std::unexpected(*refused);
    if (failed) return std::unexpected(failed->second);
  }
  std::string links;
  for (std::size_t i = 0; i < keys->size(); ++i)
    if (linked[i]) links += (*keys)[i] + "\n";
  return chain::atomic_write(links_path, links, chain::kPrivateFile);
}

}  // namespace qv
