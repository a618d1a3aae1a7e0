#include "quorvel-engine/methods/run_error.h"

#include <gtest/gtest.h>

#include "qv-json/writer.h"
#include "quorvel-engine/methods/error_tables.h"

namespace qv::methods {
namespace {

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
          RunError::gate_refusal(K::PythonChildRefused, "p")};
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
    std::size_t n = 0;
    while (n < row.members.size() && !row.members[n].empty()) ++n;
    ASSERT_EQ(e.data.size(), n + 1) << row.kind;
    for (std::size_t m = 0; m < n; ++m) EXPECT_EQ(e.data[m + 1].first, row.members[m]) << row.kind;
  }
}

TEST(RunErrorAnswer, CrashedCarriesNullExitCodeAndTheSignal) {
  RpcError e = run_error(RunError::crashed("killed by signal 9 (SIGKILL)", std::nullopt, 9, "", ""));
  EXPECT_EQ(e.code, -32013);
  const std::string expected =
      R"J({"kind":"crashed","description":"killed by signal 9 (SIGKILL)","exit_code":null,"signal":9,)J"
      R"J("stdout":"","stderr":""})J";
  EXPECT_EQ(json::write(e.data), expected);
}

}  // namespace
}  // namespace qv::methods
