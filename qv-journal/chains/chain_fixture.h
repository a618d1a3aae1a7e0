// Shared pieces of the chain tests: ids, sample idea and shot lines, and a
// throwaway project, vault and anchors folder with both chains built in it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qv-journal/chains/chain_places.h"
#include "qv-journal/chains/idea_row.h"
#include "qv-journal/chains/shot_line.h"
#include "qv-journal/journal/journal_fixture.h"
#include "qv-sys/sha256.h"

namespace qv::shots {

inline void PrintTo(const ChainProblem& p, std::ostream* os) {
  *os << kind_name(p.kind) << "(" << (p.seq ? std::to_string(*p.seq) : "-") << ", " << p.detail << ")";
}

}  // namespace qv::shots

namespace qv::testing {

// A distinct 32-hex id per n, in ascending order of n for n < 4096.
inline std::string id32(int n) {
  static const char kHex[] = "0123456789abcdef";
  std::string id(29, 'a');
  id += kHex[(n >> 8) & 15];
  id += kHex[(n >> 4) & 15];
  id += kHex[n & 15];
  return id;
}

inline ideas::Idea sample_idea(int n) {
  ideas::Idea i;
  i.idea_id = id32(n);
  i.ts = 1700000000000000000ull + static_cast<unsigned>(n);
  i.by = "agent";
  i.title = "momentum " + std::to_string(n);
  i.reason = "trend";
  i.data_path = "data/prices.csv";
  i.slice_id = id32(1000 + n);
  i.family_ids = {id32(2000 + n)};
  i.discovery_end = "2024-01-31";
  i.tail_bars = 200;
  return i;
}

// A sound spent line of the harness, with seq and prev filled as line 1.
inline shots::ShotLine sample_spent(int idea = 1, int family = 1) {
  shots::ShotLine l;
  l.v = 1;
  l.seq = 1;
  l.prev = "sha256:" + std::string(64, '0');
  l.family_ids = {id32(2000 + family)};
  l.slice_id = id32(1000 + idea);
  l.origin = shots::Origin::harness;
  l.project_hash = std::string(64, 'c');
  l.idea_id = id32(idea);
  l.code_id = "s.py";
  l.run_id = id32(3000 + idea);
  l.costs = json::Object{{"commission_bps", 5}, {"source", "stated"}};
  l.shot = 1;
  l.level = {0.05, 0.25};
  l.last = false;
  l.status = shots::Status::spent;
  l.lease = {42, 0};
  l.reply_ns = 1000;
  l.padded = true;
  l.path = StepPath::warm;
  l.step = 1;
  l.ts = 900;
  return l;
}

// A throwaway home for both chains.
struct Places {
  TempDir tmp;
  std::filesystem::path project = tmp / "project";
  std::filesystem::path vault = tmp / "vault";
  std::filesystem::path anchors = tmp / "anchors";

  shots::ChainFile ideas() const {
    auto chain = shots::ideas_chain(project, anchors);
    EXPECT_TRUE(chain);
    return *chain;
  }
  shots::ChainFile shots() const {
    auto chain = shots::shots_chain(vault, anchors);
    EXPECT_TRUE(chain);
    return *chain;
  }
};

}  // namespace qv::testing
