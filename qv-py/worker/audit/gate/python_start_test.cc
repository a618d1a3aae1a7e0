// Starting Python again is refused, however the start is spelled.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qv-py/worker/audit/gate/python_start.h"
#include "qv-py/worker/audit/testing/embedded_child.h"

namespace qv::code_gate {
namespace {

using qv::testing::RunSpec;
using qv::testing::TempDir;
namespace fs = std::filesystem;

// The interpreter list is empty, so the name alone decides. "/opt/python3/bin" shows that just the
// last component counts.
TEST(PythonStart, NamesThatNameAnInterpreter) {
  struct Case {
    const char* path;
    bool python;
  } cases[] = {
      {"python", true},           {"python3", true},          {"python3.11", true},
      {"/usr/bin/pythonw", true}, {"python3.13t", true},      {"python3m", true},
      {"PYTHON3.EXE", true},      {"python-config", false},   {"python3..1", false},
      {"python.3", false},        {"pythonista", false},      {"py", false},
      {"python3.", false},        {"/opt/python3/bin", false}, {"python3ab", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_interpreter(c.path, {}), c.python) << c.path;
}

// The link's own name says nothing about Python, so a match can come only from resolving it to the
// listed file.
TEST(PythonStart, IdentityByResolvedPath) {
  TempDir dir;
  dir.write("real-interp", "");
  fs::create_symlink(dir.path() / "real-interp", dir.path() / "harmless");
  std::vector<std::string> interpreters = {(dir.path() / "real-interp").string()};
  EXPECT_TRUE(is_interpreter((dir.path() / "harmless").string(), interpreters));
  // A bare name is never resolved.
  EXPECT_FALSE(is_interpreter("harmless", interpreters));
  // A path that does not resolve cannot equal an interpreter, so it is no match rather than an
  // error.
  EXPECT_FALSE(is_interpreter((dir.path() / "missing").string(), interpreters));
}

// Each case gives the program paths, the argument list and the exact word expected. The near
// misses matter as much as the matches: python3 as an argument of ls, or of a script without -c,
// must not be reported.
TEST(PythonStart, FindsTheWordThroughEnvAndShells) {
  using V = std::vector<std::string>;
  struct Case {
    V programs;
    V arguments;
    std::optional<std::string> word;
  } cases[] = {
      {{"/usr/bin/python3"}, {"python3", "-c", "1"}, "/usr/bin/python3"},
      {{"/usr/bin/env"}, {"env", "-i", "A=1", "python3", "script.py"}, "python3"},
      {{"/usr/bin/env"}, {"env", "-u", "X", "python3"}, "python3"},
      {{"/usr/bin/env"}, {"env", "ls", "python3"}, std::nullopt},
      {{"/bin/sh"}, {"/bin/sh", "-c", "cd /tmp && python3 x.py"}, "python3"},
      {{"/bin/bash"}, {"bash", "-lc", "echo python"}, "python"},
      {{"/bin/bash"}, {"bash", "script.sh", "python3"}, std::nullopt},
      {{"/bin/bash"}, {"bash", "script.sh", "-c", "python3"}, "python3"},
      {{"/bin/sh"}, {"sh", "-c"}, std::nullopt},
      {{"/bin/ls"}, {"ls", "python3"}, std::nullopt},
      {{}, {"python3.11", "-V"}, "python3.11"},
  };
  // The failure text reads the first argument, so a new case needs at least one.
  for (const auto& c : cases) EXPECT_EQ(python_start(c.programs, c.arguments, {}), c.word) << c.arguments[0];
}

// The expected values also check that the returned word carries none of the punctuation around it.
TEST(PythonStart, CommandWordsSplitAtShellCharacters) {
  EXPECT_EQ(command_starts_python("ls;python -V", {}), "python");
  EXPECT_EQ(command_starts_python("x=$(python3 -c 1)", {}), "python3");
  EXPECT_EQ(command_starts_python("echo\xe3\x80\x80python3", {}), "python3");  // ideographic space
  EXPECT_EQ(command_starts_python("ls -la", {}), std::nullopt);
  EXPECT_EQ(command_starts_python("", {}), std::nullopt);
}

// A fresh armed worker that runs `code` as the strategy.
qv::testing::Outcome armed_run(const std::string& code) {
  // The project directory has to outlive the run, so it is a local here and the outcome is
  // returned by value.
  TempDir project;
  RunSpec spec;
  spec.project = project.path();
  // A first import of subprocess also loads _posixsubprocess, which the import rule refuses once
  // the gate is armed. A module that is already loaded raises no import event.
  spec.setup = "import subprocess\n";  // loaded before arming, as numpy's imports do
  spec.code = code;
  return qv::testing::run(spec);
}

TEST(PythonStart, SubprocessOfPythonIsRefusedWithItsMessage) {
  // The child would create this marker file, so its absence at the end shows that no Python code
  // ran, beyond the exception having been raised.
  TempDir dir;
  const std::string marker = (dir.path() / "started").string();
  auto out = armed_run(
      "import subprocess\n"
      "try:\n"
      "    subprocess.run(['python3', '-c', 'open(\"" + marker + "\", \"w\")'])\n"
      "    result = 'started'\n"
      "except PermissionError as e:\n"
      "    result = f'{e.errno}|{e.strerror}|{e.filename}'\n");
  // Checks the three values a script can read from the error: the number 13, the message, and the
  // word python3 as the file name.
  EXPECT_EQ(out.result,
            "13|Your strategy tried to start a new Python process, so Quorvel did not start it. Run the work in "
            "this one process, or use threads, then run again.|python3");
  // The recorded refusal is the kind word, a space and the path.
  EXPECT_EQ(out.refusal, "python_child_refused python3");
  EXPECT_FALSE(fs::exists(marker));
}

// Calling the primitive itself skips subprocess's audit event; the wrapper
// still refuses, naming the first path it would have tried.
TEST(PythonStart, ThePrimitiveItselfIsWrapped) {
  // Passes two executable candidates so the test can tell which one is named. The remaining 21
  // arguments are None, since the refusal should come before they are used.
  auto out = armed_run(
      "import _posixsubprocess, os\n"
      "first = os.path.join(os.fsencode(os.get_exec_path()[0]), b'python3')\n"
      "args = [[b'python3', b'-c', b'1'], (first, b'/usr/bin/python3')] + [None] * 21\n"
      "try:\n"
      "    _posixsubprocess.fork_exec(*args)\n"
      "    result = 'started'\n"
      "except PermissionError as e:\n"
      "    result = str(e.filename == os.fsdecode(first))\n");
  // The name must be the first candidate and not "python3" from the argument list, which matches
  // the order python_start uses.
  EXPECT_EQ(out.result, "True");
  // The full path depends on the search path of the machine, so the test goes no further than its
  // leading slash.
  EXPECT_TRUE(out.refusal.starts_with("python_child_refused /")) << out.refusal;
}

// Shows that the gate leaves other starts alone: echo runs, and a bad argument still gives the
// usual TypeError. It also checks that subprocess holds the same wrapped function as the module,
// and that os.system is judged by the words of its text.
TEST(PythonStart, OtherProgramsRunAndBadArgumentsRaise) {
  auto out = armed_run(
      "import subprocess, os, sys\n"
      "done = subprocess.run(['/bin/echo', 'hi'], capture_output=True)\n"
      "result = done.stdout.decode().strip()\n"
      "try:\n"
      "    subprocess.run(['/bin/echo', 5])\n"
      "except TypeError:\n"
      "    result += ' typeerror'\n"
      "import _posixsubprocess\n"
      "result += ' ' + str(subprocess._fork_exec is _posixsubprocess.fork_exec)\n"
      "try:\n"
      "    os.system('ls /; python3 -c 1')\n"
      "except PermissionError as e:\n"
      "    result += ' ' + e.filename\n");
  EXPECT_EQ(out.result, "hi typeerror True python3");
  EXPECT_EQ(out.refusal, "python_child_refused python3");
}

// Covers three routes with one form each: the interpreter's own path, a shell with -c, and env
// with an assignment before the command.
TEST(PythonStart, ExecAndSpawnOfPythonAreRefused) {
  const std::string python = qv::testing::runtime_dir() + "/bin/python3.11";
  auto out = armed_run(
      "import os\n"
      "out = []\n"
      "for label, start in [\n"
      "        ('execv', lambda: os.execv('" + python + "', ['x', '-c', '1'])),\n"
      "        ('posix_spawn', lambda: os.posix_spawn('/bin/sh', ['sh', '-c', 'python3 -V'], {})),\n"
      "        ('spawnv', lambda: os.spawnv(os.P_WAIT, '/usr/bin/env', ['env', 'A=1', 'python3']))]:\n"
      "    try:\n"
      "        out.append(f'{label} returned {start()}')\n"
      "    except PermissionError as e:\n"
      "        out.append(f'{label} {e.filename}')\n"
      "result = ', '.join(out)\n");
  // os.spawnv forks in Python and execs in the child, where the refusal ends
  // the child with 127 before any Python starts.
  EXPECT_EQ(out.result, "execv " + python + ", posix_spawn python3, spawnv returned 127");
  // The first refusal recorded is the one reported, so the later posix_spawn refusal does not
  // replace the execv path.
  EXPECT_EQ(out.refusal, "python_child_refused " + python);
}

// Runs the resolved-path check through a real armed worker. The name "harmless" does not look like
// Python, so the match depends on the worker's own interpreter list.
TEST(PythonStart, LinkToTheInterpreterIsRefusedByIdentity) {
  TempDir dir;
  fs::create_symlink(qv::testing::runtime_dir() + "/bin/python3.11", dir.path() / "harmless");
  auto out = armed_run(
      "import subprocess\n"
      "try:\n"
      "    subprocess.run(['" + (dir.path() / "harmless").string() + "', '-c', '1'])\n"
      "    result = 'started'\n"
      "except PermissionError as e:\n"
      "    result = e.filename\n");
  // The error names the link the script used, not the file it points to.
  EXPECT_EQ(out.result, (dir.path() / "harmless").string());
}

// The control case: the same kind of start works while the gate is not armed. The output 42 shows
// that the child really ran, and the empty refusal that nothing was recorded.
TEST(PythonStart, BeforeArmingAPythonChildStarts) {
  TempDir project;
  RunSpec spec;
  spec.project = project.path();
  spec.arm = false;
  spec.code =
      "import subprocess\n"
      "done = subprocess.run(['" + qv::testing::runtime_dir() + "/bin/python3.11', '-c', 'print(6*7)'],"
      " capture_output=True)\n"
      "result = done.stdout.decode().strip()\n";
  auto out = qv::testing::run(spec);
  EXPECT_EQ(out.result, "42");
  EXPECT_EQ(out.refusal, "");
}

}  // namespace
}  // namespace qv::code_gate

namespace qv::code_gate {
namespace {

// Tries two ways back to the unwrapped function: through the wrapper's __self__, and by reloading
// the module.
TEST(PythonStart, TheSavedPrimitiveStaysOutOfReach) {
  qv::testing::TempDir project;
  qv::testing::RunSpec spec;
  spec.project = project.path();
  spec.code =
      "import _posixsubprocess, importlib, subprocess\n"
      "wrapper = _posixsubprocess.fork_exec\n"
      "out = [repr(wrapper.__self__)]\n"
      "importlib.reload(_posixsubprocess)\n"
      "out.append(str(_posixsubprocess.fork_exec is wrapper))\n"
      "try:\n"
      "    subprocess.run(['python3', '-c', '1'])\n"
      "except PermissionError:\n"
      "    out.append('refused')\n"
      "result = ' '.join(out)\n";
  auto out = qv::testing::run(spec);
  // In order: __self__ gives None, the reload leaves the same wrapper in place, and a later start
  // is still refused.
  EXPECT_EQ(out.result, "None True refused");
}

}  // namespace
}  // namespace qv::code_gate
