// The canonical compact JSON of ledger lines: no white space, texts with
// only the escapes \" \\ \b \t \n \f \r and \u00xx below U+0020, every other
// character (DEL and non-ASCII included) as its own UTF-8 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qv-json/value.h"

namespace qv::ledger {

void append_text(std::string& out, std::string_view text);

// Writes `,"key":` (no comma before the first member of an object).
class MemberWriter {
 public:
  explicit MemberWriter(std::string& out) : out_(out) { out_ += '{'; }
  void key(std::string_view name);
  void text(std::string_view name, std::string_view value);
  void u64(std::string_view name, std::uint64_t value);
  void i64(std::string_view name, std::int64_t value);
  void boolean(std::string_view name, bool value);
  void close() { out_ += '}'; }
  std::string& out() { return out_; }

 private:
  std::string& out_;
  bool first_ = true;
};

// A parsed JSON value written back in the canonical form, members in stored order.
void append_value(std::string& out, const json::Value& value);

}  // namespace qv::ledger
