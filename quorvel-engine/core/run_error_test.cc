/*
 * Builds one error of each kind and checks that its answer agrees with the table row at the same
 * index: code, message, and the names and order of the entries in `data`. Two further tests fix
 * the wording of resource limits and the exact JSON of a crash. The list of errors, the rows of
 * kRun and RunError's own indices have to stay in one order, and the first test stops where they
 * part.
 */
#include "quorvel-engine/core/run_error.h"

#include <gtest/gtest.h>

#include "qv-json/writer.h"
#include "quorvel-engine/core/error_tables.h"

namespace qv::core {
namespace {

// The position in this list is the row number in kRun, so a new kind goes in at the place of its
// row, not simply at the end.
std::vector<RunError> one_of_each() {
  using K = RunError::Kind;
  return {RunError::invalid_input("m"),
          RunError::outside_project("p"),
          RunError::bad_path("p", "m"),
          RunError::source_changed("p", "e", "s"),
          RunError::python_unavailable("m"),
          RunError::missing_dependency("pandas", "m"),
          RunError::data_error("OSError", "m", ""),
          RunError::user_exception("call", "ValueError", "m", "tb", "o", "e", true),
          RunError::entry_not_found("run", "s.py", {"a"}),
          RunError::bad_output("m", "o", "e"),
          RunError::timeout(5, "o", "e"),
          RunError::crashed("d", std::nullopt, 9, "o", "e"),
          RunError::cancelled(),
          RunError::internal("m", "tb", "e"),
          RunError::io_message("m"),
          RunError::engine_sandbox_unavailable("m"),
          RunError::gate_refusal(K::CodeNotSource, "p"),
          RunError::gate_refusal(K::CodeOutside, "p"),
          RunError::gate_refusal(K::CodingRefused, "p"),
          RunError::gate_refusal(K::PythonChildRefused, "p"),
          RunError::resource_limit("threads", 256, "o", "e")};
}

TEST(RunErrorAnswer, EveryKindMatchesItsRow) {
  auto errors = one_of_each();
  ASSERT_EQ(errors.size(), error_tables::kRun.size());
  for (std::size_t i = 0; i < errors.size(); ++i) {
    const auto& row = error_tables::kRun[i];
    ASSERT_EQ(errors[i].index(), i);
    EXPECT_EQ(errors[i].kind_word(), row.kind);
    RpcError e = run_error(errors[i]);
    EXPECT_EQ(e.code, row.code) << row.kind;
    EXPECT_EQ(e.message, errors[i].text());
    // kind first, then the row's members in its order
    ASSERT_GE(e.data.size(), 1u);
    EXPECT_EQ(e.data[0].first, "kind");
    // A row's member list may end early at an empty name. n counts the names before it, and `data`
    // must hold n + 1 entries, the extra one being the kind.
    std::size_t n = 0;
    while (n < row.members.size() && !row.members[n].empty()) ++n;
    ASSERT_EQ(e.data.size(), n + 1) << row.kind;
    for (std::size_t m = 0; m < n; ++m) EXPECT_EQ(e.data[m + 1].first, row.members[m]) << row.kind;
  }
}

TEST(RunErrorAnswer, ALimitNamesItselfAndHowToRaiseIt) {
  // Sizes appear in binary units: 9'700'000'000 / 2^30 is about 9.03 and shows as 9.0,
  // 9'900'000'000 is about 9.22 and shows as 9.2, while 12 << 30 is a whole number of GiB and
  // shows no decimals.
  const struct {
    RunError error;
    std::string_view starts;
  } cases[] = {
      {RunError::resource_limit("memory", 12ULL << 30, "", ""), "the strategy used more than 12 GiB of memory"},
      {RunError::resource_limit("memory", 9'700'000'000, "", ""), "the strategy used more than 9.0 GiB of memory"},
      {RunError::resource_limit("memory", 9'900'000'000, "", ""), "the strategy used more than 9.2 GiB of memory"},
      {RunError::resource_limit("memory", 256ULL << 20, "", ""), "the strategy used more than 256 MiB of memory"},
      {RunError::resource_limit("threads", 300, "", ""), "the strategy ran more than 300 threads"},
      {RunError::resource_limit("descriptors", 1024, "", ""), "the strategy used up its 1024 file descriptors"},
      {RunError::resource_limit("disk", 1ULL << 30, "", ""), "the strategy wrote more than 1 GiB to disk"},
      {RunError::resource_limit("disk_full", 12 << 10, "", ""),
       "the disk that holds the run's folder is full (12 KiB left)"},
  };
  for (const auto& c : cases) {
    RpcError e = run_error(c.error);
    EXPECT_EQ(e.code, -32011);
    EXPECT_TRUE(e.message.starts_with(c.starts)) << e.message;
  }
  // The cases are picked by position: 0 is a memory limit, 4 threads and 6 disk. Inserting a case
  // before them shifts these checks.
  EXPECT_NE(run_error(cases[0].error).message.find("QUORVEL_RUN_MEMORY_MIB"), std::string::npos);
  EXPECT_NE(run_error(cases[4].error).message.find("QUORVEL_RUN_THREADS"), std::string::npos);
  EXPECT_NE(run_error(cases[6].error).message.find("QUORVEL_RUN_DISK_MIB"), std::string::npos);
  // Empty output stays in `data` as empty strings and is not dropped.
  EXPECT_EQ(json::write(run_error(cases[4].error).data),
            R"({"kind":"resource_limit","limit":"threads","value":300,"stdout":"","stderr":""})");
}

// An absent exit code is written as null, so the key is there whether the process exited or was
// killed.
TEST(RunErrorAnswer, CrashedCarriesNullExitCodeAndTheSignal) {
  RpcError e = run_error(RunError::crashed("killed by signal 9 (SIGKILL)", std::nullopt, 9, "", ""));
  EXPECT_EQ(e.code, -32013);
  const std::string expected =
      R"J({"kind":"crashed","description":"killed by signal 9 (SIGKILL)","exit_code":null,"signal":9,)J"
      R"J("stdout":"","stderr":""})J";
  EXPECT_EQ(json::write(e.data), expected);
}

}  // namespace
}  // namespace qv::core
