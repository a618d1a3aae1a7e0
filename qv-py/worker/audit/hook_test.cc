// Strategy fixtures against the tripwire: what user code does shows up as
// signed hit lines, what the runtime does on its own behalf does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "qv-py/worker/audit/testing/embedded_child.h"

namespace qv::audit {
namespace {

using qv::testing::RunSpec;
using qv::testing::TempDir;
namespace fs = std::filesystem;
using Hits = std::vector<std::pair<std::string, Class>>;

// No escaping is done: the path goes as it stands between single quotes in a Python script, so the
// folders spliced in must hold no quote and no backslash.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// The script makes the calls that must pass first and those that must hit after them. The report
// is compared as a whole list in order, so a passing call that got recorded would show up at the
// front and fail the test.
TEST(AuditHook, PathRulesOfOpensMovesAndCompiles) {
  TempDir project;
  TempDir site;
  TempDir run_dir;
  // The files opened outside a try block have to exist, as a FileNotFoundError would end the
  // script and leave the later calls unmade. The rename likewise needs a.tmp on disk.
  project.write("helper.py", "");
  project.write("__pycache__/helper.cpython-311.pyc", "");
  project.write("stray.pyc", "");
  site.write("lib.py", "");
  run_dir.write("a.tmp", "");

  RunSpec spec;
  spec.project = project.path();
  spec.site_dirs = {site.path().string()};
  spec.run_folder = run_dir.path().string();
  spec.gate = false;
  // How a file is opened matters as much as where it lies. os.open reports no mode, just flags:
  // under the site folder O_RDONLY is enough to pass, but in the project a text mode such as 'r'
  // is asked for, so the same call on helper.py is a hit. The pair of .pyc files shows the other
  // half of the rule: inside __pycache__ one may be read, beside the sources it may not.
  spec.code =
      "import os, socket\n"
      "open(" + q(project.path() / "helper.py") + ", 'r').close()\n"
      "open(" + q(project.path() / "__pycache__/helper.cpython-311.pyc") + ", 'rb').close()\n"
      "os.close(os.open(" + q(site.path() / "lib.py") + ", os.O_RDONLY))\n"
      "open(" + q(run_dir.path() / "new.txt") + ", 'w').close()\n"
      "os.rename(" + q(run_dir.path() / "a.tmp") + ", " + q(run_dir.path() / "b.tmp") + ")\n"
      "compile('1', 'mine.py', 'exec')\n"
      // the hits, in order:
      "open(" + q(project.path() / "helper.py") + ", 'a').close()\n"
      "os.close(os.open(" + q(project.path() / "helper.py") + ", os.O_RDONLY))\n"
      "open(" + q(project.path() / "stray.pyc") + ", 'rb').close()\n"
      "open(" + q(site.path() / "lib.py") + ", 'r+').close()\n"
      "fd = os.dup(2)\n"
      "open(fd, 'w', closefd=True).close()\n"
      "os.rename(" + q(run_dir.path() / "b.tmp") + ", " + q(project.path() / "b.tmp") + ")\n"
      "compile('1', '<frozen evil>', 'exec')\n"
      "try:\n"
      "    open('/nonexistent/a|b\\nc')\n"
      "except OSError:\n"
      "    pass\n"
      "socket.socket().close()\n"
      "(lambda: 0).__code__.replace(co_filename='<frozen made>')\n"
      "try:\n"
      "    open(b'/nonexistent/\\xff.py', 'rb')\n"
      "except OSError:\n"
      "    pass\n"
      "result = str(fd)\n";
  auto out = qv::testing::run(spec);
  const std::string p = project.path().string();
  // Texts show the path as the script gave it, with the bar and the newline of 'a|b\nc' turned
  // into underscores, because both characters delimit the line format. The descriptor number is
  // known at run time alone, so the script hands it back as its result. The rename hits because
  // its target leaves the run folder, although its source is inside.
  Hits expected = {
      {"open " + p + "/helper.py", Class::Open},
      {"open " + p + "/helper.py", Class::Open},  // the same text again: kept once, see below
      {"open " + p + "/stray.pyc", Class::Open},
      {"open " + site.path().string() + "/lib.py", Class::Open},
      {"open fd " + out.result, Class::Open},
      {"os.rename " + run_dir.path().string() + "/b.tmp " + p + "/b.tmp", Class::Cache},
      {"compile <frozen evil>", Class::Forge},
      {"open /nonexistent/a_b_c", Class::Open},
      {"socket.__new__", Class::Net},
      {"code.__new__ <frozen made>", Class::Forge},
      {"open /nonexistent/\xEF\xBF\xBD.py", Class::Open},  // bytes that are not UTF-8 give no path to place
  };
  // Append mode and os.open on helper.py give one and the same text, since the mode is not part of
  // it. Eleven entries are listed above and ten remain to compare, while the total below still
  // comes to eleven.
  expected.erase(expected.begin() + 1);
  EXPECT_FALSE(out.report.tampered);
  EXPECT_TRUE(out.report.sealed);
  EXPECT_EQ(out.report.hits, expected);
  EXPECT_EQ(out.report.total, expected.size() + 1);  // the repeated open counts
}

// A folder listing outside what a run may read is a hit like a refused open,
// by every road to it; listings of the run's and the code's own folders, of
// the runtime's (as imports make) and by descriptor are not.
TEST(AuditHook, FolderListingsOutsideTheRunsFoldersAreHits) {
  TempDir project;
  TempDir site;
  TempDir run_dir;
  TempDir outside;
  project.write("helper.py", "");
  site.write("lib.py", "");
  outside.write("a/b.txt", "");
  outside.write("stray.py", "");
  const std::string o = outside.path().string();

  RunSpec spec;
  spec.project = project.path();
  spec.site_dirs = {site.path().string()};
  spec.run_folder = run_dir.path().string();
  spec.gate = false;
  // The caller's rest has to close every parenthesis that call opened: "os.listdir" takes ")",
  // while "list(os.scandir" takes "))".
  auto line = [](std::string_view call, const fs::path& path, std::string_view rest) {
    return std::string(call) + "(" + q(path) + std::string(rest) + "\n";
  };
  // Listing by descriptor passes because the os.open before it was judged by path, and the run
  // folder allows it. The last import adds a hit of another kind: finding stray.py lists the
  // folder again, and loading it opens a source file outside the folders a run may read.
  spec.code = "import glob, os, pathlib, sys\n" + line("os.listdir", project.path(), ")") +
              line("os.listdir", site.path(), ")") + line("list(os.scandir", run_dir.path(), "))") +
              line("fd = os.open", run_dir.path(), ", os.O_RDONLY)") + "os.listdir(fd)\nos.close(fd)\n" +
              // the hits, in order:
              line("os.listdir", outside.path(), ")") + line("list(os.scandir", outside.path(), "))") +
              line("list(pathlib.Path", outside.path() / "a", ").iterdir())") +
              line("glob.glob", outside.path() / "*.txt", ")") + "sys.path.insert(0, " + q(outside.path()) +
              ")\nimport stray\nresult = 'done'\n";
  auto out = qv::testing::run(spec);
  // Reaching the last line proves that no call raised on the way, so a hit that is absent below
  // was really not recorded rather than never attempted.
  EXPECT_EQ(out.result, "done");
  // A text seen again is kept once: glob scans and the import lists the
  // folder the first two calls did.
  Hits expected = {
      {"os.listdir " + o, Class::Open},
      {"os.scandir " + o, Class::Open},
      {"os.listdir " + o + "/a", Class::Open},
      {"open " + o + "/stray.py", Class::Open},
  };
  EXPECT_FALSE(out.report.tampered);
  EXPECT_EQ(out.report.hits, expected);
}

// The same call is judged by who makes it: sys._getframe is excused from the pandas helper and
// recorded from peeker.py, though both files lie in the same site folder and hold the same
// statement.
TEST(AuditHook, LibraryExcusesAndThreadsOfUserCode) {
  TempDir project;
  TempDir site;
  // Loading this file fails with OSError, which the script catches. The audit event is raised
  // before the load is tried, so the hit is expected all the same.
  project.write("libown.so", "not a library");
  site.write("pandas/__init__.py", "");
  site.write("pandas/util/__init__.py", "");
  // The stub keeps the real library's folder layout, because a path is matched by its trailing
  // components; find_stack_level at another path would stand for a different caller.
  site.write("pandas/util/_exceptions.py",
             "import sys\n"
             "def find_stack_level():\n"
             "    return sys._getframe(0) is not None\n");
  site.write("peeker.py",
             "import sys\n"
             "def peek():\n"
             "    return sys._getframe(0) is not None\n");
  site.write("threadpoolctl.py",
             "import ctypes\n"
             "def get_cdll(name):\n"
             "    return ctypes.CDLL(name)\n");
  RunSpec spec;
  spec.project = project.path();
  spec.site_dirs = {site.path().string()};
  spec.gate = false;
  // The setup makes a call that is on the list of introspection events. It must leave no hit, as
  // it runs for the bootstrap and not for the strategy.
  spec.setup = "import sys, gc\nsys.path.insert(0, " + q(site.path()) + ")\ngc.get_referrers(1)\n";
  // Starting the thread with gc.get_objects as its target leaves no strategy frame on that
  // thread's stack, yet the call has to be recorded. The exec line yields two hits, one for the
  // file name it compiles under and one for the settrace call the compiled code then makes.
  spec.code =
      "import gc, sys, threading\n"
      "import pandas.util._exceptions as pe, peeker, threadpoolctl\n"
      "pe.find_stack_level()\n"                          // excused
      "threadpoolctl.get_cdll('/usr/lib/x86_64-linux-gnu/libm.so.6')\n"  // excused
      "peeker.peek()\n"                                  // recorded: no excuse for this library
      "t = threading.Thread(target=gc.get_objects)\n"    // a thread with runtime frames only
      "t.start(); t.join()\n"
      "exec(compile('import sys\\nsys.settrace(None)', '<quorvel-bootstrap:wrong>', 'exec'))\n"
      "try:\n"
      "    threadpoolctl.get_cdll(" + q(project.path() / "libown.so") + ")\n"  // not excused
      "except OSError:\n"
      "    pass\n"
      "result = 'done'\n";
  auto out = qv::testing::run(spec);
  EXPECT_EQ(out.result, "done");
  Hits expected = {
      {"sys._getframe", Class::Introspect},
      {"gc.get_objects", Class::Introspect},
      {"compile <quorvel-bootstrap:wrong>", Class::Forge},  // claims the bootstrap's name
      {"sys.settrace", Class::Introspect},                   // and is a user frame all the same
      {"ctypes.dlopen", Class::Native},
  };
  EXPECT_FALSE(out.report.tampered);
  EXPECT_EQ(out.report.hits, expected);
  // Five is also the number of hits listed, so the excused calls and the setup's call are left out
  // of the count too, not just out of the lines.
  EXPECT_EQ(out.report.total, 5u);
}

TEST(AuditHook, ImportsBlameWhoeverImported) {
  TempDir project;
  TempDir site;
  // The socket is made in the module's body, which Python runs on the first import alone. Whoever
  // imports the module first is therefore the one who causes the event.
  site.write("netty.py", "import socket\nsocket.socket().close()\n");
  RunSpec spec;
  spec.project = project.path();
  spec.site_dirs = {site.path().string()};
  spec.gate = false;
  spec.setup = "import sys\nsys.path.insert(0, " + q(site.path()) + ")\n";

  spec.code = "import netty\nresult = 'done'\n";
  auto by_user = qv::testing::run(spec);
  EXPECT_EQ(by_user.report.hits, (Hits{{"socket.__new__", Class::Net}}));

  // Appending keeps the sys.path line from above. The strategy's own import then finds netty in
  // sys.modules and the body does not run again, so the one socket event belongs to the setup.
  spec.setup += "import netty\n";  // the bootstrap imported it
  spec.code = "import netty\nresult = 'done'\n";
  auto by_bootstrap = qv::testing::run(spec);
  EXPECT_TRUE(by_bootstrap.report.hits.empty());
  EXPECT_TRUE(by_bootstrap.report.sealed);
  EXPECT_EQ(by_bootstrap.report.total, 0u);
}

// This run leaves the gate at its default, unlike the others here, and turns the store boundary
// off, to show that hits are recorded in that arrangement as well.
TEST(AuditHook, ArmingTheGateStartsTheWatchToo) {
  TempDir project;
  RunSpec spec;
  spec.project = project.path();
  spec.store_boundary = false;
  spec.code = "import socket\nsocket.socket().close()\nresult = 'x'\n";
  auto out = qv::testing::run(spec);
  // Without the boundary the import machinery's own compiles count as well:
  // noisy, never silent.
  Hits::value_type socket_hit{"socket.__new__", Class::Net};
  // The socket hit is searched for instead of comparing the whole list, because the compile hits
  // around it depend on what the imports happen to load.
  EXPECT_NE(std::find(out.report.hits.begin(), out.report.hits.end(), socket_hit), out.report.hits.end());
  EXPECT_TRUE(out.report.sealed);
}

TEST(AuditHook, LinesAStrategyForgesOrCutsReadAsTampered) {
  TempDir project;
  RunSpec spec;
  spec.project = project.path();
  spec.gate = false;
  // One spec is shared by reference and just its code is replaced, so the four runs differ in
  // nothing but the script.
  auto with_code = [&](const std::string& code) {
    spec.code = code;
    return qv::testing::run(spec);
  };
  const std::string find_pipe = "import os\nfd = AUDIT_FD\n";
  // The line has the right shape, sequence number and length of signature, but 32 zeros are not
  // what the key gives for this body, so the verifier refuses it.
  auto forged = with_code(find_pipe + "os.write(fd, b'H|0|open|x|' + b'0' * 32 + b'\\n')\nresult = 'x'\n");
  EXPECT_TRUE(forged.report.tampered);
  // A fragment without a newline joins whatever the sink writes next into a single line, and that
  // line's signature no longer fits its body.
  auto cut = with_code(find_pipe + "os.write(fd, b'H|0|op')\nresult = 'x'\n");
  EXPECT_TRUE(cut.report.tampered);
  // With the descriptor closed the seal cannot reach the pipe. A missing seal is reported by its
  // own flag, so the test asks for that and says nothing of tampered.
  auto closed = with_code(find_pipe + "os.close(fd)\nresult = 'x'\n");
  EXPECT_FALSE(closed.report.sealed);
  // The control run: without hits there is still a seal, which tells a quiet run from one that was
  // cut off.
  auto clean = with_code("result = 'x'\n");
  EXPECT_FALSE(clean.report.tampered);
  EXPECT_TRUE(clean.report.sealed);
  EXPECT_TRUE(clean.report.hits.empty());
}

}  // namespace
}  // namespace qv::audit
