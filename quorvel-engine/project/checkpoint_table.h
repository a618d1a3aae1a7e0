// The engine's open checkpoint transactions ("reverts"), in memory only.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv::checkpoint {

inline constexpr size_t kMaxTransactions = 4;
inline constexpr size_t kMaxFilesPerTransaction = 10'000;

struct StagedFile {
  std::string path;                 // name steps joined with "/"
  std::optional<std::string> temp;  // none for a staged delete
};

struct Txn {
  std::string root;
  std::vector<StagedFile> files;
  std::vector<std::string> made;  // folders the staged writes made, in order
};

// The table under the "checkpoint lock"; held only around table changes.
struct Transactions {
  std::mutex lock;
  std::map<std::string, Txn> table;
};

// 1 to 64 ASCII letters, digits, "-" or "_".
bool valid_txn_id(std::string_view txn);

// Whether one more file fits: none, or the refusal's message. Call with the
// lock held.
std::optional<std::string> room_in(const std::map<std::string, Txn>& table, const std::string& txn,
                                   std::string_view root, std::string_view path);

// Removes the transaction from the table and hands it over.
std::optional<Txn> take(Transactions& txns, const std::string& txn);

// The temporaries that open transactions still need, which the temporary
// sweep must leave in place.
std::set<std::string> temps_in_use(Transactions& txns);

}  // namespace qv::checkpoint
