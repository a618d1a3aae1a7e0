#include "quorvel-engine/lab/card_page_fill.h"

namespace qv::card {

std::string script_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  bool in_string = false;
  bool after_backslash = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '\xe2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
      out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else if (in_string && !after_backslash && c == '/') {
      out += "\\/";
    } else if (in_string && !after_backslash && c == ':') {
      out += "\\u003a";
    } else {
      out += c;
    }
    if (in_string && !after_backslash && c == '"') in_string = false;
    else if (!in_string && c == '"') in_string = true;
    after_backslash = in_string && !after_backslash && c == '\\';
  }
  return out;
}

std::string fill_page(std::string_view page_template, std::string_view json_text) {
  const std::string data = script_safe(json_text);
  std::string out;
  out.reserve(page_template.size() + data.size());
  std::size_t from = 0;
  for (std::size_t at; (at = page_template.find(kDataMarker, from)) != std::string_view::npos;) {
    out.append(page_template.substr(from, at - from)).append(data);
    from = at + kDataMarker.size();
  }
  out.append(page_template.substr(from));
  return out;
}

}  // namespace qv::card
