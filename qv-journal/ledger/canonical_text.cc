#include "qv-journal/ledger/canonical_text.h"

#include "qv-json/writer.h"

namespace qv::ledger {

void append_text(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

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

void append_value(std::string& out, const json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::string: append_text(out, value.as_string()); return;
    case json::Value::Kind::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value.as_array()) {
        if (!first) out += ',';
        first = false;
        append_value(out, item);
      }
      out += ']';
      return;
    }
    case json::Value::Kind::object: {
      MemberWriter w(out);
      for (const auto& [k, item] : value.as_object()) {
        w.key(k);
        append_value(out, item);
      }
      w.close();
      return;
    }
    default: json::write_to(out, value); return;
  }
}

}  // namespace qv::ledger
