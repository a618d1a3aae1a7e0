/*
 * Lets a child process die with the hook installed and compares the report it leaves with the
 * expected JSON, byte for byte. panic_report_of runs the child and reads the report back; expected
 * rebuilds the text around the time stored in that report, so the time itself is not checked. One
 * test panics at a known line of this file, the other throws a standard exception that carries no
 * place.
 */
#include "quorvel-mcp/reports/failure_report.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "qv-report/day.h"
#include "qv-report/records.h"
#include "qv-sys/panic.h"
#include "testing/cc/temp_dir.h"
#include "testing/cc/unprivileged.h"

namespace qv::mcp {
namespace {

std::filesystem::path g_marker;

void previous_hook() {
  std::ofstream(g_marker) << "previous hook ran";
  std::abort();
}

// Panics on a thread of a child that runs as nobody, whose spool lies in the
// throwaway QUORVEL_HOME; answers the one failure report it left.
std::string panic_report_of(const std::function<void()>& panic) {
  testing::TempDir dir;
  testing::hand_to_nobody(dir.path());
  g_marker = dir / "marker";
  (void)testing::run_unprivileged([&]() -> std::string {
    ::setenv("QUORVEL_HOME", dir.path().c_str(), 1);
    // Must come before install_panic_hook, which takes the handler it finds as the previous one.
    // The marker file then proves that on_panic called it.
    std::set_terminate(previous_hook);
    failure_report::install_panic_hook();
    // The hook reports the session's last run facts.
    (void)failure_report::run_facts(nullptr);
    // An exception that leaves a std::thread's function goes straight to std::terminate, so no
    // caller can catch it first.
    std::thread(panic).join();
    return "the panic did not end the process";
  });
  std::string out;
  const auto pending = dir / ".config/quorvel/reports/pending";
  // Without the marker or the folder the result stays empty, which both tests assert against
  // before comparing.
  if (std::filesystem::exists(g_marker) && std::filesystem::exists(pending)) {
    for (const auto& e : std::filesystem::directory_iterator(pending)) out += dir.read(e.path());
  }
  return out;
}

std::string expected(const std::string& bytes, const std::string& file, const std::string& line) {
  auto record = report::PendingRecord::from_bytes(bytes);
  if (!record) return "not a report: " + bytes;
  return R"({"at":)" + std::to_string(record->at) + R"(,"report":{"day":")" +
         report::Day::of_millis(record->at).to_string() +
         R"(","source":"mcp_panic","tool":null,"kind":null,"code":null,"exit_class":null,"exit_code":null,)"
         R"("reason":null,"process_type":null,"error_class":null,"panic_file":)" +
         file + R"(,"panic_line":)" + line +
         R"(,"sandbox":"off","headless":true,"client":"other","agent_called":false,"outcome":null,)"
         R"("repeat_24h":"1","session_calls":null,"uptime":"<1m"}})";
}

// clang-format off
void panic_here() { sys::panic("broken invariant"); } constexpr int kPanicLine = __LINE__;
// clang-format on

TEST(PanicHook, APanicOfOurOwnCodeNamesItsPlace) {
  const std::string bytes = panic_report_of(panic_here);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes, expected(bytes, "\"quorvel-mcp/reports/failure_report_test.cc\"", std::to_string(kPanicLine)));
}

TEST(PanicHook, APanicWithoutAPlaceOfOursIsOther) {
  const std::string bytes = panic_report_of([] { throw std::runtime_error("from a library"); });
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes, expected(bytes, "\"other\"", "null"));
}

}  // namespace
}  // namespace qv::mcp
