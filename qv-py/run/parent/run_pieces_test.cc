// The engine side's pieces that need no worker: input checks, source and
// data reading, environment, outcomes, tails and errors.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "qv-sys/sha256.h"
#include "qv-py/run/run_error.h"
#include "qv-py/run/parent/run_inputs.h"
#include "qv-py/run/tail.h"
#include "qv-py/run/parent/worker_outcome.h"
#include "qv-sys/utf8.h"

namespace qv::parent {
namespace {

namespace fs = std::filesystem;

// Each test works in its own project folder under the system's temporary folder, named by the
// process id. spec_ passes check_inputs as it stands, so a test that changes one field sees the
// error of that field alone.
class RunInputs : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qv-inputs-" + std::to_string(getpid()));
    fs::create_directories(root_ / "a");
    std::ofstream(root_ / "prices.csv") << "t,x\n1,2\n";
    std::ofstream(root_ / "s.py") << "def run(df): return df\n";
    // The link's own name lies inside the project while its target does not, so a check of the
    // path's text alone would accept it. The order test expects outside_project for it.
    fs::create_symlink("/etc/hostname", root_ / "outside.csv");
    spec_.root = root_.string();
    spec_.file = "s.py";
    spec_.entry = "run";
    spec_.data_path = "prices.csv";
    // RunSpec starts with a time-out of zero, which check_inputs refuses, so the fixture has to
    // set one.
    spec_.timeout = std::chrono::seconds(1);
  }
  void TearDown() override { fs::remove_all(root_); }
  // Folds the result into one string to compare: empty when the checks pass, otherwise the kind
  // word, a colon and the error's text.
  std::string check(RunSpec s) {
    auto r = check_inputs(s);
    return r ? "" : r.error().kind_word().data() + std::string(": ") + r.error().text();
  }
  fs::path root_;
  RunSpec spec_;
};

// A row with two faults shows which check comes first: an empty root together with the file "x"
// must report the root, not the missing .py ending.
TEST_F(RunInputs, ChecksInTheirOrder) {
  struct Case {
    std::function<void(RunSpec&)> change;
    std::string error;
  };
  // The near misses mark the edges: a bare ".py" has no name before its ending, "../s.py" passes
  // the ending check and then fails on its place, and one nanosecond is still a time-out above
  // zero, so the value must not be rounded to milliseconds first.
  std::vector<Case> cases = {
      {[](RunSpec&) {}, ""},
      {[](RunSpec& s) { s.root = ""; s.file = "x"; }, "invalid_input: invalid input: the project folder must be an absolute path"},
      {[](RunSpec& s) { s.root = "projects/x"; }, "invalid_input: invalid input: the project folder must be an absolute path"},
      {[](RunSpec& s) { s.file = "s.PY"; }, "invalid_input: invalid input: strategy file must end in .py: s.PY"},
      {[](RunSpec& s) { s.file = ".py"; }, "invalid_input: invalid input: strategy file must end in .py: .py"},
      {[](RunSpec& s) { s.file = "s.pyw"; }, "invalid_input: invalid input: strategy file must end in .py: s.pyw"},
      {[](RunSpec& s) { s.file = "s"; }, "invalid_input: invalid input: strategy file must end in .py: s"},
      {[](RunSpec& s) { s.file = "a/b.v2.py"; }, ""},
      {[](RunSpec& s) { s.file = "../s.py"; }, "outside_project: path leaves the project folder: ../s.py"},
      {[](RunSpec& s) { s.data_path = "gone.csv"; }, "invalid_input: invalid input: data file not found: gone.csv"},
      {[](RunSpec& s) { s.data_path = "outside.csv"; }, "outside_project: path leaves the project folder: outside.csv"},
      {[](RunSpec& s) { s.entry = "_run2"; }, ""},
      {[](RunSpec& s) { s.entry = "\xc3\xa9value"; }, ""},
      {[](RunSpec& s) { s.entry = "2run"; }, "invalid_input: invalid input: entry must be a Python function name, got \"2run\""},
      {[](RunSpec& s) { s.entry = "run-1"; }, "invalid_input: invalid input: entry must be a Python function name, got \"run-1\""},
      {[](RunSpec& s) { s.entry = ""; }, "invalid_input: invalid input: entry must be a Python function name, got \"\""},
      {[](RunSpec& s) { s.timeout = std::chrono::nanoseconds(1); }, ""},
      {[](RunSpec& s) { s.timeout = {}; }, "invalid_input: invalid input: timeout must be greater than zero"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    RunSpec s = spec_;
    cases[i].change(s);
    // This row expects success, so its file is made before the check; the folder a already comes
    // from SetUp.
    if (s.file == "a/b.v2.py") std::ofstream(root_ / "a/b.v2.py") << "";
    EXPECT_EQ(check(s), cases[i].error) << "case " << i;
  }
}

TEST_F(RunInputs, SourceLimitsHashAndText) {
  // The size limit is inclusive: 5,242,880 bytes are read, and the one byte appended below makes
  // 5,242,881, which is refused.
  std::string exact(kMaxSourceBytes, '#');
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before read_source opens it.
  std::ofstream(root_ / "big.py") << exact;
  spec_.file = "big.py";
  ASSERT_TRUE(read_source(spec_));
  std::ofstream(root_ / "big.py", std::ios::app) << "#";
  EXPECT_EQ(read_source(spec_).error().text(), "invalid input: strategy file is larger than 5 MB: big.py");

  spec_.file = "s.py";
  std::string sha = sys::sha256_hex("def run(df): return df\n");
  std::string upper = sha;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, and a plain char may be negative.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An approved hash in capitals must still match, so the comparison cannot be one of plain
  // strings.
  spec_.approved_sha256 = upper;
  EXPECT_EQ(*read_source(spec_), "def run(df): return df\n");
  spec_.approved_sha256 = std::string(64, '0');
  // On a mismatch the error carries the hash of the file as it is now, not the approved one, so
  // the caller can tell which source was found.
  auto changed = read_source(spec_);
  EXPECT_EQ(changed.error().kind(), RunError::Kind::SourceChanged);
  EXPECT_EQ(changed.error().sha256, sha);

  // The byte 0xff occurs nowhere in valid UTF-8, so this file fails the text check whatever
  // surrounds it.
  std::ofstream(root_ / "bad.py") << "x = '\xff'\n";
  spec_.file = "bad.py";
  spec_.approved_sha256 = std::string(64, '0');  // the hash is compared first
  EXPECT_EQ(read_source(spec_).error().kind(), RunError::Kind::SourceChanged);
  // Without an approved hash there is nothing to compare, and the same file now gets as far as the
  // text check.
  spec_.approved_sha256.reset();
  EXPECT_EQ(read_source(spec_).error().text(), "invalid input: strategy file is not UTF-8 text: bad.py");
}

TEST_F(RunInputs, DataFingerprint) {
  EXPECT_EQ(*data_fingerprint(spec_), sys::sha256_hex("t,x\n1,2\n"));
  spec_.data_path = "gone.csv";
  // A given hash is returned in place of one computed from the file. Capital letters are used so
  // that the change to lower case shows.
  spec_.data_sha256 = std::string(64, 'A');
  EXPECT_EQ(*data_fingerprint(spec_), std::string(64, 'a'));  // the file is not opened
}

TEST(WorkerEnv, KeepsOnlyTheNamedVariables) {
  // The entries are named strings because worker_env takes a char** like the process environment,
  // which needs writable storage that outlives the call.
  std::string a = "LC_ALL=C.UTF-8", b = "TZ=UTC", c = "SSH_AUTH_SOCK=/s", d = "PATH=/evil", e = "PYTHONPATH=/x";
  char* env[] = {a.data(), b.data(), c.data(), d.data(), e.data(), nullptr};
  // Kept variables stay in the order of the input, and PATH comes last with a fixed value; the
  // engine's own PATH is not passed on.
  EXPECT_EQ(worker_env(env), (Environment{{"LC_ALL", "C.UTF-8"}, {"TZ", "UTC"}, {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}}));
  runtime::PythonRuntime rt;
  rt.home = "/usr";
  auto full = unfenced_env(env, rt, "/rt/pyc", "/tmp/run");
  // Returns the first entry of that name. The marker for a missing one keeps "not set" apart from
  // "set to an empty value".
  auto get = [&](const std::string& k) {
    for (auto& [n, v] : full)
      if (n == k) return v;
    return std::string("<none>");
  };
  EXPECT_EQ(get("PYTHONHOME"), "/usr");
  EXPECT_EQ(get("TMPDIR"), "/tmp/run");
  EXPECT_EQ(get("PYTHONPYCACHEPREFIX"), "/rt/pyc");
  EXPECT_EQ(get("PYTHONPATH"), "<none>");
}

TEST(WorkerOutcome, DeathsAreDescribed) {
  struct Case {
    std::optional<int> status;
    std::string text;
    std::optional<int> code, signal;
  };
  // The numbers are raw wait statuses: a signal sits in the low bits and an exit code in the next
  // byte, so 9 is death by SIGKILL and 64 << 8 is exit code 64. Status 0 is a failure here too,
  // because crashed is for a worker that left no result.
  const Case cases[] = {
      {SIGKILL, "Python worker died: killed by signal 9 (SIGKILL)", std::nullopt, 9},
      {40, "Python worker died: killed by signal 40 (unknown)", std::nullopt, 40},
      {0, "Python worker died: process exited with code 0 before returning a result (os._exit?)", 0, std::nullopt},
      {1 << 8, "Python worker died: process exited with code 1 before returning a result (os._exit?)", 1, std::nullopt},
      {64 << 8, "Python worker died: worker rejected its request (exit 64)", 64, std::nullopt},
      {65 << 8, "Python worker died: worker saw its stdin close (exit 65)", 65, std::nullopt},
      {66 << 8, "Python worker died: worker could not write its result (exit 66)", 66, std::nullopt},
      {std::nullopt, "Python worker died: process ended without an exit status", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    RunError e = crashed(c.status, "o", "e");
    EXPECT_EQ(e.text(), c.text);
    EXPECT_EQ(e.exit_code, c.code) << c.text;
    EXPECT_EQ(e.signal, c.signal) << c.text;
  }
  // Exit code 67 is the one taken as a sandbox refusal. The worker's stderr becomes part of the
  // text with its outer spaces and line break trimmed.
  auto refused = sandbox_refusal(67 << 8, "  qv-py worker: engine sandbox unavailable: fork was allowed\n");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->text(),
            "the engine sandbox could not be set up, so the run was refused: qv-py worker: engine sandbox unavailable: "
            "fork was allowed");
  // Another exit code or a death by signal gives no refusal, whatever stderr holds, so the caller
  // can go on to other explanations.
  EXPECT_FALSE(sandbox_refusal(66 << 8, "x"));
  EXPECT_FALSE(sandbox_refusal(SIGKILL, "x"));
}

TEST(WorkerOutcome, SandboxHintOnlyForFencedRefusals) {
  protocol::WorkerErr e;
  e.kind = protocol::WorkerErrKind::user_exception;
  e.phase = "call";
  struct Case {
    std::string exc_type, message;
    bool fenced, hint;
  };
  // The first two rows differ only in the fence, and the two OSError rows only in the message, so
  // the hint depends on both as well as on the exception type.
  const Case cases[] = {
      {"PermissionError", "[Errno 1] Operation not permitted", true, true},
      {"PermissionError", "[Errno 1] Operation not permitted", false, false},
      {"OSError", "[Errno 30] Read-only file system", true, true},
      {"OSError", "[Errno 2] No such file or directory", true, false},
      {"gaierror", "x", true, true},
      {"ValueError", "x", true, false},
  };
  for (const auto& c : cases) {
    e.exc_type = c.exc_type;
    e.message = c.message;
    RunError r = map_worker_err(e, "s.py", "", "", c.fenced);
    EXPECT_EQ(r.sandbox_hint, c.hint) << c.exc_type << c.message;
    // The hint goes on a line of its own after the message, which otherwise stays unchanged.
    EXPECT_EQ(r.message, c.hint ? c.message + "\n" + kSandboxHint : c.message);
  }
  protocol::WorkerErr missing;
  missing.kind = protocol::WorkerErrKind::entry_not_found;
  missing.entry = "main";
  EXPECT_EQ(map_worker_err(missing, "s.py", "", "", false).text(), "entry function \"main\" not found in s.py");
}

TEST(RunErrorText, FixedSentencesAndMembers) {
  EXPECT_EQ(RunError::gate_refusal(RunError::Kind::PythonChildRefused, "/usr/bin/python3").text(),
            "Your strategy tried to start a new Python process, so Quorvel did not start it. Run the work in this one "
            "process, or use threads, then run again.");
  EXPECT_EQ(RunError::timeout(1500, "", "").text(), "user code did not finish within 1500 ms; the worker was killed");
  EXPECT_EQ(RunError::io("wait for worker", ECHILD).text(), "I/O error: wait for worker: No child processes");
  // A crash lists its members even when they have no value: with an exit code and no signal, the
  // signal is there as null.
  auto members = RunError::crashed("d", 3, std::nullopt, "o", "e").members();
  ASSERT_EQ(members.size(), 5u);
  EXPECT_EQ(members[1].first, "exit_code");
  EXPECT_EQ(members[1].second, json::Value(3));
  EXPECT_TRUE(members[2].second.is_null());
  EXPECT_EQ(RunError::cancelled().kind_word(), "cancelled");
  EXPECT_EQ(RunError::engine_sandbox_unavailable("m").index(), 15u);
}

TEST(TailText, KeepsTheLastBytesAndCountsTheRest) {
  Tail tail;
  std::string chunk(8192, 'x');
  // Sends 100,000 bytes as twelve chunks of 8,192 and a last one of 1,696, so the limit is crossed
  // in the middle of a chunk.
  for (int sent = 0; sent < 100000; sent += 8192) tail.append(std::string_view(chunk).substr(0, std::min(8192, 100000 - sent)));
  std::string text = tail.text();
  // The tail keeps 65,536 bytes, and 100,000 - 65,536 = 34,464 are counted as dropped. The heading
  // comes on top of the kept bytes, not out of them.
  const std::string head = "[... 34464 earlier bytes dropped ...]\n";
  ASSERT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.size(), head.size() + 65536);
  // The literals are split because a hex escape takes in every hex digit that follows, so "\xffb"
  // would be read as one escape. The bad byte becomes U+FFFD and the valid two-byte letter stays.
  EXPECT_EQ(sys::lossy_utf8("a\xff" "b\xc3\xa9", sys::Replace::each_byte), "a\xef\xbf\xbd" "b\xc3\xa9");
}

}  // namespace
}  // namespace qv::parent
