/*
 * Settles which files, with their digests, a run may load, or gives the error that stops it. A
 * strategy in a skipped folder is refused before the project is scanned. Otherwise the review runs
 * on a shared blocking pool under the call's cancel token, and its outcome becomes either a
 * refusal or the list to approve.
 */
#include "quorvel-mcp/tools/code_review.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <variant>

#include "qv-sys/blocking_pool.h"
#include "quorvel-mcp/core/untrusted.h"
#include "quorvel-mcp/tools/review/paths.h"

namespace qv::mcp::tools {
namespace {

// Built on the first call, once even when callers race, and shared by all later ones.
sys::BlockingPool& review_pool() {
  static sys::BlockingPool pool;
  return pool;
}

}  // namespace

std::optional<ToolError> refuse_skipped(std::string_view root, std::string_view file) {
  // The path is tested as given and again relative to the root; a hit on either one refuses.
  if (!review::in_skipped(file) && !review::in_skipped(strategy_rel(root, file))) return std::nullopt;
  ToolError e = ToolError::make("unreviewable_code",
                                "This strategy is inside a folder Quorvel does not review (venv, site-packages, "
                                "node_modules or a folder starting with a dot).",
                                "Move the strategy into a project folder of its own, then run again.");
  e.untrusted_text = text::untrusted_up_to(file, 2048);
  return e;
}

std::expected<std::vector<app::CodeFile>, ToolError> code_to_approve(const std::string& root, std::string_view file,
                                                                    std::string_view sha256, const Call& call) {
  if (auto refused = refuse_skipped(root, file)) return std::unexpected(std::move(*refused));
  const app::CodeFile strategy{strategy_rel(root, file), std::string(sha256)};
  // A job that throws completes with none, as one that never ran.
  auto done = sys::run_blocking(review_pool(), call.cancel, [root]() -> std::optional<review::Review> {
    try {
      return review::review(root);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  });
  // The outer optional is empty when the job gave no result, the inner one when the review threw.
  // The order matters, since *done may be read only once done holds a value.
  if (!done || !*done) {
    return std::unexpected(ToolError::make("internal", "The code review stopped.", "Run again."));
  }
  if (auto* refusal = std::get_if<review::Refusal>(&**done)) {
    ToolError e = ToolError::make(refusal->kind, "Quorvel cannot review the code this run could load.",
                                  "Remove the file named in untrusted_text, then run again.");
    e.untrusted_text = text::untrusted_up_to(refusal->message, 2048);
    return std::unexpected(std::move(e));
  }
  auto files = std::get<std::vector<app::CodeFile>>(std::move(**done));
  // The strategy joins only if no equal entry is there, and the list is sorted again because
  // push_back leaves it last.
  if (std::find(files.begin(), files.end(), strategy) == files.end()) {
    files.push_back(strategy);
    std::stable_sort(files.begin(), files.end());
  }
  return files;
}

}  // namespace qv::mcp::tools
