/*
 * Turns a progress notice into JSON params and back, and words a confirmation's deadline. The two
 * directions share the member names, and both the engine's notice and the tool server's text go
 * through deadline_text, so the number and the words name the same minute.
 */
#include "qv-replies/progress_notice.h"

#include <cmath>

#include <fmt/format.h>

#include "qv-replies/count.h"

namespace qv::replies {

namespace {

constexpr std::string_view kDone = "done";
constexpr std::string_view kTotal = "total";

// Either name alone makes both required, so a misspelt partner is reported as missing instead of
// passing for a notice without a count.
std::expected<std::optional<ProgressCount>, std::string> count_of(const json::Value& params) {
  if (!params.find(kDone) && !params.find(kTotal)) return std::optional<ProgressCount>();
  auto done = read_count(params, kDone);
  if (!done) return std::unexpected(std::move(done.error()));
  auto total = read_count(params, kTotal);
  if (!total) return std::unexpected(std::move(total.error()));
  return std::optional<ProgressCount>(ProgressCount{*done, *total});
}

}  // namespace

json::Object ProgressNotice::to_json(json::Value id) const {
  // JSON has no way to write an infinity or a NaN.
  json::Value f = fraction && std::isfinite(*fraction) ? json::Value(*fraction) : json::Value();
  json::Object params{{"id", std::move(id)}, {"message", json::Value(message)}, {"fraction", std::move(f)}};
  if (count) {
    params.push_back(std::string(kDone), count_json(count->done));
    params.push_back(std::string(kTotal), count_json(count->total));
  }
  if (reply_by_unix_s) params.push_back(std::string(kReplyByUnixS), count_json(*reply_by_unix_s));
  return params;
}

std::expected<ProgressNotice, std::string> ProgressNotice::from_json(const json::Value& params) {
  if (!params.is_object()) return std::unexpected(std::string("the notice's params are not an object"));
  ProgressNotice out;
  if (const json::Value* m = params.find("message"); m && m->is_string()) out.message = m->as_string();
  if (const json::Value* f = params.find("fraction"); f && f->is_number()) out.fraction = f->to_double();
  auto count = count_of(params);
  if (!count) return std::unexpected("the notice's " + count.error());
  out.count = *count;
  // Tests presence only, so a null deadline goes on to read_count and is refused.
  if (params.find(kReplyByUnixS)) {
    auto by = read_count(params, kReplyByUnixS);
    if (!by) return std::unexpected("the notice's " + by.error());
    out.reply_by_unix_s = *by;
  }
  return out;
}

ProgressNotice deadline_notice(std::uint64_t reply_ns) {
  // The + 1 moves past the reply second even when reply_ns is a whole second: 12:00:00 becomes
  // 12:00:01 and then 12:01, while 11:59:59 becomes 12:00:00 and stays there.
  const std::uint64_t s = reply_ns / 1'000'000'000ULL + 1;
  const std::uint64_t minute = s / 60 + (s % 60 != 0);
  return ProgressNotice{deadline_text(minute * 60), std::nullopt, std::nullopt, minute * 60};
}

std::string deadline_text(std::uint64_t reply_by_unix_s) {
  const std::uint64_t minute = reply_by_unix_s / 60;
  // % 24 drops the days and leaves the time of day.
  return fmt::format("confirm running, reply by {:02}:{:02} UTC at the latest", (minute / 60) % 24, minute % 60);
}

}  // namespace qv::replies
