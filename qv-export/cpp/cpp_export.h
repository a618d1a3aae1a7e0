// The C++ generator: one standalone C++17 program (standard library only)
// that reads a long CSV of bars and prints every universe symbol's target
// position per date; with QUORVEL_NO_MAIN defined it is a header holding
// only the runtime and `strategy::run`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qv-export/common/registry.h"
#include "qv-strategy/ir.h"

namespace qv::exporter::cpp {

// "{" + the quoted texts joined by ", " + "}".
std::string str_list(const std::vector<std::string>& texts);
std::vector<std::string> series_lines(const std::vector<common::SeriesSpec>& specs, std::string_view indent,
                                      std::string_view source);
// A validated description; C++ expresses every one.
std::string export_cpp(const ir::Strategy& s);

}  // namespace qv::exporter::cpp
