/*
 * Turns an anchor into JSON text and back, and raises its counters. anchor_text writes every key
 * each time, with null for an absent pending or broken, while parse_anchor demands only v, seq and
 * head and leaves the other members at their defaults when their keys are missing. The Decode
 * specialization lets the field reader take pending as a nested record with both of its keys
 * required.
 */
#include "qv-journal/chains/chain_anchor.h"

#include <limits>

#include "qv-json/fields.h"
#include "qv-json/reader.h"
#include "qv-json/writer.h"

namespace qv::json {

template <>
struct Decode<shots::Pending> {
  static std::expected<shots::Pending, std::string> from(const Value& v) {
    shots::Pending p;
    auto read = Record("Pending").required("seq", p.seq).required("head", p.head).read(v);
    if (!read) return std::unexpected(read.error());
    return p;
  }
};

}  // namespace qv::json

namespace qv::shots {

void Anchor::raise(const std::string& key, std::uint64_t value) {
  // try_emplace stores the first value of a new key, even 0, and leaves an existing one alone, so
  // only growth is left to handle: 5 then 3 stays 5, 5 then 8 becomes 8.
  auto [it, added] = counts.try_emplace(key, value);
  if (!added && it->second < value) it->second = value;
}

std::string anchor_text(const Anchor& a) {
  json::Object counts;
  for (const auto& [key, n] : a.counts) counts.push_back(key, n);
  json::Array marks(a.marks.begin(), a.marks.end());
  json::Object out;
  out.push_back("v", a.v);
  out.push_back("seq", a.seq);
  out.push_back("head", a.head);
  out.push_back("pending", a.pending ? json::Value(json::Object{{"seq", a.pending->seq}, {"head", a.pending->head}})
                                     : json::Value());
  out.push_back("counts", std::move(counts));
  out.push_back("marks", std::move(marks));
  out.push_back("broken", a.broken ? json::Value(*a.broken) : json::Value());
  return json::write(out, json::Separators::raw);
}

std::optional<Anchor> parse_anchor(std::string_view text) {
  auto value = json::read(text);
  if (!value) return std::nullopt;
  Anchor a;
  std::uint64_t version = 0;
  std::optional<std::map<std::string, std::uint64_t>> counts;
  std::optional<std::vector<std::string>> marks;
  auto read = json::Record("Anchor")
                  .required("v", version)
                  .required("seq", a.seq)
                  .required("head", a.head)
                  .optional("pending", a.pending)
                  .optional("counts", counts)
                  .optional("marks", marks)
                  .optional("broken", a.broken)
                  .read(*value);
  // The range is checked before the cast, because 4294967297 would narrow to 1 and pass for a
  // version 1 anchor.
  if (!read || version > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  a.v = static_cast<std::uint32_t>(version);
  if (counts) a.counts = std::move(*counts);
  if (marks) a.marks.insert(marks->begin(), marks->end());
  return a;
}

}  // namespace qv::shots
