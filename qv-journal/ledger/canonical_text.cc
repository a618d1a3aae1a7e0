/*
 * Appends JSON members straight onto the caller's string, with key() writing the comma, name and
 * colon before each typed value.
 */
#include "qv-journal/ledger/canonical_text.h"

#include "qv-json/writer.h"

namespace qv::ledger {

void append_text(std::string& out, std::string_view text) { json::write_string(out, text, json::Separators::raw); }

// Called directly, it leaves the member open: the caller must append exactly one value to out()
// before the next key or close().
void MemberWriter::key(std::string_view name) {
  if (!first_) out_ += ',';
  first_ = false;
  append_text(out_, name);
  out_ += ':';
}

void MemberWriter::text(std::string_view name, std::string_view value) {
  key(name);
  append_text(out_, value);
}

void MemberWriter::u64(std::string_view name, std::uint64_t value) {
  key(name);
  out_ += std::to_string(value);
}

void MemberWriter::i64(std::string_view name, std::int64_t value) {
  key(name);
  out_ += std::to_string(value);
}

void MemberWriter::boolean(std::string_view name, bool value) {
  key(name);
  out_ += value ? "true" : "false";
}

void append_value(std::string& out, const json::Value& value) { json::write_to(out, value, json::Separators::raw); }

}  // namespace qv::ledger
