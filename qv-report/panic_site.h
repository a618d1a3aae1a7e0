// Where a panic happened, as both programs' panic hooks record it: a C++
// exception that escaped stands for a panic, and a sys::PanicError carries
// its source location. The file is kept only as an entry of the panic
// location table (sources are named relative to the repository).
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace qv::report {

struct PanicSite {
  std::string message;
  std::optional<std::string> file;  // as the compiler named it
  std::optional<std::uint32_t> line;
};

PanicSite describe_panic(std::exception_ptr failure);

// The table entry of a compiler's source path, or none.
std::optional<std::string_view> panic_table_file(std::string_view compiler_file);

}  // namespace qv::report
