// Whether a slice's visible data can be judged at all: it must have visible
// symbols, and two or more must share one grid of bar times. Also the read
// of that data from the vault, verified against the slice record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qv-data/frame/frame.h"
#include "qv-journal/vault/slice_parse.h"
#include "qv-journal/vault/slice_record.h"
#include "qv-journal/vault/vault.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::confirm {

// The slice's visible.csv (or first-sight data copy), checked and parsed,
// after its refs.bin (when the record has one) is checked too.
Result<vault::VisibleSlice> read_slice(const vault::Vault& vault, const vault::SliceRecord& slice);

}  // namespace qv::confirm

namespace qv::judge {

// The verdict on judgeable data; the data itself stays with its reader.
struct Judgeable {
  bool cut = false;  // the data was cut at the boundary (a harness slice)
  std::int64_t boundary_ns = 0;
  std::vector<std::string> symbols;
  std::size_t count = 0;
};

// data_changed without visible symbols or a panel; off_grid, with the
// assets sorted by symbol, when some miss bar times that others have.
Result<Judgeable> judgeable(std::int64_t boundary_ns, vault::Origin origin, const Dataset& visible);

}  // namespace qv::judge
