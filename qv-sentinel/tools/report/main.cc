// Test and benchmark tool: prints the review of each file named on the
// command line, one JSON line per file: the report as the scan reply
// writes it, or {"error": text} when the review made none. A file that
// cannot be read ends the tool with status 1.
#include <iostream>
#include <string>

#include "qv-json/writer.h"
#include "qv-sentinel/report/report.h"
#include "qv-sentinel/report/report_json.h"
#include "qv-sentinel/tools/source_file.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: qv-sentinel-report FILE...\n";
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    auto source = qv::sentinel_tools::read_source(argv[i]);
    if (!source) {
      std::cerr << "qv-sentinel-report: " << source.error() << '\n';
      return 1;
    }
    auto report = qv::report::analyze(*source);
    qv::json::Value out;
    if (report) {
      out = qv::report::report_json(*report);
    } else {
      qv::json::Object o;
      o.push_back("error", report.error().message());
      out = std::move(o);
    }
    std::cout << qv::json::write(out) << '\n';
  }
  return 0;
}
