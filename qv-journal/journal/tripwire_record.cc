#include "qv-journal/journal/tripwire_record.h"

#include "qv-journal/journal/journal_line.h"
#include "qv-journal/journal/record_head.h"
#include "qv-sys/utf8.h"

namespace qv::chain {

namespace {

using pyjson::PyJson;

constexpr std::string_view kKeys[] = {"kind", "run_id", "ts", "seen", "refused", "tried", "fmt", "seq", "prev"};

// Up to kMaxTried texts, none empty or longer than kMaxTriedChars characters.
std::optional<std::vector<std::string>> short_texts(const PyJson* v) {
  if (v == nullptr || v->kind() != PyJson::Kind::Array || v->as_array().size() > kMaxTried) return std::nullopt;
  std::vector<std::string> out;
  for (const PyJson& item : v->as_array()) {
    if (item.kind() != PyJson::Kind::Str || item.as_str().empty()) return std::nullopt;
    if (sys::first_chars(item.as_str(), kMaxTriedChars).size() != item.as_str().size()) return std::nullopt;
    out.push_back(item.as_str());
  }
  return out;
}

}  // namespace

bool seen_word(std::string_view seen) { return seen == "run" || seen == "checks" || seen == "confirm"; }

pyjson::Object tripwire_members(const Tripwire& t, double ts) {
  pyjson::Object m;
  m.reserve(7);
  m.emplace_back("kind", PyJson::str("tripwire"));
  m.emplace_back("run_id", PyJson::str(t.run_id));
  m.emplace_back("ts", PyJson::number(ts));
  m.emplace_back("seen", PyJson::str(t.seen));
  m.emplace_back("refused", PyJson::str_list(t.refused));
  m.emplace_back("tried", PyJson::str_list(t.tried));
  m.emplace_back("fmt", PyJson::from(static_cast<std::int64_t>(kFormat)));
  return m;
}

std::optional<Tripwire> tripwire_of(const PyJson& line) {
  if (!record_head(line, kKeys, "tripwire")) return std::nullopt;
  const PyJson* run_id = line.find("run_id");
  const PyJson* seen = line.find("seen");
  if (seen == nullptr || seen->kind() != PyJson::Kind::Str || !seen_word(seen->as_str())) return std::nullopt;
  auto refused = short_texts(line.find("refused"));
  auto tried = short_texts(line.find("tried"));
  if (!refused || refused->empty() || !tried) return std::nullopt;
  return Tripwire{run_id->as_str(), seen->as_str(), std::move(*refused), std::move(*tried)};
}

}  // namespace qv::chain
