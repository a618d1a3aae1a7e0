// The exported file's name and content: a slug of the strategy's name, the
// first 8 digits of its hash and the language's extension; the verdict line,
// then the generated code.
#pragma once

#include <string>
#include <string_view>

namespace qv::exports {

inline constexpr std::string_view kVerdict = "Quorvel verdict: none (exported from IR; no Quorvel run)";

// At most 48 characters of lowercase ASCII letters, digits and single
// hyphens, never at either end; "strategy" when nothing is left.
std::string name_slug(std::string_view name);

// The verdict line in the language's comment form before the code, or right
// after its first line when the code opens with a "#!" line, which must stay
// first for the file to run as a program.
std::string with_verdict(std::string_view code, std::string_view comment);

}  // namespace qv::exports
