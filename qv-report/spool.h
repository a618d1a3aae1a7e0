// Spool — the on-disk queue of failure reports and feedback flags that the
// desktop app later sends, in the private data folder:
//
//   reports/              counts.json, .counts.lock, consent-on,
//                         last-panic-engine.json
//   reports/pending/      <id>.json failure reports (at most 200 kept)
//   reports/feedback/     <id>.json feedback flags (at most 30 kept)
//
// The spool never sends anything. Every file access goes through DataHome.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qv-report/data_home.h"
#include "qv-report/records.h"

namespace qv::report {

inline constexpr std::uint64_t kReportsPerKeyAndDay = 3;
inline constexpr std::size_t kFlagsPerDay = 5;
inline constexpr std::size_t kKeepPending = 200;
inline constexpr std::size_t kKeepFeedback = 30;
inline constexpr std::int64_t kMaxAgeMs = 2'592'000'000;  // 30 days

// What a caller knows of a failure; the spool fills in the rest.
struct ReportTemplate {
  std::optional<std::int64_t> code;
  std::optional<std::string> panic_file;
  std::optional<std::uint32_t> panic_line;
  bool headless = false;
  std::string sandbox;
  std::string client;
  std::string uptime;
  std::optional<std::string> session_calls;
  std::string source;
  std::optional<std::string> tool;
  std::optional<std::string> kind;
};

// The three choices of a feedback flag.
struct FeedbackArgs {
  std::optional<std::string> impact;
  std::string kind;
  std::optional<std::string> market;  // with "missing_data" only
  std::string concern;                // "general" included

  std::string count_key() const;
};

struct RunFacts {
  std::string sandbox;
  bool headless = false;
  std::string client;
};

struct LimitReached {};
struct Saved {
  Hex32 id;
};
struct AlreadyNoted {
  Hex32 id;
};

class Spool {
 public:
  // The current user's spool, folders made owner-only when missing; or the
  // message of the first refusal.
  static std::expected<Spool, std::string> for_current_user();
  static std::expected<Spool, std::string> resolve(const DataHome& data);
  static std::expected<Spool, std::string> at(const std::filesystem::path& reports, const Account& account);

  const DataHome& reports() const { return reports_; }
  const DataHome& pending() const { return pending_; }
  const DataHome& feedback() const { return feedback_; }

  // The caller holds .counts.lock.
  std::expected<std::uint64_t, IoError> count(const std::string& key, Day day) const;
  std::expected<std::variant<Hex32, LimitReached>, IoError> add_locked(const ReportTemplate& t, std::int64_t at) const;
  std::expected<std::variant<Saved, AlreadyNoted, LimitReached>, IoError> add_feedback(const FeedbackArgs& args,
                                                                                      const RunFacts& facts,
                                                                                      std::uint64_t uptime_s,
                                                                                      std::int64_t at) const;
  std::vector<std::pair<Hex32, PendingNote>> notes() const;
  std::expected<std::optional<PendingRecord>, std::string> read(const Hex32& id) const;
  std::expected<void, IoError> replace(const Hex32& id, const PendingRecord& record) const;
  bool mirror() const;

  // Writes last-panic-engine.json.
  std::expected<void, IoError> write_engine_panic(std::optional<std::string_view> file,
                                                  std::optional<std::uint32_t> line, std::int64_t at) const;

 private:
  Spool(DataHome r, DataHome p, DataHome f) : reports_(std::move(r)), pending_(std::move(p)), feedback_(std::move(f)) {}
  DataHome reports_, pending_, feedback_;
};

// Removes id files older than 30 days, then the oldest beyond `keep`.
void trim(const DataHome& folder, std::size_t keep, std::int64_t now_ms);

}  // namespace qv::report
