/*
 * Lists a project's data files and adds a summary and fingerprint to those the caller asks for in
 * detail. files_with walks the root, makes one JSON object per listed file, then lets a single
 * Reader serve the detail entries in order. The Reader carries the byte allowance and the start
 * time from file to file, so earlier entries can use up what later ones need. A file that cannot
 * be summarised stays in the list with a short reason, while a failed walk fails the whole
 * request.
 */
#include "quorvel-engine/data/data_files.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "qv-data/file_summary/summary.h"
#include "quorvel-engine/data/data_files_params.h"
#include "quorvel-engine/core/gate.h"
#include "quorvel-engine/project/project_open.h"
#include "qv-sys/sha256.h"

namespace qv::data_files {

using file_summary::cache_get;
using file_summary::cache_put;
using file_summary::Key;
using file_summary::settled;

namespace {

Stamp stamp_of(const beneath::Metadata& m) {
  // The product is formed in 128 bits, since 64-bit nanoseconds run out for dates after the year
  // 2262.
  auto ns = [](const timespec& t) { return static_cast<__int128>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return Stamp{m.device, m.inode, m.size, ns(m.modified), ns(m.changed)};
}

// Members already there keep their place and take the new value.
void merge(json::Object& into, json::Object from) {
  for (auto& [key, value] : from) into.set(std::move(key), std::move(value));
}

struct Outcome {
  std::optional<json::Object> summary;
  std::string_view reason;  // when there is no summary
};

Outcome not_read(std::string_view reason) { return Outcome{std::nullopt, reason}; }

class Reader {
 public:
  Reader(const std::string& root, const OpenFile& open, const Summarize& summarize, const Budgets& budgets,
         const Clock& now, std::chrono::steady_clock::time_point began)
      : root_(root), open_(open), summarize_(summarize), budgets_(budgets), now_(now), began_(began),
        remaining_(budgets.request_bytes) {}

  Outcome read(const Listed& file) {
    if (!file.name_ok) return not_read("name");
    if (file.size > budgets_.file_bytes) return not_read("too_big");
    // Looked up before the budget check, so a cached summary is still returned once time or bytes
    // have run out.
    if (auto stamp = settled(file.stamp))
      if (auto hit = cache_get(Key{root_, file.rel, *stamp})) return Outcome{std::move(*hit), {}};
    if (now_() - began_ >= budgets_.time || file.size > remaining_) return not_read("budget");

    auto opened = open_(root_, file.rel);
    if (!opened) return not_read(not_read_reason(opened.error()));
    // The size is checked again on the opened file, which may have changed since the walk listed
    // it.
    const std::uint64_t size = opened->meta.size;
    if (size > budgets_.file_bytes) return not_read("too_big");
    if (size > remaining_) return not_read("budget");

    const std::uint64_t before = remaining_;
    const std::uint64_t limit = std::min(remaining_, budgets_.file_bytes);
    // The extra byte reveals a file that grew past the limit: with a limit of 100, getting 101
    // bytes means there is too much.
    auto bytes = beneath::read_up_to(opened->file.get(), limit + 1);
    if (!bytes) return not_read("io");
    // Clamped because that extra byte can exceed the allowance: with 50 left, 51 bytes read bring
    // it to 0 instead of wrapping round.
    remaining_ -= std::min<std::uint64_t>(bytes->size(), remaining_);
    // Names whichever cap was the tighter one before this read.
    if (bytes->size() > limit) return not_read(before < budgets_.file_bytes ? "budget" : "too_big");

    // The fingerprint is taken beside the summary: both only read the bytes.
    std::string fingerprint;
    std::optional<std::expected<json::Object, std::string>> summary;
    {
      // The thread joins at the closing brace, so fingerprint is complete before it is used below
      // and bytes outlives the hashing.
      std::jthread hashing([&] { fingerprint = "sha256:" + sys::sha256_hex(*bytes); });
      summary = summarize_(*bytes, file.rel);
    }
    if (!*summary) return not_read("invalid");
    json::Object& object = **summary;
    object.set("bytes", json::Value(static_cast<unsigned long long>(bytes->size())));
    object.set("fingerprint", std::move(fingerprint));
    // A byte count that differs from the opened size means the file changed during the read, so
    // the summary is not stored under that stamp.
    if (bytes->size() == size)
      if (auto stamp = settled(stamp_of(opened->meta))) cache_put(Key{root_, file.rel, *stamp}, object);
    return Outcome{std::move(object), {}};
  }

 private:
  // The references are borrowed, so the arguments have to outlive the Reader.
  const std::string& root_;
  const OpenFile& open_;
  const Summarize& summarize_;
  const Budgets& budgets_;
  const Clock& now_;
  std::chrono::steady_clock::time_point began_;
  // What the whole request may still read. Bytes are charged even when the summary then turns out
  // invalid.
  std::uint64_t remaining_;
};

}  // namespace

std::string_view not_read_reason(const beneath::OpenError& error) {
  using Kind = beneath::OpenError::Kind;
  switch (error.kind) {
    case Kind::OutsideRoot:
    case Kind::BadName:
    case Kind::EngineOwned: return "name";
    case Kind::Symlink: return "link";
    case Kind::HardLinks: return "hard_link";
    case Kind::NotFile: return "not_regular";
    case Kind::Io: return error.is_not_found() ? "gone" : "io";
  }
  return "io";
}

Result<> files_with(const std::string& root, const std::vector<std::string>& detail, const OpenFile& open,
                    const Summarize& summarize, const Budgets& budgets, const Clock& now) {
  // Taken before the walk, so a slow walk leaves less time for summaries.
  const auto began = now();
  auto listing = walk(root, budgets.walk);
  if (!listing) return std::unexpected(std::move(listing.error()));

  std::vector<json::Object> objects;
  objects.reserve(listing->files.size());
  for (const auto& f : listing->files)
    objects.push_back(json::Object{{"path", f.rel}, {"bytes", json::Value(static_cast<unsigned long long>(f.size))}});

  Reader reader(root, open, summarize, budgets, now, began);
  std::uint64_t skipped_detail = 0;
  bool partial = false;
  for (const auto& entry : detail) {
    auto it = std::find_if(listing->files.begin(), listing->files.end(),
                           [&](const Listed& f) { return f.rel == entry; });
    // There is no object to carry a reason for an unlisted path, so it only shows in the count.
    if (it == listing->files.end()) {
      ++skipped_detail;
      continue;
    }
    // Objects were added in listing order, so an index into one list fits the other.
    json::Object& object = objects[static_cast<std::size_t>(it - listing->files.begin())];
    auto outcome = reader.read(*it);
    if (outcome.summary) {
      // The walk's "bytes" is replaced by the count actually read and keeps its place after
      // "path".
      merge(object, std::move(*outcome.summary));
      continue;
    }
    object.push_back("not_read", outcome.reason);
    ++skipped_detail;
    if (outcome.reason == "budget") partial = true;
  }

  json::Array files;
  files.reserve(objects.size());
  for (auto& o : objects) files.emplace_back(std::move(o));
  return json::Object{
      {"files", std::move(files)},
      {"truncated", listing->truncated},
      {"partial", partial},
      {"skipped", json::Object{{"name", json::Value(static_cast<unsigned long long>(listing->skipped_names))},
                               {"detail", json::Value(static_cast<unsigned long long>(skipped_detail))}}},
  };
}

}  // namespace qv::data_files

namespace qv::methods {

Result<> data_files(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust) {
  auto detail = data_files::read_files_params(params);
  if (!detail) return std::unexpected(std::move(detail.error()));
  auto project = project_for(engine, trust.root);
  if (!project) return std::unexpected(std::move(project.error()));
  // The lambda owns its root and detail list, so it does not depend on this function's locals.
  return gate::blocking<json::Value>(ctx, engine, [root = project->root, detail = std::move(*detail)] {
    return data_files::files_with(root, detail, beneath::open_read_nofollow, file_summary::summarize);
  });
}

}  // namespace qv::methods
