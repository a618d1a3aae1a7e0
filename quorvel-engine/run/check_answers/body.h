// The saved check answers as stored in `check-answers.v1`: one body written
// as compact JSON with a checksum over its own text.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qv::check_answers {

// A final answer of one content: `a` is "fail" or "nv", `why` its code word.
struct FinalRec {
  std::string c;
  std::string a;
  std::string why;
  friend bool operator==(const FinalRec&, const FinalRec&) = default;
};

// A pass seen for a content with the positions it passed with.
struct Answer {
  std::string c;
  std::string p;
  std::uint64_t at = 0;
  friend bool operator==(const Answer&, const Answer&) = default;
};

struct Body {
  std::uint32_t v = 1;
  std::string key_fp;
  std::vector<FinalRec> final;
  std::map<std::string, std::uint32_t> tries;  // ascending byte order of the key
  std::vector<Answer> answers;
  std::string sum;
  friend bool operator==(const Body&, const Body&) = default;
};

// The 64 hex digits of SHA-256 over the body written with an empty `sum`.
std::string sum_of(const Body& body);

// Sets `sum` and answers the file's bytes (compact JSON, no newline).
std::string encode(Body& body);

// Reads a file's bytes strictly: all six members and no others, the version,
// and the checksum.
std::expected<Body, std::string> parse(std::string_view bytes);

}  // namespace qv::check_answers
