// The worker's end of the audit pipe: signed, chained lines written under one
// lock, at most 16 distinct hits, then one flood line.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "qv-py/protocol/audit/report.h"
#include "qv-py/protocol/audit/signing.h"

namespace qv::audit {

class Sink {
 public:
  explicit Sink(int fd) : fd_(fd) {}

  // Counts the hit and writes it when it is new and room is left.
  void hit(const Key& key, Class cls, std::string_view text);

  // "S|" + seq + "|" + total, once user code has ended.
  void seal(const Key& key);

  std::uint64_t total() const;
  std::uint64_t seq() const;

  // The first 120 characters, with "|", controls and C1 controls as "_".
  static std::string clean(std::string_view text);

 private:
  // Signs and writes one body; after a write error every later line is dropped.
  void line(const Key& key, std::string_view body);

  mutable std::mutex mutex_;
  int fd_;
  std::set<std::pair<Class, std::string>> written_;
  std::uint64_t seq_ = 0;
  Digest prev_{};
  std::uint64_t kept_ = 0;
  std::uint64_t total_ = 0;
  bool failed_ = false;
};

}  // namespace qv::audit
