/*
 * Builds, writes, reads and checks single lines of a hash-chained trial ledger. For a new trial,
 * trial_line fills a LedgerLine from the caller's Link and inputs, to_raw turns it into the exact
 * bytes to hash, and appended packs those bytes with their hash. Going back, parse reads the JSON,
 * writes it out again with to_raw, demands identical bytes and then runs check_shape. The
 * functions keep no state between calls: the place in the chain comes in through Link and is not
 * looked up here.
 */
#include "qv-journal/ledger/ledger_line.h"

#include <fmt/format.h>

#include <chrono>
#include <limits>

#include "qv-journal/ledger/canonical_text.h"
#include "qv-journal/store/chain_hash.h"
#include "qv-json/fields.h"
#include "qv-json/reader.h"
#include "qv-sys/hex_text.h"
#include "qv-sys/os.h"
#include "qv-sys/os_error.h"
#include "qv-sys/sha256.h"
#include "qv-sys/utf8.h"

namespace qv {

namespace {

constexpr std::string_view kGenesisTag = "quorvel-ledger-genesis-01";
static_assert(kGenesisTag.size() == 25);

// Order must follow the Market enumerators, because market_name indexes by enum value and
// market_of casts the index back. A new market also needs the loop bound in market_of raised.
constexpr std::string_view kMarkets[] = {"stocks", "crypto", "fx", "futures", "other"};
constexpr std::string_view kLineKinds[] = {"open", "trial"};

// A line holds an identity object and a module map inside it, nothing deeper;
// the bound keeps a hostile line from recursing through the reader.
constexpr std::size_t kLineDepth = 3;

JournalError not_a_line(std::string_view why) { return JournalError::invalid("not a ledger line: " + std::string(why)); }

using sys::is_lower_hex;

}  // namespace

namespace shape {

std::string_view market_name(Market m) { return kMarkets[static_cast<int>(m)]; }

std::expected<Market, std::string> market_of(std::string_view name) {
  for (int i = 0; i < 5; ++i)
    if (kMarkets[i] == name) return static_cast<Market>(i);
  return std::unexpected(json::unknown_variant(name, kMarkets));
}

std::expected<std::optional<Market>, std::string> read_market(const json::Value& value) {
  if (value.is_null()) return std::optional<Market>();
  if (value.is_string()) {
    auto m = market_of(value.as_string());
    if (!m) return std::unexpected(m.error());
    return std::optional<Market>(*m);
  }
  // The object form counts only with one member whose value is null: {"futures":null} gives
  // futures, while {"fx":1} falls through to the type error. The size test also guards the access
  // to element 0.
  if (value.is_object() && value.as_object().size() == 1 && value.as_object()[0].second.is_null()) {
    auto m = market_of(value.as_object()[0].first);
    if (!m) return std::unexpected(m.error());
    return std::optional<Market>(*m);
  }
  return std::unexpected(json::invalid_type(value, "enum Market"));
}

}  // namespace shape

namespace ledger {

bool is_hex64(std::string_view text) { return is_lower_hex(text, 64); }

bool is_sha_ref(std::string_view text) { return sys::is_sha256_ref(text); }

// Accepts 64 lowercase hex digits, alone or with a suffix from -1 to -99; "-05" and "-100" fail.
// Without a dash, substr takes the whole text, so one hex check covers both forms.
bool valid_id(std::string_view text) {
  const auto dash = text.find('-');
  if (!is_hex64(text.substr(0, dash))) return false;
  if (dash == std::string_view::npos) return true;
  const std::string_view n = text.substr(dash + 1);
  if (n.empty() || n.size() > 2 || n[0] == '0') return false;
  for (char c : n)
    if (c < '0' || c > '9') return false;
  return true;
}

// The tag and the id are joined with no separator, and the id makes ledgers with different ids
// start from different hashes. check_shape tests only the form of prev, not that an open line
// holds this value.
std::string genesis(std::string_view ledger_id) {
  return chain::sha(std::string(kGenesisTag) + std::string(ledger_id));
}

// Hashes a small canonical object, so the member order is part of the result. The dataset hash is
// used as spelled: bare and "sha256:"-prefixed forms of one hash give different fingerprints,
// although check_shape accepts both.
std::expected<std::string, JournalError> fingerprint(std::string_view code_id, std::string_view dataset_sha256) {
  std::string text;
  MemberWriter w(text);
  w.text("code_id", code_id);
  w.text("dataset_sha256", dataset_sha256);
  w.close();
  return chain::sha(text);
}

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  // Continuation bytes look like 10xxxxxx and are skipped: "é" is C3 A9 and counts once. Only
  // valid UTF-8 gives a true count.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

bool plain_label(std::string_view text, bool allow_empty) {
  std::size_t chars = 0;
  // The loop has no step of its own; next_code_point moves i forward and reports text it cannot
  // decode.
  for (std::size_t i = 0; i < text.size();) {
    char32_t c;
    if (!sys::next_code_point(text, i, c)) return false;
    // Refuses C0 controls, DEL and C1 controls by decoded value, so the bytes C2 85 are caught as
    // U+0085.
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
    ++chars;
  }
  return chars <= 200 && (allow_empty || chars >= 1);
}

std::optional<std::string> box_facts_ok(bool sandboxed, const std::optional<std::string>& sandbox_backend,
                                        const std::optional<std::string>& landlock) {
  static const std::string kUnknown = "an unknown sandbox_backend or landlock value";
  static const std::string kUnboxed = "a sandbox_backend on an unboxed run, or a landlock level without a backend";
  if (sandbox_backend && *sandbox_backend != "landlock" && *sandbox_backend != "bwrap") return kUnknown;
  if (landlock) {
    if (*landlock != "partial" && *landlock != "full" && *landlock != "none") return kUnknown;
    // A landlock level, even "none", needs both a backend and a sandboxed run. A sandboxed run
    // with a backend and no level passes, and so does one with neither.
    if (!sandbox_backend || !sandboxed) return kUnboxed;
  } else if (sandbox_backend && !sandboxed) {
    return kUnboxed;
  }
  return std::nullopt;
}

std::expected<std::string, JournalError> fresh_nonce() {
  unsigned char bytes[32];
  if (auto r = sys::os().random_bytes(bytes); !r)
    return std::unexpected(JournalError::invalid("no random source: " + sys::os_error_text(r.error())));
  return sys::hex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// link.seq is the new line's own number and link.trials already counts this trial; neither is
// incremented here. The shape rules are not applied to the result, so a bad label or backend shows
// up only when check_shape or parse sees the line.
std::expected<LedgerLine, JournalError> trial_line(std::string_view ledger_id, const Link& link,
                                                   std::string_view dataset_sha256, std::optional<Span> span,
                                                   const TrialInput& trial, const BoxFacts& box,
                                                   const std::optional<std::string>& idea_id) {
  auto head_nonce = fresh_nonce();
  if (!head_nonce) return std::unexpected(head_nonce.error());
  auto fp = fingerprint(trial.code_id, dataset_sha256);
  if (!fp) return std::unexpected(fp.error());
  auto nonce = fresh_nonce();
  if (!nonce) return std::unexpected(nonce.error());
  const auto since = sys::os().wall_clock().time_since_epoch();
  // rec_unix is unsigned, so a negative time would wrap to a huge number in the cast below.
  if (since.count() < 0) return std::unexpected(JournalError::invalid("the clock is before 1970"));
  LedgerLine line;
  line.v = 2;
  line.ledger = std::string(ledger_id);
  line.seq = link.seq;
  line.kind = LineKind::trial;
  line.prev = link.prev;
  line.head_nonce = std::move(*head_nonce);
  line.trials = link.trials;
  line.trial_key = trial.trial_key;
  // The newest trial takes the running count as its number: a link with trials 4 gives trial_no 4.
  // A count of 0 would give a line that check_shape refuses.
  line.trial_no = link.trials;
  line.fp = std::move(*fp);
  line.nonce = std::move(*nonce);
  line.dataset_sha256 = std::string(dataset_sha256);
  line.code_id = trial.code_id;
  line.module_sha256 = trial.module_sha256;
  line.by = trial.by;
  line.session = trial.session;
  line.mode = trial.mode;
  line.sandboxed = trial.sandboxed;
  if (span) {
    line.t_first_ns = span->first;
    line.t_last_ns = span->second;
  }
  line.sandbox_backend = box.sandbox_backend;
  line.landlock = box.landlock;
  line.idea_id = idea_id;
  line.rec_unix = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
  return line;
}

// The times need no order: 5, -2, 9 starts as (5, 5) and ends as (-2, 9). Without times,
// trial_line leaves both time fields out.
std::optional<Span> span_of(std::span<const std::int64_t> times) {
  if (times.empty()) return std::nullopt;
  Span s{times[0], times[0]};
  for (std::int64_t t : times) {
    s.first = std::min(s.first, t);
    s.second = std::max(s.second, t);
  }
  return s;
}

// raw must be the text to_raw gave for this same line: the hash comes from raw and the other
// fields from line, and the two are not compared.
Recorded appended(std::string_view ledger_id, const LedgerLine& line, std::string_view raw) {
  return Recorded{.ledger = std::string(ledger_id),
                  .fp = line.fp.value_or(""),
                  .nonce = line.nonce.value_or(""),
                  .hash = chain::sha(raw),
                  .head_nonce = line.head_nonce,
                  .raw = std::string(raw),
                  .seq = line.seq,
                  .trial_no = line.trial_no.value_or(0),
                  .trials = line.trials,
                  .fresh = true};
}

}  // namespace ledger

// The order of the calls is the line format. Moving a member changes the bytes that are hashed and
// makes parse refuse lines written before the move. Absent optionals are left out, never written
// as null.
std::expected<std::string, JournalError> LedgerLine::to_raw() const {
  std::string out;
  ledger::MemberWriter w(out);
  w.u64("v", v);
  w.text("ledger", ledger);
  w.u64("seq", seq);
  w.text("kind", kLineKinds[static_cast<int>(kind)]);
  w.text("prev", prev);
  w.text("head_nonce", head_nonce);
  w.u64("trials", trials);
  if (identity) {
    // The writer and append_json share out, so the value must follow its key at once.
    w.key("identity");
    identity->append_json(out);
  }
  if (trial_key) w.text("trial_key", *trial_key);
  if (trial_no) w.u64("trial_no", *trial_no);
  if (fp) w.text("fp", *fp);
  if (nonce) w.text("nonce", *nonce);
  if (dataset_sha256) w.text("dataset_sha256", *dataset_sha256);
  if (code_id) w.text("code_id", *code_id);
  if (module_sha256) {
    w.key("module_sha256");
    ledger::append_value(out, json::Value(*module_sha256));
  }
  if (by) w.text("by", *by);
  if (session) w.text("session", *session);
  if (mode) w.text("mode", *mode);
  if (sandboxed) w.boolean("sandboxed", *sandboxed);
  if (t_first_ns) w.i64("t_first_ns", *t_first_ns);
  if (t_last_ns) w.i64("t_last_ns", *t_last_ns);
  if (sandbox_backend) w.text("sandbox_backend", *sandbox_backend);
  if (landlock) w.text("landlock", *landlock);
  if (idea_id) w.text("idea_id", *idea_id);
  if (rec_unix) w.u64("rec_unix", *rec_unix);
  if (market) w.text("market", shape::market_name(*market));
  w.close();
  // Measured after the closing brace, so the cap covers the whole line: 65,536 bytes pass, 65,537
  // do not. Shape is not checked here.
  if (out.size() > kLedgerLineCap)
    return std::unexpected(JournalError::too_large(
        fmt::format("a ledger line of {} bytes is over the {} byte cap", out.size(), kLedgerLineCap)));
  return out;
}

std::expected<LedgerLine, JournalError> LedgerLine::parse(std::string_view bytes) {
  if (bytes.size() > kLedgerLineCap) return std::unexpected(not_a_line("too long"));
  auto value = json::read(bytes, {.max_depth = kLineDepth});
  if (!value) return std::unexpected(not_a_line(value.error().message()));
  LedgerLine line;
  std::uint64_t v = 0;
  std::string kind;
  std::optional<json::Value> identity, module_sha256;
  std::optional<std::string> market;
  auto read = json::Record("LedgerLine")
                  .required("v", v)
                  .required("ledger", line.ledger)
                  .required("seq", line.seq)
                  .required("kind", kind)
                  .required("prev", line.prev)
                  .required("head_nonce", line.head_nonce)
                  .required("trials", line.trials)
                  .optional("identity", identity)
                  .optional("trial_key", line.trial_key)
                  .optional("trial_no", line.trial_no)
                  .optional("fp", line.fp)
                  .optional("nonce", line.nonce)
                  .optional("dataset_sha256", line.dataset_sha256)
                  .optional("code_id", line.code_id)
                  .optional("module_sha256", module_sha256)
                  .optional("by", line.by)
                  .optional("session", line.session)
                  .optional("mode", line.mode)
                  .optional("sandboxed", line.sandboxed)
                  .optional("t_first_ns", line.t_first_ns)
                  .optional("t_last_ns", line.t_last_ns)
                  .optional("sandbox_backend", line.sandbox_backend)
                  .optional("landlock", line.landlock)
                  .optional("idea_id", line.idea_id)
                  .optional("rec_unix", line.rec_unix)
                  .optional("market", market)
                  .read(*value);
  if (!read) return std::unexpected(not_a_line(read.error()));
  // Checked before narrowing, because the cast would turn 4294967297 into 1; the refusal can then
  // name the value as read.
  if (v > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(not_a_line(json::invalid_value(json::Value(v), "u32")));
  line.v = static_cast<std::uint32_t>(v);
  if (kind == "open") line.kind = LineKind::open;
  else if (kind == "trial") line.kind = LineKind::trial;
  else return std::unexpected(not_a_line(json::unknown_variant(kind, kLineKinds)));
  // A null counts as absent here, but to_raw writes no nulls, so the byte comparison below still
  // refuses the line.
  if (identity && !identity->is_null()) {
    auto id = data_identity::DataIdentity::from_json(*identity);
    if (!id) return std::unexpected(not_a_line(id.error()));
    line.identity = std::move(*id);
  }
  if (module_sha256 && !module_sha256->is_null()) {
    if (!module_sha256->is_object())
      return std::unexpected(not_a_line(json::invalid_type(*module_sha256, "a map")));
    // A repeated path keeps one entry, so the written-back text shows it.
    json::Object pins;
    for (const auto& [path, pin] : module_sha256->as_object()) pins.set(path, pin);
    line.module_sha256 = std::move(pins);
  }
  if (market) {
    auto m = shape::market_of(*market);
    if (!m) return std::unexpected(not_a_line(m.error()));
    line.market = *m;
  }
  // Writing the line back catches in one step what the JSON reader tolerates, such as extra
  // spaces, another member order, nulls and needless escapes. It runs before check_shape, so a
  // line wrong in both ways is reported as not canonical.
  auto raw = line.to_raw();
  if (!raw) return std::unexpected(raw.error());
  if (*raw != bytes) return std::unexpected(not_a_line("not in canonical form"));
  if (auto broken = line.check_shape()) return std::unexpected(not_a_line(*broken));
  return line;
}

std::optional<std::string> LedgerLine::fence_shape() const {
  return ledger::box_facts_ok(sandboxed.value_or(false), sandbox_backend, landlock);
}

// The first failing test decides the text. Later tests dereference optionals that earlier ones
// found present, so the order must hold.
std::optional<std::string> LedgerLine::check_shape() const {
  const bool open = kind == LineKind::open;
  if (v != 1 && v != 2) return "unknown version";
  // idea_id, rec_unix and market belong to v2. The version test goes first, so a v1 open line with
  // rec_unix is reported for its version, not for trial fields.
  if (idea_id || rec_unix) {
    if (v == 1) return "a v1 line holds a v2 key";
    if (open) return "an open line holds trial fields";
  } else {
    if (v == 1 && market) return "a v1 line holds a v2 key";
    if (open && v == 2 && !market) return "a v2 open line needs a market";
  }
  if (!open) {
    if (market) return "a trial line holds a market";
    // idea_id is checked only beside rec_unix. Alone it cannot slip by: v1 was refused above, and
    // v2 falls to the branch that demands rec_unix.
    if (idea_id && rec_unix) {
      if (!is_lower_hex(*idea_id, 32)) return "bad idea_id";
    } else if (v == 2 && !rec_unix) {
      return "a v2 trial line needs rec_unix";
    }
  }
  if (!ledger::valid_id(ledger)) return "bad ledger id";
  if (!ledger::is_sha_ref(prev) || !ledger::is_hex64(head_nonce) || seq == 0) return "bad prev, head_nonce or seq";
  if (open) {
    if (seq != 1 || !identity || trials != 0) return "an open line needs an identity, 0 trials and seq 1";
    if (trial_key || trial_no || fp || nonce || dataset_sha256 || code_id || module_sha256 || by || session || mode ||
        sandboxed || t_first_ns || t_last_ns || sandbox_backend || landlock)
      return "an open line holds trial fields";
    return std::nullopt;
  }
  if (!sandboxed || !trial_key || !trial_no || !fp || !nonce || !dataset_sha256 || !code_id || !by)
    return "a trial line is missing a field";
  if (seq == 1 || identity) return "a trial line holds an identity or has seq 1";
  // The dataset hash may be bare or prefixed; stripping first lets one hex test cover both.
  const std::string_view data = sys::without_sha256_prefix(*dataset_sha256);
  if (!ledger::is_sha_ref(*trial_key) || !ledger::is_sha_ref(*fp) || !ledger::is_hex64(*nonce) ||
      !ledger::is_hex64(data))
    return "bad trial_key, fp, nonce or dataset_sha256";
  if (*trial_no == 0 || *trial_no > trials || code_id->empty() || by->empty()) return "bad trial_no, code_id or by";
  // Empty passes here because code_id and by were already tested for it, while session and mode
  // may be empty.
  if (!ledger::plain_label(*code_id, true) || !ledger::plain_label(*by, true) ||
      (session && !ledger::plain_label(*session, true)) || (mode && !ledger::plain_label(*mode, true)))
    return "an over-long or control-character field";
  if (module_sha256)
    for (const auto& [path, pin] : *module_sha256)
      if (!pin.is_string()) return "module_sha256 holds a non-string";
  // After the first half both are present or both absent, so testing t_first_ns is enough before
  // reading the two. Equal ends pass, as span_of gives for a single time.
  if (t_first_ns.has_value() != t_last_ns.has_value() || (t_first_ns && *t_last_ns < *t_first_ns))
    return "t_first_ns and t_last_ns come together, first <= last";
  return fence_shape();
}

}  // namespace qv
