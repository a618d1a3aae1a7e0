// The agent's views of the engine's replies for the resources: short,
// checked JSON objects. Replies of the wrong shape never fail: a missing
// member or one of another type takes its fallback (null, 0, false, empty).
// Text that came from files or code travels only in `untrusted_text`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qv-json/value.h"

namespace qv::mcp::resources {

inline constexpr std::uint64_t kPageSize = 200;
inline constexpr std::size_t kMaxMetrics = 40;

// lab://lessons: checks, data_findings, method and sentinel lesson links.
json::Value lessons();

// {ideas, total} of an idea.list reply.
json::Value ideas_view(const json::Value& reply);

// {page, pages, runs, total} of a journal.list reply.
json::Value journal_view(const json::Value& reply, std::uint32_t page);

// {checks: null, note, run_id, verdict} of a verdict.get reply.
json::Value run_report_view(std::string_view run_id, const json::Value& reply);

// The card data written into a rendered card page, or nothing.
std::optional<json::Value> card_data(std::string_view page);

}  // namespace qv::mcp::resources
