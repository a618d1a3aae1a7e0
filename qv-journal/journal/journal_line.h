// Reading one journal line into its kind: an unchained (imported) run, a
// chained run, a verdict, a tripwire record, a line of a newer format, a
// chained line that breaks a rule, or no record at all. Never fails: the
// scan decides what each kind means for the chain.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qv-journal/journal/journal_entry.h"
#include "qv-journal/journal/stored_verdict.h"
#include "qv-journal/journal/look_ahead_record.h"
#include "qv-journal/journal/tripwire_record.h"
#include "qv-json/pyjson.h"

namespace qv::chain {

// The newest line format this build reads and writes. A line's `fmt` is
// what an engine must know to read it: absent, 0, 1 or 2 for the lines of
// old; 3 for tripwire and look-ahead records and for runs that keep
// `trials_shown`, so that an engine from before them asks for an update
// instead of calling the journal edited.
inline constexpr std::uint64_t kFormat = 3;

struct LegacyLine {
  JournalEntry entry;
};

struct RunLine {
  JournalEntry entry;
  std::uint64_t seq = 0;
  std::string prev;
  std::string trial;
  std::optional<std::string> by;
  std::optional<std::string> ret;
  // The trials on the run's data the run was shown when it was recorded;
  // none in lines written before runs kept it.
  std::optional<std::uint64_t> shown;
};

struct VerdictLine {
  StoredVerdict verdict;
  std::uint64_t seq = 0;
  std::string prev;
};

struct TripwireLine {
  Tripwire tripwire;
  std::uint64_t seq = 0;
  std::string prev;
};

struct LookAheadLine {
  LookAheadFail failure;
  std::uint64_t seq = 0;
  std::string prev;
};

struct MalformedLine {};

struct NewerLine {
  std::uint64_t seq = 0;
  std::string prev;
};

struct UnreadableLine {};

using Line = std::variant<LegacyLine, RunLine, VerdictLine, MalformedLine, NewerLine, UnreadableLine, TripwireLine,
                          LookAheadLine>;

// The seq and prev of a chained line (a run, a verdict, a tripwire or a
// look-ahead record); 0 and nullptr for any other kind.
std::uint64_t chained_seq(const Line& line);
const std::string* chained_prev(const Line& line);

// One line's bytes, without its newline.
Line parse_line(std::string_view bytes);

// A chained line's members without the chain's own ("by", "seq", "ret",
// "fmt", "prev", "trial", "trials_shown"), in their order.
pyjson::Object payload(const pyjson::Object& line);

}  // namespace qv::chain
