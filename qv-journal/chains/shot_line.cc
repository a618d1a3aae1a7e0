/*
 * Writes a shot entry as compact JSON, reads such text back, and tests the result against the
 * rules for spent and graded entries. The three steps are separate: deserialize() settles only
 * names and types, check() judges the values, and whether a text is canonical shows only when
 * serialize() of the read entry is compared with it. A nested run writes, reads and checks itself,
 * and tested::check judges the reason, raw numbers and grade together. The size and break helpers
 * are shared with callers outside through the header.
 */
#include "qv-journal/chains/shot_line.h"

#include <array>
#include <cmath>

#include "qv-journal/chains/line_text.h"
#include "qv-journal/store/chain_hash.h"
#include "qv-json/fields.h"

namespace qv::shots {

namespace {

constexpr std::size_t kMaxObjectBytes = 4096;

// The order matters: element i of an array-form line is read as member i. A new member needs its
// place here, in serialize() and in deserialize(), and the length in the error text there is
// written out by hand.
constexpr std::array<std::string_view, 29> kMembers{
    "v",        "seq",    "prev",   "family_ids", "slice_id", "origin", "project_hash", "idea_id",
    "code_id",  "run_id", "run",    "costs",      "shot",     "level",  "last",         "status",
    "lease",    "reply_ns", "padded", "path",     "grade",    "finished", "reason",     "step",
    "closed_after_numbers", "numbers", "raw", "seal", "ts"};

// One strict comparison of neighbours gives both order and distinctness: a repeated id fails
// because it is not less than itself, and a descending pair fails the same way.
bool family_ids_ok(const std::vector<std::string>& ids) {
  if (ids.empty() || ids.size() > 64) return false;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!is_lower_hex(ids[i], 32)) return false;
    if (i > 0 && !(ids[i - 1] < ids[i])) return false;
  }
  return true;
}

// An absent number passes; a NaN or an infinity does not.
bool finite_or_absent(const std::optional<double>& x) { return !x || std::isfinite(*x); }

}  // namespace

// The size is that of the compact text in bytes, braces, quotes and keys included. {"k":"..."}
// with 4088 letters is 4096 bytes and passes; one letter more fails.
bool within_4k(const json::Object& object) { return compact(json::Value(object)).size() <= kMaxObjectBytes; }

// An empty list passes, and repeated words are not refused.
bool breaks_ok(const std::vector<std::string>& breaks) {
  if (breaks.size() > 32) return false;
  for (const auto& b : breaks)
    if (!is_reason_word(b)) return false;
  return true;
}

// An empty object still counts as numbers being present. Promising with last false and {} gives
// true != false and fails, while a Not supported must have none whatever last says.
bool numbers_ok(Grade grade, bool last, const std::optional<json::Object>& numbers) {
  if (grade == Grade::NotSupported) return !numbers;
  if (numbers.has_value() != last) return false;
  return !numbers || within_4k(*numbers);
}

// An unset reason compares unequal to each word, so an entry without a reason gives false.
bool ShotLine::for_good() const {
  return reason == "cancelled" || reason == "overrun" || reason == "lease_lost";
}

// The push order is the byte order of the line, so moving a push changes the text of existing
// entries. Unset optionals are skipped instead of written as null, and nothing is validated here.
std::string ShotLine::serialize() const {
  json::Object out;
  out.push_back("v", v);
  out.push_back("seq", seq);
  out.push_back("prev", prev);
  out.push_back("family_ids", json::Array(family_ids.begin(), family_ids.end()));
  out.push_back("slice_id", slice_id);
  out.push_back("origin", word(origin));
  out.push_back("project_hash", project_hash);
  out.push_back("idea_id", idea_id);
  out.push_back("code_id", code_id);
  out.push_back("run_id", run_id);
  if (run) out.push_back("run", run->to_json());
  out.push_back("costs", costs);
  out.push_back("shot", shot);
  out.push_back("level", json::Object{{"confirmed", level.confirmed}, {"promising", level.promising}});
  out.push_back("last", last);
  out.push_back("status", word(status));
  out.push_back("lease", lease.to_json());
  out.push_back("reply_ns", reply_ns);
  if (padded) out.push_back("padded", *padded);
  if (path) out.push_back("path", word(*path));
  if (grade) out.push_back("grade", word(*grade));
  if (finished) out.push_back("finished", *finished);
  if (reason) out.push_back("reason", *reason);
  out.push_back("step", step);
  if (closed_after_numbers) out.push_back("closed_after_numbers", *closed_after_numbers);
  if (numbers) out.push_back("numbers", *numbers);
  if (raw) out.push_back("raw", raw->to_json());
  if (seal) out.push_back("seal", seal->to_json());
  out.push_back("ts", ts);
  return compact(json::Value(std::move(out)));
}

// Success does not mean the entry is sound or its text canonical: neither check() nor a comparison
// with serialize() is run here. A caller that needs either has to do it on the result.
std::expected<ShotLine, std::string> ShotLine::deserialize(std::string_view text) {
  auto value = read_line_json(text);
  if (!value) return std::unexpected(std::move(value.error()));
  // The 29 values in member order read too; their text is then not canonical.
  if (value->is_array()) {
    // The length is settled first, so the loop below can index the array by member position.
    if (value->as_array().size() != kMembers.size())
      return std::unexpected(at_end_of(text, "invalid length " + std::to_string(value->as_array().size()) +
                                                 ", expected struct ShotLine with 29 elements"));
    // The object is built apart and assigned afterwards, because the loop still reads from the
    // array held in value. Null elements are dropped, which leaves the optional members they stand
    // for unset.
    json::Object named;
    for (std::size_t i = 0; i < kMembers.size(); ++i)
      if (!value->as_array()[i].is_null()) named.push_back(std::string(kMembers[i]), value->as_array()[i]);
    *value = json::Value(std::move(named));
  }
  ShotLine l;
  auto read = json::Record("ShotLine")
                  .required("v", l.v)
                  .required("seq", l.seq)
                  .required("prev", l.prev)
                  .required("family_ids", l.family_ids)
                  .required("slice_id", l.slice_id)
                  .required("origin", l.origin)
                  .required("project_hash", l.project_hash)
                  .required("idea_id", l.idea_id)
                  .required("code_id", l.code_id)
                  .required("run_id", l.run_id)
                  .optional("run", l.run)
                  .required("costs", l.costs)
                  .required("shot", l.shot)
                  .required("level", l.level)
                  .required("last", l.last)
                  .required("status", l.status)
                  .required("lease", l.lease)
                  .required("reply_ns", l.reply_ns)
                  .optional("padded", l.padded)
                  .optional("path", l.path)
                  .optional("grade", l.grade)
                  .optional("finished", l.finished)
                  .optional("reason", l.reason)
                  .required("step", l.step)
                  .optional("closed_after_numbers", l.closed_after_numbers)
                  .optional("numbers", l.numbers)
                  .optional("raw", l.raw)
                  .optional("seal", l.seal)
                  .required("ts", l.ts)
                  .read(*value);
  // Record errors carry no position, so the place in the text is added here, for nested records
  // too.
  if (!read) return std::unexpected(at_end_of(text, read.error()));
  return l;
}

// Returns nullopt for a sound entry. The order of the tests decides which message a caller sees
// when several rules are broken, and later tests dereference optionals that earlier ones have
// proved present.
std::optional<std::string_view> ShotLine::check() const {
  if (seq < 1 || !is_link(prev)) return "bad v, seq or prev";
  // The version follows from the run: 1 without and 2 with one. A 3 fails either way.
  if (v != (run ? 2u : 1u)) return "run_v";
  if (run)
    if (auto broken = run->check()) return broken;
  if (!family_ids_ok(family_ids)) return "family_ids are 1 to 64 distinct ids, in order";
  if (!is_lower_hex(slice_id, 32) || !is_lower_hex(idea_id, 32) || !chain::is_id(run_id))
    return "bad slice_id, idea_id or run_id";
  if (!is_lower_hex(project_hash, 64) || !short_field(code_id, 200)) return "bad project_hash or code_id";
  if (!within_4k(costs)) return "costs are over 4 KB";
  // Written as a negated conjunction so that a NaN fails, since comparisons with NaN are false.
  // 0.05 and 0.25 pass; 0.3 and 0.25 fail because confirmed exceeds promising.
  if (!(level.promising <= 1.0 && level.confirmed > 0.0 && level.confirmed <= level.promising)) return "bad level";
  if (shot < 1 || step < 1) return "shot and step count from 1";
  // An unset padded is not equal to false, so it passes for every origin.
  if (padded == false && origin != Origin::first_sight)
    return "only a first_sight shot replies before its reply time";
  // Leaves before the graded rules. Neither padded nor path is in the list, so a spent entry may
  // hold them.
  if (status == Status::spent) {
    if (closed_after_numbers || finished || grade || seal || reason || numbers || raw)
      return "a spent line holds grade fields";
    return std::nullopt;
  }
  // From here on seal, closed_after_numbers, finished and grade can be dereferenced. The reason,
  // numbers and raw stay optional.
  if (!seal || !closed_after_numbers || !finished || !grade) return "a graded line is missing a field";
  if (reason && !is_reason_word(*reason)) return "bad reason or seal breaks";
  if (!breaks_ok(seal->breaks)) return "bad reason or seal breaks";
  if (auto broken = tested::check(reason, raw, grade)) return broken;
  // Tested before the grade, so a sealed Confirmed reports the seal. With the next test, no
  // Confirmed passes check(), although numbers_ok() accepts the grade.
  if (seal->level == SealLevel::sealed) return "this build cannot seal, so no sealed line is real here";
  if (*grade == Grade::Confirmed) return "a Confirmed needs a time seal: a line that is not sealed is at most Promising";
  if (for_good() && *grade != Grade::NotSupported) return "a cancel, an overrun or a lost lease is Not supported";
  // The flag must equal the condition in both directions: a last Promising with false fails, and
  // so does a Promising that is not last with true.
  if (*closed_after_numbers != (last && *grade != Grade::NotSupported))
    return "a last shot that shows numbers closes its family, and only it";
  if (!numbers_ok(*grade, last, numbers)) return "numbers are shown on a Confirmed, or on a last-shot Promising";
  if (raw && (!finite_or_absent(raw->sharpe_ann) || !finite_or_absent(raw->z) || !finite_or_absent(raw->se)))
    return "raw numbers must be finite";
  return std::nullopt;
}

}  // namespace qv::shots

namespace qv::json {

// Both members are required, and the error goes back without a position for deserialize() to add.
std::expected<shots::Lease, std::string> Decode<shots::Lease>::from(const Value& v) {
  shots::Lease l;
  auto read = Record("Lease").required("pid", l.pid).required("start", l.start).read(v);
  if (!read) return std::unexpected(read.error());
  return l;
}

// Only presence and type are settled here; the range and the order of the two levels are left to
// ShotLine::check().
std::expected<shots::Level, std::string> Decode<shots::Level>::from(const Value& v) {
  shots::Level l;
  auto read = Record("Level").required("confirmed", l.confirmed).required("promising", l.promising).read(v);
  if (!read) return std::unexpected(read.error());
  return l;
}

}  // namespace qv::json
