#include "qv-export/export.h"

#include "qv-export/common/rule_lowering.h"
#include "qv-export/cpp/cpp_export.h"
#include "qv-export/cs/cs_export.h"
#include "qv-export/py/py_export.h"
#include "qv-export/rust/rust_export.h"
#include "qv-strategy/validate.h"

namespace qv::exporter {

namespace {

struct Target {
  std::string_view name;
  std::string_view label;
};

constexpr Target kNotYetGenerated[] = {{"mql5", "MQL5"},
                                       {"pine", "Pine"}};

constexpr std::string_view kMql5Allocation =
    "root: allocation trees hold several assets; an MT5 Expert Advisor trades one chart symbol. Export to Python, "
    "C++, Rust or C# instead.";
constexpr std::string_view kMql5Count = "an Expert Advisor runs on one chart symbol. Export one strategy per symbol.";

ExportError not_generated(std::string_view label) {
  return ExportError::not_expressible(std::string(label), {"this build has no generator for this language yet"});
}

}  // namespace

std::expected<std::string, ExportError> export_code(const ir::Strategy& s, std::string_view language) {
  if (language == "python") return py::export_python(s);
  if (language == "cpp") {
    if (auto v = validate::validate(s); !v) return std::unexpected(ExportError::invalid(v.error()));
    return cpp::export_cpp(s);
  }
  if (language == "rust") {
    if (auto v = validate::validate(s); !v) return std::unexpected(ExportError::invalid(v.error()));
    return rust::export_rust(s);
  }
  if (language == "csharp") {
    if (auto v = validate::validate(s); !v) return std::unexpected(ExportError::invalid(v.error()));
    return cs::export_csharp(s);
  }
  for (const auto& t : kNotYetGenerated) {
    if (language != t.name) continue;
    if (language != "pine")
      if (auto v = validate::validate(s); !v) return std::unexpected(ExportError::invalid(v.error()));
    if (language == "mql5") {
      auto single = common::single_chart_rule(s, "MQL5", kMql5Allocation, kMql5Count, "traded symbol");
      if (!single) return std::unexpected(single.error());
    }
    return std::unexpected(not_generated(t.label));
  }
  return std::unexpected(ExportError::unknown_language(std::string(language)));
}

}  // namespace qv::exporter
