/*
 * Runs a review on a thread with a large stack of its own and hands its result back to the caller.
 * Oversized text is refused first, then line ends are normalised, so the analysis sees only LF.
 */
#include <string>

#include "qv-sentinel/report/body.h"
#include "qv-sentinel/report/newlines.h"
#include "qv-sentinel/report/report.h"
#include "qv-sys/stack_thread.h"

namespace qv::report {

namespace {

// The recursive parse, dump and rules of nested code, bounded by the depth
// limits, fit in this.
constexpr std::size_t kAnalysisStack = 536870912;

}  // namespace

std::expected<Report, SentinelError> analyze(std::string_view text) { return analyze(text, sys::CancelToken()); }

std::expected<Report, SentinelError> analyze(std::string_view text, const sys::CancelToken& cancel) {
  // Measured on the raw bytes before any copy is made; a text of exactly kMaxBytes passes.
  if (text.size() > kMaxBytes) return std::unexpected(SentinelError::too_large(text.size(), 0));
  std::string normalized = normalize_newlines(text);
  // Filled by the thread through a reference; still empty means the body never finished, which is
  // reported like a panic.
  std::optional<std::expected<Report, SentinelError>> result;
  auto end = sys::run_on_stack_thread("qv-sentinel", kAnalysisStack,
                                      [&] { result.emplace(analysis_body(normalized, cancel)); });
  if (!end) return std::unexpected(SentinelError::internal(end.error()));
  if (*end == sys::ThreadEnd::panicked || !result) return std::unexpected(SentinelError::internal("analyzer thread panicked"));
  return std::move(*result);
}

}  // namespace qv::report
