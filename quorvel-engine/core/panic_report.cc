/*
 * Turns an escaped C++ exception into a stored record and a line on standard error. Both ways in,
 * the terminate handler and task_failed, describe the exception, write the record first and then
 * print; the handler ends the process, while task_failed returns text for the request's answer.
 */
#include "quorvel-engine/core/panic_report.h"

#include <chrono>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "qv-report/panic_site.h"
#include "qv-report/spool.h"
#include "quorvel-engine/core/diag.h"

namespace qv::panic_report {

namespace {

std::int64_t now_millis() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : ms;
}

// The record for a panic at `file`:`line` (either may be unknown). Failures
// to write it are ignored: the report on standard error still goes out.
void write_record(const std::optional<std::string>& file, std::optional<std::uint32_t> line) {
  const std::int64_t at = now_millis();
  auto spool = report::Spool::for_current_user();
  if (!spool) return;
  // A file the panic table does not give back is left out, and its line number with it, so the
  // record never holds a line without a file.
  std::optional<std::string_view> listed = file ? report::panic_table_file(*file) : std::nullopt;
  (void)spool->write_engine_panic(listed, listed ? line : std::nullopt, at);
}

// There may be no current exception, for instance when a joinable std::thread is destroyed; a
// fixed message then stands in.
void on_terminate() {
  report::PanicSite d = std::current_exception() ? report::describe_panic(std::current_exception())
                                                 : report::PanicSite{"terminate called", std::nullopt, std::nullopt};
  write_record(d.file, d.line);
  diag(fmt::format("panicked at {}:{}: {}", d.file.value_or("<unknown>"), d.line.value_or(0), d.message));
  // A terminate handler must not return.
  std::abort();
}

}  // namespace

void install() { std::set_terminate(on_terminate); }

std::string task_failed(std::exception_ptr failure) {
  report::PanicSite d = report::describe_panic(failure);
  write_record(d.file, d.line);
  diag(fmt::format("request task panicked at {}:{}: {}", d.file.value_or("<unknown>"), d.line.value_or(0),
                   d.message));
  return fmt::format("the request failed inside the engine: {}", d.message);
}

}  // namespace qv::panic_report
