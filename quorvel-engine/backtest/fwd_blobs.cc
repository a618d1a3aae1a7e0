/*
 * Copies what a trial rested on in two separate flows. keep() reads the pinned code into memory
 * under hash names, and commit() later writes those bytes; forward_copy() writes one JSON record
 * straight away. Both end in write_named with a matcher that decides whether a file already there
 * may stand. keep() and forward_copy() look at the switch on each call, whereas commit() relies on
 * the folder found by keep().
 */
#include "quorvel-engine/backtest/fwd_blobs.h"

#include <fmt/format.h>

#include <cstdio>
#include <system_error>

#include "qv-json/reader.h"
#include "qv-json/writer.h"
#include "qv-sys/sha256.h"
#include "qv-sys/user_dirs.h"
#include "quorvel-engine/backtest/io_kind.h"
#include "quorvel-engine/run/project_code.h"
#include "quorvel-engine/backtest/forward_open.h"

namespace qv::fwd_blobs {

namespace {

void say(const std::string& line) {
  const std::string text = "quorvel-engine: " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// <base>/ledger while the switch is on.
std::optional<std::filesystem::path> ledger_when_on() {
  auto base = anchor::base_dir();
  if (!base || !flag_on(*base / "ledger")) return std::nullopt;
  return *base / "ledger";
}

bool blob_matches(const std::string& name, const std::string& content) { return sys::sha256_hex(content) == name; }

// A trial-line file is named by its line: the first writer's copy stands,
// whatever line end it kept.
bool open_matches(const std::string& name, const std::string& content) {
  // A torn copy does not parse, so it counts as no match and gets written again. The name covers
  // raw_line alone, so the other fields play no part.
  auto parsed = json::read(content);
  if (!parsed || !parsed->is_object()) return false;
  const json::Value* raw = parsed->find("raw_line");
  return raw && raw->is_string() && sys::sha256_hex(forward_open::without_line_end(raw->as_string())) + ".json" == name;
}

}  // namespace

bool flag_on(const std::filesystem::path& folder) {
  std::error_code ec;
  // ec is tested last because the call to its left is what sets it.
  return std::filesystem::symlink_status(folder / "fwd-on", ec).type() == std::filesystem::file_type::regular && !ec;
}

std::optional<Kept> keep(const std::string& root, const std::string& stored_file, const std::string& scan_sha256,
                         const std::optional<std::map<std::string, std::string>>& pins) {
  auto ledger = ledger_when_on();
  if (!ledger) return std::nullopt;
  auto code = checks::truncate::ProjectCode::read(root, stored_file, scan_sha256, pins ? &*pins : nullptr);
  if (!code) {
    say("fwd-blobs: not kept: a pinned file did not match its pin");
    return std::nullopt;
  }
  Kept kept{*ledger / "fwd-blobs", {}};
  // Hashing and moving the same bytes in one call is sound: std::move is only a cast, and the
  // bytes leave when the pair is built, after the hash was taken.
  for (auto& [path, bytes] : code->entries) kept.blobs.emplace_back(sys::sha256_hex(bytes), std::move(bytes));
  return kept;
}

void commit(const Kept& kept) {
  if (auto written = write_named(kept.folder, kept.blobs, blob_matches); !written)
    say(fmt::format("fwd-blobs: not kept: io {}", backtest::io_kind_name(written.error())));
}

void forward_copy(std::string_view raw_line, const std::string& entry, const json::Object& params,
                  const std::optional<json::Object>& grid) {
  auto ledger = ledger_when_on();
  if (!ledger) return;
  // The line is stored with its ending while the name below is taken without it. A missing grid is
  // written as null.
  const json::Object record{{"raw_line", std::string(raw_line)},
                            {"entry", entry},
                            {"params", params},
                            {"grid", grid ? json::Value(*grid) : json::Value()}};
  const std::string name = sys::sha256_hex(forward_open::without_line_end(raw_line)) + ".json";
  if (auto written = write_named(*ledger / "fwd-open", {{name, json::write(record)}}, open_matches); !written)
    say(fmt::format("fwd-open: not kept: io {}", backtest::io_kind_name(written.error())));
}

}  // namespace qv::fwd_blobs
