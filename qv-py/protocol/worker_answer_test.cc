#include "qv-py/protocol/worker_answer.h"

#include <gtest/gtest.h>

namespace qv::protocol {
namespace {

TEST(WorkerAnswer, Success) {
  auto a = decode_answer(R"({"ok": true, "rows": 2, "columns": ["t", "A"], "input_rows": 9, "python_ms": 5, "x": 1})");
  ASSERT_TRUE(a) << a.error().message();
  auto& ok = std::get<WorkerOk>(*a);
  EXPECT_EQ(ok.rows, 2u);
  EXPECT_EQ(ok.columns, (std::vector<std::string>{"t", "A"}));
  EXPECT_EQ(ok.python_ms, 5.0);
}

TEST(WorkerAnswer, FailureKindsReadTheirMembers) {
  auto a = decode_answer(R"({"kind": "internal", "message": "m", "traceback": ""})");
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(std::get<WorkerErr>(*a).kind, WorkerErrKind::internal);

  auto e = decode_answer(R"({"ok": false, "kind": "entry_not_found", "entry": "run", "available": []})");
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_TRUE(std::get<WorkerErr>(*e).available.empty());

  // The worker's own refusal objects put `ok` last; they read back whole.
  WorkerErr changed;
  changed.kind = WorkerErrKind::source_changed;
  changed.path = "a.py";
  changed.expected_sha256 = "11";
  changed.sha256 = "22";
  std::string text = refusal_answer(changed);
  EXPECT_EQ(text, R"({"kind":"source_changed","path":"a.py","expected_sha256":"11","sha256":"22","ok":false})");
  auto back = decode_answer(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<WorkerErr>(*back).sha256, "22");

  auto limit = decode_answer(R"({"ok": false, "kind": "resource_limit", "limit": "descriptors", "value": 1024})");
  ASSERT_TRUE(limit) << limit.error().message();
  EXPECT_EQ(std::get<WorkerErr>(*limit).limit, "descriptors");
  EXPECT_EQ(std::get<WorkerErr>(*limit).value, 1024u);
  EXPECT_FALSE(decode_answer(R"({"ok": false, "kind": "resource_limit", "limit": "threads"})"));

  auto data = decode_answer(data_error_answer("the data file changed after Quorvel read it"));
  ASSERT_TRUE(data);
  EXPECT_EQ(std::get<WorkerErr>(*data).exc_type, "OSError");
  EXPECT_EQ(data_error_answer("m"), R"({"ok":false,"kind":"data_error","exc_type":"OSError","message":"m","traceback":""})");
}

TEST(WorkerAnswer, Unreadable) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {R"({"ok": true, "rows": -1, "columns": [], "input_rows": 0, "python_ms": 1})",
       "unreadable worker result: invalid value: integer `-1`, expected u64"},
      {R"({"ok": true, "rows": 10.0, "columns": [], "input_rows": 0, "python_ms": 1})",
       "unreadable worker result: invalid type: floating point `10.0`, expected u64"},
      {R"({"ok": true, "columns": [], "input_rows": 0, "python_ms": 1})",
       "unreadable worker result: missing field `rows`"},
      {"not json", "unreadable worker result: expected ident at line 1 column 2"},
      {R"({"ok": "true"})", "unreadable worker error: missing field `kind`"},
      {R"({"ok": false, "kind": "bad_output", "kind": "internal"})", "unreadable worker error: duplicate field `kind`"},
      {R"({"kind": "entry_not_found", "entry": "run"})", "unreadable worker error: missing field `available`"},
      {R"({"kind": "nope"})",
       "unreadable worker error: unknown variant `nope`, expected one of `missing_dependency`, `data_error`, "
       "`user_exception`, `entry_not_found`, `bad_output`, `internal`, `source_changed`, `code_not_source`, "
       "`code_outside`, `coding_refused`, `python_child_refused`, `resource_limit`"},
      {R"({"kind": "bad_output", "message": 3})", "unreadable worker error: invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    auto a = decode_answer(c.text);
    ASSERT_FALSE(a) << c.text;
    EXPECT_EQ(a.error().message(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace qv::protocol
