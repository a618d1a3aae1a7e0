// What the end of an unboxed-run session does with the cut key and the saved
// answers, judged against the copies taken when the session began.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qv::check_answers {

// Re-keys when the copies are a valid pair (a 32-byte key and answers that
// read back under its fingerprint), whether or not anything changed; else
// puts each changed file back to its copy, or removes it where there was
// none. Answers the standard-error text to report (without the program's
// name), or none when nothing was done. The first failure ends the repair and
// is the text.
std::optional<std::string> repair_after_unboxed(const std::filesystem::path& base,
                                                const std::optional<std::string>& key_copy,
                                                const std::optional<std::string>& answers_copy);

}  // namespace qv::check_answers
