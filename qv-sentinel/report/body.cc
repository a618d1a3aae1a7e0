#include "qv-sentinel/report/body.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "qv-sentinel/dump.h"
#include "qv-sentinel/pysrc/lexer.h"
#include "qv-sentinel/pysrc/parser.h"
#include "qv-sentinel/report/depth.h"
#include "qv-sentinel/report/exc.h"
#include "qv-sentinel/report/findings_step.h"
#include "qv-sentinel/report/params.h"
#include "qv-sentinel/report/prepass.h"
#include "qv-sentinel/report/token_scan.h"
#include "qv-sys/sha256.h"
#include "qv-sys/stack_thread.h"

namespace qv::report {

namespace {

constexpr std::uint64_t kConverterDepth = 10100;
constexpr std::uint64_t kMaxStructuralDepth = 9996;
constexpr std::uint64_t kMaxChainDepth = 5967;
constexpr std::uint64_t kRecursionDepth = 498;

// An error's line and its column in characters, both 1-based, as CPython's
// SyntaxError gives them; the text's newlines are normalised to "\n".
SyntaxAt place(std::string_view text, const pysrc::SyntaxError& error) {
  const std::string_view before = text.substr(0, std::min<std::size_t>(error.offset, text.size()));
  const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  SyntaxAt at;
  at.line = static_cast<std::uint32_t>(std::count(before.begin(), before.end(), '\n') + 1);
  at.col = 1 + static_cast<std::uint32_t>(
                   std::count_if(before.begin() + line_start, before.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  at.message = error.message;
  return at;
}

Report syntax_error_report(std::string_view text = {}, const pysrc::SyntaxError* error = nullptr) {
  Report r;
  r.syntax_error = true;
  if (error) r.syntax_at = place(text, *error);
  return r;
}

// The parser reports CPython 3.13's own limits (201 nested brackets, 100
// indentation levels, decimal literals over 4,300 digits, inconsistent
// tabs) as the syntax errors CPython raises, so its earliest error is the
// one CPython would report.
const pysrc::SyntaxError* syntax_error_of(const pysrc::Parse& parse) { return pysrc::first_error(parse); }

// The first syntax error of the text before a deep point; an error that only
// says the cut text ended too soon is no error of the code.
std::optional<pysrc::SyntaxError> first_syntax_error(std::string_view prefix) {
  pysrc::Parse parse = pysrc::parse_module(prefix);
  if (parse.ended_early) return std::nullopt;
  const pysrc::SyntaxError* error = syntax_error_of(parse);
  return error ? std::optional<pysrc::SyntaxError>(*error) : std::nullopt;
}

std::string structure_hash(const pyast::Node& module) {
  std::string dump;
  pyast::dump_node(module, true, dump);
  return sys::sha256_hex(dump);
}

// The recursive dump of a tree below the recursion depth, and its chains
// of operands, fit in this.
constexpr std::size_t kSummaryStack = 67108864;

// What a report says of the module besides its findings; none where the
// step raised.
struct Summary {
  std::optional<Params> params;
  std::optional<std::string> hash;
};

Summary summarize_module(const pyast::Node& module, bool with_hash) {
  Summary s;
  s.params = exc::guarded([&] { return module_params(module); });
  if (with_hash) s.hash = exc::guarded([&] { return structure_hash(module); });
  return s;
}

}  // namespace

std::expected<Report, SentinelError> analysis_body(std::string_view text, const sys::CancelToken& cancel) {
  // Every tree of the review is made and released within this call.
  pyast::NodeArena arena;
  auto cancelled = [&] { return cancel.cancelled(); };
  if (std::memchr(text.data(), 0, text.size()) || text.starts_with("\xEF\xBB\xBF")) return syntax_error_report();

  pysrc::Lexed lexed = pysrc::lex(text);
  Prepass pre = prepass(text, lexed.tokens);
  if (pre.end == Prepass::End::TooLarge) return std::unexpected(SentinelError::too_large(text.size(), kMaxTokens + 1));
  if (pre.end == Prepass::End::TooDeep || (pre.end == Prepass::End::Refused && pre.deep_point)) {
    auto err = first_syntax_error(text.substr(0, *pre.deep_point));
    if (err && err->offset < *pre.deep_point) return syntax_error_report(text, &*err);
    return std::unexpected(SentinelError::too_deep(pre.highest_cost));
  }
  if (pre.end == Prepass::End::Refused) {
    // A text the lexer stopped on is placed as the parser meets its error
    // (an earlier parser error comes first, as in CPython); a refusal of the
    // pre-pass's own limits has no place.
    if (lexed.tokens.empty() || lexed.tokens.back().kind != pysrc::Tok::Error) return syntax_error_report();
    pysrc::Parse parse = pysrc::parse_lexed(text, std::move(lexed));
    return syntax_error_report(text, syntax_error_of(parse));
  }
  if (cancelled()) return std::unexpected(SentinelError::cancelled());

  pysrc::Parse parse = pysrc::parse_lexed(text, std::move(lexed));
  const pysrc::SyntaxError* err = syntax_error_of(parse);
  if (err && pre.deep_point && err->offset >= *pre.deep_point)
    return std::unexpected(SentinelError::too_deep(pre.highest_cost));
  if (err) {
    // The parser's nesting guard is the converter's: past it the code is
    // too deep for CPython rather than wrong.
    if (parse.too_complex) return std::unexpected(SentinelError::too_deep(kConverterDepth));
    return syntax_error_report(text, err);
  }
  TokenScan scanned = scan_tokens(text, parse.tokens);
  pyast::NodePtr module = std::move(parse.module);
  parse = {};
  if (cancelled()) return std::unexpected(SentinelError::cancelled());

  Depth depth = py_depth(*module);
  if (depth.structural >= kMaxStructuralDepth || depth.chain >= kMaxChainDepth)
    return std::unexpected(SentinelError::too_deep(std::max(depth.structural, depth.chain)));

  Report report;
  report.hash_unstable = scanned.hash_unstable;
  bool recursion = depth.structural >= kRecursionDepth;
  Summary summary;
  auto summarize = [&] { summary = summarize_module(*module, !recursion); };
  // The parameters and the hash only read the tree: beside a review they
  // are worked out on a thread of their own while the rules run.
  std::optional<std::expected<sys::ThreadEnd, std::string>> summary_end;
  std::jthread summary_thread;
  if (!recursion) {
    try {
      summary_thread =
          std::jthread([&] { summary_end = sys::run_on_stack_thread("qv-sentinel-sum", kSummaryStack, summarize); });
    } catch (const std::system_error&) {
      // No thread to be had: worked out below instead.
    }
  }
  if (recursion) {
    report.analysis_skipped = SkipReason::Recursion;
  } else if (auto found = exc::guarded([&] { return run(*module, text, scanned.comments, &cancel); })) {
    report.findings = std::move(found->kept);
    report.suppressed = std::move(found->suppressed);
  } else {
    report.analysis_skipped = SkipReason::Error;
  }
  if (summary_thread.joinable()) summary_thread.join();
  if (cancelled()) return std::unexpected(SentinelError::cancelled());
  if (!summary_end || !*summary_end) {
    summarize();  // a review of recursion, or no thread to be had
  } else if (**summary_end == sys::ThreadEnd::panicked) {
    return std::unexpected(SentinelError::internal("analyzer thread panicked"));
  }
  if (summary.params) report.params = std::move(*summary.params);
  if (summary.hash) report.structure_hash = std::move(*summary.hash);
  return report;
}

}  // namespace qv::report
