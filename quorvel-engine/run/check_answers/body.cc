/*
 * Turns a Body into compact JSON text and back, with a SHA-256 checksum carried inside the text.
 * Both directions go through to_value: encode fills `sum` from sum_of and then writes the body,
 * while parse rebuilds a Body and lets sum_of write it out again for comparison. The checksum
 * therefore covers the decoded values as rewritten, not the bytes as they arrived. Faults travel
 * up as strings, and parse puts kDamaged before them, except for an unknown version.
 */
#include "quorvel-engine/run/check_answers/body.h"

#include <limits>

#include "qv-sys/sha256.h"
#include "qv-json/fields.h"
#include "qv-json/reader.h"
#include "qv-json/value.h"
#include "qv-json/writer.h"

namespace qv::check_answers {

namespace {

constexpr std::string_view kDamaged = "the answer store is damaged: ";

// The member order and names are part of the format: the checksum is taken over this text, so
// changing either makes the sums of files already written fail to match.
json::Value to_value(const Body& body) {
  json::Array final;
  final.reserve(body.final.size());
  for (const auto& f : body.final) final.emplace_back(json::Object{{"c", f.c}, {"a", f.a}, {"why", f.why}});
  json::Object tries;
  tries.reserve(body.tries.size());
  for (const auto& [c, n] : body.tries) tries.push_back(c, json::Value(n));
  json::Array answers;
  answers.reserve(body.answers.size());
  for (const auto& a : body.answers) answers.emplace_back(json::Object{{"c", a.c}, {"p", a.p}, {"at", a.at}});
  return json::Object{{"v", body.v},
                      {"key_fp", body.key_fp},
                      {"final", std::move(final)},
                      {"tries", std::move(tries)},
                      {"answers", std::move(answers)},
                      {"sum", body.sum}};
}

std::expected<std::uint32_t, std::string> read_u32(const json::Value& v) {
  auto n = json::decode<std::uint64_t>(v);
  if (!n) return std::unexpected(n.error());
  // Decoding as 64 bits first lets 4294967296 be seen and refused; a bare cast would wrap it to 0.
  if (*n > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(json::invalid_value(v, "u32"));
  return static_cast<std::uint32_t>(*n);
}

// Reads an array of records, each through its own strict record reader.
template <typename T, typename ReadOne>
std::expected<std::vector<T>, std::string> read_list(const json::Value& v, ReadOne read_one) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.as_array().size());
  for (const auto& item : v.as_array()) {
    // T must be default constructible. The first item that fails ends the read, and the records
    // gathered so far are dropped.
    T rec;
    if (auto r = read_one(item, rec); !r) return std::unexpected(r.error());
    out.push_back(std::move(rec));
  }
  return out;
}

std::expected<void, std::string> read_final(const json::Value& v, FinalRec& f) {
  return json::Record("FinalRec").required("c", f.c).required("a", f.a).required("why", f.why).read(v);
}

std::expected<void, std::string> read_answer(const json::Value& v, Answer& a) {
  return json::Record("Answer").required("c", a.c).required("p", a.p).required("at", a.at).read(v);
}

std::expected<std::map<std::string, std::uint32_t>, std::string> read_tries(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
  std::map<std::string, std::uint32_t> out;
  for (const auto& [c, n] : v.as_object()) {
    auto count = read_u32(n);
    if (!count) return std::unexpected(count.error());
    out.insert_or_assign(c, *count);
  }
  return out;
}

std::expected<Body, std::string> read_body(const json::Value& v) {
  Body body;
  // These four are taken as raw values because each needs a range check or a reader of its own,
  // which runs after the strict record read has settled that all members are there.
  json::Value version, final, tries, answers;
  auto r = json::Record("Body")
               .required("v", version)
               .required("key_fp", body.key_fp)
               .required("final", final)
               .required("tries", tries)
               .required("answers", answers)
               .required("sum", body.sum)
               .read(v);
  if (!r) return std::unexpected(r.error());
  auto n = read_u32(version);
  if (!n) return std::unexpected(n.error());
  body.v = *n;
  auto finals = read_list<FinalRec>(final, read_final);
  if (!finals) return std::unexpected(finals.error());
  body.final = std::move(*finals);
  auto counts = read_tries(tries);
  if (!counts) return std::unexpected(counts.error());
  body.tries = std::move(*counts);
  auto passes = read_list<Answer>(answers, read_answer);
  if (!passes) return std::unexpected(passes.error());
  body.answers = std::move(*passes);
  return body;
}

}  // namespace

std::string sum_of(const Body& body) {
  // Works on a copy, so the caller's `sum` stays for parse to compare with; the field is blanked
  // because a checksum cannot cover itself.
  Body unsummed = body;
  unsummed.sum.clear();
  const auto digest = sys::Sha256().update(json::write(to_value(unsummed))).digest();
  return sys::hex(digest);
}

std::string encode(Body& body) {
  body.sum = sum_of(body);
  return json::write(to_value(body));
}

std::expected<Body, std::string> parse(std::string_view bytes) {
  auto value = json::read(bytes);
  if (!value) return std::unexpected(std::string(kDamaged) + value.error().message());
  auto body = read_body(*value);
  if (!body) return std::unexpected(std::string(kDamaged) + body.error());
  // Tested before the checksum, so a body with v 2 is called unknown even if its sum is wrong too.
  if (body->v != 1) return std::unexpected("the answer store has an unknown version " + std::to_string(body->v));
  if (sum_of(*body) != body->sum) return std::unexpected(std::string(kDamaged) + "its checksum does not match");
  return body;
}

}  // namespace qv::check_answers
