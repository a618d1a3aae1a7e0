// data.files: the price files of the open project and, for the files the
// caller names, a fingerprint and a short summary of each, read under one
// per-request time and byte budget, with unchanged files from the cache.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-json/value.h"
#include "qv-py/fs/beneath_read.h"
#include "quorvel-engine/data/data_files_walk.h"
#include "quorvel-engine/core/method.h"

namespace qv::data_files {

using OpenFile = std::function<std::expected<beneath::Opened, beneath::OpenError>(const std::string& root,
                                                                                  std::string_view rel)>;
using Summarize = std::function<std::expected<json::Object, std::string>(std::string_view bytes, std::string_view rel)>;
using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct Budgets {
  std::uint64_t file_bytes = 268'435'456;
  std::uint64_t request_bytes = 536'870'912;
  std::chrono::nanoseconds time = std::chrono::seconds(2);
  WalkCaps walk = {};
};

// The reply: {"files", "truncated", "partial", "skipped": {"name", "detail"}}.
Result<> files_with(const std::string& root, const std::vector<std::string>& detail, const OpenFile& open,
                    const Summarize& summarize, const Budgets& budgets = {},
                    const Clock& now = std::chrono::steady_clock::now);

// The word for a file the open operation refused.
std::string_view not_read_reason(const beneath::OpenError& error);

}  // namespace qv::data_files

namespace qv::methods {

Result<> data_files(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust);

}  // namespace qv::methods
