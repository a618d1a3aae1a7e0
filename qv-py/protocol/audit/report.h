// The verified audit lines of one run, as the engine reads them back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv-py/protocol/audit/signing.h"

namespace qv::audit {

// The kind of a hit; the byte values are fixed.
enum class Class : std::uint8_t {
  Open = 0,
  Net = 1,
  Proc = 2,
  Native = 3,
  Cache = 4,
  Introspect = 5,
  Forge = 6,
  Flood = 7,
};

std::string_view class_name(Class c);
bool class_from_name(std::string_view name, Class& out);

}  // namespace qv::audit

namespace qv {

struct AuditReport {
  std::vector<std::pair<std::string, audit::Class>> hits;  // (text, class) in line order
  std::uint64_t total = 0;                                 // the seal's total
  bool sealed = false;
  bool tampered = false;

  // Never fails: anything wrong with the stream sets `tampered`, keeping the
  // hits read before it.
  static AuditReport from_bytes(const audit::Key& key, std::string_view bytes);
};

}  // namespace qv
