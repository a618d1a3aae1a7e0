// Times one trial recorded on a data file beside reading the file once:
// the load (read, parse, frame), the first trial (the data identity over the
// leading rows and a new ledger with its reference file), and a later trial
// (finding the ledger by its identity and appending one line), and a later
// trial of the same request, which a ledger session takes from what it
// found. Prints the best of `repeat` in milliseconds: load, first trial,
// later trial, later trial of the same request.
//   ledger-record <file.csv|file.parquet> <scratch folder> [repeat]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "qv-data/loaders/load.h"
#include "qv-journal/ledger/ledger_session.h"
#include "qv-journal/ledger/ledger_store.h"
#include "qv-journal/store/chain_hash.h"
#include "qv-sys/sha256.h"

namespace {

using namespace qv;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

ledger::TrialInput trial(int n) {
  return {.trial_key = chain::sha("bench-" + std::to_string(n)), .code_id = "bench", .by = "lab",
          .module_sha256 = std::nullopt, .session = std::nullopt, .mode = std::nullopt, .sandboxed = false};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ledger-record FILE SCRATCH [repeat]\n");
    return 2;
  }
  const std::string path = argv[1];
  const std::filesystem::path scratch = argv[2];
  const int repeat = argc > 3 ? std::atoi(argv[3]) : 3;
  double load_ms = 1e300, first_ms = 1e300, later_ms = 1e300, same_ms = 1e300;
  for (int r = 0; r < repeat; ++r) {
    auto t = Clock::now();
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    auto data = loaders::load_ohlcv_bytes(bytes, path, {}, loaders::kRowCap, loaders::kColumnCap);
    if (!data) {
      std::fprintf(stderr, "%s\n", data.error().message.c_str());
      return 1;
    }
    const std::string sha = sys::sha256_hex(bytes);
    load_ms = std::min(load_ms, ms_since(t));

    const frame::Frame& f = data->frames.at(0).second;
    data_identity::DatasetView view{sha, f.index.values, {}};
    for (const auto& [name, values] : f.columns) view.columns.push_back({name, values});
    const std::filesystem::path folder = scratch / ("ledger-" + std::to_string(r));
    std::filesystem::remove_all(folder);
    const LedgerStore store(folder);

    t = Clock::now();
    auto first = store.record_tagged(view, trial(1), {}, {});
    first_ms = std::min(first_ms, ms_since(t));
    t = Clock::now();
    LedgerSession session(store, view);
    auto later = session.record(trial(2), {}, {});
    later_ms = std::min(later_ms, ms_since(t));
    t = Clock::now();
    auto same = session.record(trial(3), {}, {});
    same_ms = std::min(same_ms, ms_since(t));
    if (!first || !later || later->trials != 2 || !same || same->trials != 3 || session.last_went_full()) {
      std::fprintf(stderr, "recording failed\n");
      return 1;
    }
    std::filesystem::remove_all(folder);
  }
  std::printf("%.3f %.3f %.3f %.3f\n", load_ms, first_ms, later_ms, same_ms);
  return 0;
}
