/*
 * Converts a SliceRecord to its JSON bytes and back, and derives the name under which a data file
 * is copied. The writer pushes the members by hand in a fixed order, while the reader declares the
 * same names to a strict json::Record, so a new member has to be added on both sides. Members with
 * a structure or a vocabulary of their own, the series and the two market words, are first bound
 * as raw json::Value and decoded in a second step with its own error. No state is kept between
 * calls.
 */
#include "qv-journal/vault/slice_record.h"

#include <limits>

#include "qv-json/fields.h"
#include "qv-json/reader.h"
#include "qv-json/writer.h"
#include "qv-sys/utf8.h"

namespace qv::vault {

namespace {

json::Value ids_json(const std::vector<std::string>& ids) {
  json::Array out;
  out.reserve(ids.size());
  for (const auto& id : ids) out.emplace_back(id);
  return out;
}

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// Each return yields exactly one array element, null when absent, so position k in ref_returns
// keeps matching position k in ts_ns.
json::Value series_json(const Series& series) {
  json::Array times, returns;
  times.reserve(series.ts_ns.size());
  returns.reserve(series.ref_returns.size());
  for (std::int64_t t : series.ts_ns) times.emplace_back(static_cast<long long>(t));
  for (const auto& r : series.ref_returns) {
    if (r) returns.emplace_back(*r);
    else returns.emplace_back(nullptr);
  }
  return json::Object{{"ts_ns", std::move(times)}, {"ref_returns", std::move(returns)}};
}

// The result is the error text and nullopt means success, so a truthy result is the failure.
std::optional<std::string> read_series(const json::Value& value, Series& out) {
  auto r = json::Record("Series").required("ts_ns", out.ts_ns).required("ref_returns", out.ref_returns).read(value);
  if (!r) return r.error();
  return std::nullopt;
}

}  // namespace

std::string record_bytes(const SliceRecord& r) {
  json::Object o;
  o.push_back("v", static_cast<unsigned>(r.v));
  o.push_back("slice_id", r.slice_id);
  o.push_back("family_ids", ids_json(r.family_ids));
  o.push_back("origin", shots::word(r.origin));
  o.push_back("project_hash", r.project_hash);
  o.push_back("data_path", r.data_path);
  o.push_back("created_ns", static_cast<unsigned long long>(r.created_ns));
  o.push_back("data_sha256", r.data_sha256);
  o.push_back("discovery_sha256", optional_text(r.discovery_sha256));
  o.push_back("boundary_ns", static_cast<long long>(r.boundary_ns));
  o.push_back("n_bars", static_cast<unsigned long long>(r.n_bars));
  o.push_back("tail_bars", static_cast<unsigned long long>(r.tail_bars));
  o.push_back("discovery_end", r.discovery_end);
  o.push_back("tail_start", r.tail_start);
  o.push_back("tail_end", r.tail_end);
  o.push_back("periods_per_year", r.periods_per_year);
  o.push_back("series", series_json(r.series));
  o.push_back("breaks_at_creation", ids_json(r.breaks_at_creation));
  // Left out when absent, while an absent discovery_sha256 is written as null. Both read back as
  // nullopt, but changing either spelling would change the bytes and so the hash taken over them.
  if (r.refs_sha256) o.push_back("refs_sha256", *r.refs_sha256);
  o.push_back("market", market_word(r.market));
  o.push_back("market_source", market_source_word(r.market_source));
  return json::write(o);
}

// Works in stages: parse the text, bind the members, narrow the version, then decode the series
// and the market words. The record is returned only after every stage has passed, so a caller gets
// a full record or an error text.
std::expected<SliceRecord, std::string> read_record(std::string_view bytes) {
  auto doc = json::read(bytes);
  if (!doc) return std::unexpected(doc.error().message());
  SliceRecord r;
  // Read at 64 bits so that a value such as 4294967296 reaches the range check below before it is
  // narrowed to 32 bits.
  std::uint64_t v = 0;
  json::Value series, market, source;
  auto read = json::Record("SliceRecord")
                  .required("v", v)
                  .required("slice_id", r.slice_id)
                  .required("family_ids", r.family_ids)
                  .required("origin", r.origin)
                  .required("project_hash", r.project_hash)
                  .required("data_path", r.data_path)
                  .required("created_ns", r.created_ns)
                  .required("data_sha256", r.data_sha256)
                  .optional("discovery_sha256", r.discovery_sha256)
                  .required("boundary_ns", r.boundary_ns)
                  .required("n_bars", r.n_bars)
                  .required("tail_bars", r.tail_bars)
                  .required("discovery_end", r.discovery_end)
                  .required("tail_start", r.tail_start)
                  .required("tail_end", r.tail_end)
                  .required("periods_per_year", r.periods_per_year)
                  .required("series", series)
                  .required("breaks_at_creation", r.breaks_at_creation)
                  .optional("refs_sha256", r.refs_sha256)
                  .optional("market", market)
                  .optional("market_source", source)
                  .read(*doc);
  if (!read) return std::unexpected(read.error());
  if (v > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected("the version of a slice record is not a u32");
  r.v = static_cast<std::uint32_t>(v);
  if (auto fault = read_series(series, r.series)) return std::unexpected(*fault);
  // Presence is asked of the document: an absent member keeps the default unset, while one that is
  // there, even as null, must decode or the whole record is refused.
  if (doc->find("market")) {
    auto tag = read_market(market);
    if (!tag) return std::unexpected("unknown market in a slice record");
    r.market = *tag;
  }
  if (doc->find("market_source")) {
    auto who = read_market_source(source);
    if (!who) return std::unexpected("unknown market_source in a slice record");
    r.market_source = *who;
  }
  return r;
}

std::string data_name(std::string_view data_path) {
  std::string_view name = data_path;
  // The directories go first; otherwise the dot in "dir.d/file" would make "d/file" the extension.
  if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  // Only a plain name with a dot after its first character has an extension.
  size_t dot = name.rfind('.');
  // ".." needs its own test because its last dot is at index 1 and would otherwise give "data.". A
  // trailing dot passes: "name." has an empty extension and gives "data.".
  if (name.empty() || name == "." || name == ".." || dot == std::string_view::npos || dot == 0) return "data.csv";
  std::string_view ext = name.substr(dot + 1);
  if (!sys::is_utf8(ext)) return "data.csv";
  std::string out = "data.";
  // Only ASCII capitals change, whatever the locale. The bytes of a multi-byte UTF-8 character all
  // lie outside A to Z, so they are copied as they are.
  for (char c : ext) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return out;
}

}  // namespace qv::vault
