// The confirm spend log: one hash-chained line per idea in
// `<base>/confirms/confirms.jsonl`, recording the trial count and the idea's
// tries that a confirm shot was spent on. Writers serialise on an exclusive
// lock of the `confirms` folder itself; a second append for an idea writes
// nothing and answers the first line's seq.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-journal/store/journal_error.h"

namespace qv {

inline constexpr std::size_t kConfirmLineCap = 1024;
inline constexpr std::size_t kConfirmLogCap = 8'388'608;

struct ConfirmLine {
  std::uint64_t v = 1;
  std::uint64_t seq = 0;
  std::string kind = "confirm_spend";
  std::string prev;
  std::string idea_id;
  std::uint64_t trials_counted = 0;
  std::uint64_t idea_tries = 0;
  std::uint64_t rec_unix = 0;

  // The canonical text, or the first rule the text breaks.
  static std::expected<ConfirmLine, std::string> parse(std::string_view text);
  std::expected<std::string, std::string> to_raw() const;
};

struct ConfirmEntry {
  std::string text;
  ConfirmLine line;
  std::string hash;
};

struct ConfirmScan {
  std::vector<ConfirmEntry> entries;
  std::uint64_t next_seq = 1;
  std::string head;
  std::optional<std::size_t> torn_tail;
  bool ends_with_newline = true;

  static ConfirmScan of(std::string_view bytes);
};

namespace confirms {

std::string genesis();
std::expected<ConfirmEntry, std::string> entry_of(std::string_view bytes);
std::expected<void, JournalError> sync_dir(const std::filesystem::path& folder);

}  // namespace confirms

struct Spent {
  std::uint64_t seq = 0;
  bool written = false;
};

class ConfirmLog {
 public:
  ConfirmLog(std::filesystem::path folder, std::chrono::nanoseconds wait) : folder_(std::move(folder)), wait_(wait) {}

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path file() const { return folder_ / "confirms.jsonl"; }

  // Adds the idea's line, durable before it returns. A line that could not
  // be read back (a bad idea id, zero tries, a count past 2^53 - 1) is
  // refused as invalid before anything is written.
  std::expected<Spent, JournalError> append(std::string_view idea_id, std::uint64_t trials_counted,
                                            std::uint64_t idea_tries) const;

 private:
  std::filesystem::path folder_;
  std::chrono::nanoseconds wait_;
};

}  // namespace qv
