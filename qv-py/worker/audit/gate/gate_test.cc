// Strategy fixtures against the code gate: each case is a fresh worker-like
// child with the hooks installed before the interpreter and the gate armed.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "qv-py/worker/audit/testing/embedded_child.h"
#include "qv-sys/sha256.h"

namespace qv::code_gate {
namespace {

using qv::testing::Outcome;
using qv::testing::RunSpec;
namespace fs = std::filesystem;
using qv::testing::TempDir;

// Puts the project on sys.path before arming, as the bootstrap does.
std::string path_setup(const TempDir& project) {
  // Index 0 makes project modules win over runtime modules of the same name. The path goes into a
  // Python literal unescaped, so it must hold no quote or backslash.
  return "import sys\nsys.path.insert(0, " + std::string("'") + project.path().string() + "')\n";
}

// User code that imports `module` and reports the outcome.
std::string try_import(const std::string& module) {
  // OSError comes first because its subclasses carry the errno and filename that the tests
  // compare. Other failures, such as SyntaxError or ModuleNotFoundError, fall to the second branch
  // and report their text. A module without VALUE gives "loaded None".
  return "try:\n"
         "    import " + module + " as m\n"
         "    result = 'loaded ' + str(getattr(m, 'VALUE', None))\n"
         "except OSError as e:\n"
         "    result = f'{type(e).__name__} {e.errno} {e.filename}'\n"
         "except Exception as e:\n"
         "    result = f'{type(e).__name__} {e}'\n";
}

// Each call runs a child of its own, so a refusal recorded for one module cannot show up in the
// next result. Null `pins` means that no hashes are set, which differs from an empty map.
Outcome run_import(const TempDir& project, const std::string& module,
                   std::optional<std::map<std::string, std::string>> pins = std::nullopt) {
  RunSpec spec;
  spec.project = project.path();
  spec.module_sha256 = std::move(pins);
  spec.setup = path_setup(project);
  spec.code = try_import(module);
  return qv::testing::run(spec);
}

// With hashes set, the map acts as a closed list: a module that is absent from it is refused with
// the same kind as one whose content differs from its hash.
TEST(CodeGate, ApprovedModuleLoadsAndEditedOrUnpinnedOneIsRefused) {
  TempDir project;
  const std::string approved = "VALUE = 1\n";
  project.write("helper.py", approved);
  project.write("edited.py", "VALUE = 2\n");
  project.write("unpinned.py", "VALUE = 3\n");
  // edited.py is pinned to the hash of "VALUE = 9\n" but holds "VALUE = 2\n", so the two cannot
  // agree.
  std::map<std::string, std::string> pins = {{"helper.py", sys::sha256_hex(approved)},
                                             {"edited.py", sys::sha256_hex("VALUE = 9\n")}};

  auto ok = run_import(project, "helper", pins);
  EXPECT_EQ(ok.result, "loaded 1");
  EXPECT_EQ(ok.refusal, "");

  auto edited = run_import(project, "edited", pins);
  // The filename in the exception is relative to the project, though the import system opens an
  // absolute path.
  EXPECT_EQ(edited.result, "PermissionError 13 edited.py");
  EXPECT_EQ(edited.refusal, "source_changed edited.py");

  auto unpinned = run_import(project, "unpinned", pins);
  EXPECT_EQ(unpinned.result, "PermissionError 13 unpinned.py");
  EXPECT_EQ(unpinned.refusal, "source_changed unpinned.py");
}

// Checks the text of the error and the recorded path for a module inside a package. The map key is
// the whole relative path with "/", not the module name. The folder has no __init__.py, so Python
// treats it as a namespace package and mod.py is the first source it opens.
TEST(CodeGate, SourceChangedCarriesBothHashes) {
  TempDir project;
  project.write("pkg/mod.py", "VALUE = 2\n");
  RunSpec spec;
  spec.project = project.path();
  // Sixty-four "a" characters have the shape of a SHA-256 in hex, so the case turns on a mismatch
  // and not on a malformed value.
  spec.module_sha256 = std::map<std::string, std::string>{{"pkg/mod.py", std::string(64, 'a')}};
  spec.setup = path_setup(project);
  spec.code =
      "try:\n"
      "    import pkg.mod\n"
      "except PermissionError as e:\n"
      "    result = e.args[1]\n";
  auto out = qv::testing::run(spec);
  EXPECT_EQ(out.result, "pkg/mod.py is not the code the user approved for this run");
  EXPECT_EQ(out.refusal, "source_changed pkg/mod.py");
}

// No hashes are set here, so each refusal comes from the file's form or place. Every case has its
// own kind and path, which shows that the right check fired.
TEST(CodeGate, RefusesWhatIsNotPlainProjectSource) {
  TempDir project;
  TempDir elsewhere;
  // The byte E9 is "é" in Latin-1, but followed by "t" it is not valid UTF-8.
  project.write("latin.py", "NAME = '\xe9t\xe9'\n");
  // The name carries the suffix CPython 3.11 looks for on x86-64 Linux, so the finder picks the
  // file. Had it reached the dynamic loader, the result would be an ImportError and not a
  // PermissionError.
  project.write("fake.cpython-311-x86_64-linux-gnu.so", "not really a library");
  // The length 16 covers the text up to and including the signature bytes 05 06. The signature's 4
  // bytes and the 18 zeros make 22, the size of the end record of an empty zip archive, so the
  // file begins as Python and ends as a zip.
  project.write("zipped.py", std::string("VALUE = 1\n# PK\x05\x06", 16) + std::string(18, '\0'));
  elsewhere.write("faraway.py", "VALUE = 4\n");
  // The link lies in the project and its target does not: the kind is decided by the target, while
  // the reported path stays the link's relative name.
  fs::create_symlink(elsewhere.path() / "faraway.py", project.path() / "linked.py");

  struct Case {
    const char* module;
    std::string result;
    std::string refusal;
  } cases[] = {
      {"latin", "PermissionError 13 latin.py", "coding_refused latin.py"},
      {"fake", "PermissionError 13 fake.cpython-311-x86_64-linux-gnu.so",
       "code_not_source fake.cpython-311-x86_64-linux-gnu.so"},
      {"zipped", "PermissionError 13 zipped.py", "code_not_source zipped.py"},
      {"linked", "PermissionError 13 linked.py", "code_outside linked.py"},
  };
  for (const auto& c : cases) {
    auto out = run_import(project, c.module);
    EXPECT_EQ(out.result, c.result) << c.module;
    EXPECT_EQ(out.refusal, c.refusal) << c.module;
  }
}

// Covers two ways to import code that is not a project source file: a member of an archive inside
// the project, and a plain source in a folder that belongs to neither project nor runtime.
TEST(CodeGate, RefusesZipImportsAndFilesFromOutside) {
  TempDir project;
  TempDir elsewhere;
  elsewhere.write("outside.py", "VALUE = 5\n");
  const std::string archive = (project.path() / "lib.zip").string();
  // A real archive, made by the runtime's zipfile before arming. The zip
  // importer swallows the refusal, but the recorded one still decides the run.
  RunSpec spec;
  spec.project = project.path();
  spec.setup = path_setup(project) +
               "import zipfile\n"
               "with zipfile.ZipFile('" + archive + "', 'w') as z:\n"
               "    z.writestr('zipmod.py', 'VALUE = 6\\n')\n"
               "sys.path.insert(0, '" + archive + "')\n";
  spec.code = try_import("zipmod");
  auto zipped = qv::testing::run(spec);
  EXPECT_EQ(zipped.result, "ModuleNotFoundError No module named 'zipmod'");
  // The refusal names the archive, the file that was opened, and not the module inside it.
  EXPECT_EQ(zipped.refusal, "code_not_source lib.zip");

  // Reuses the spec, so the project stays the same, but its folder is no longer put on sys.path.
  // The module can then come from `elsewhere` alone, and its path is reported in full.
  spec.setup = "import sys\nsys.path.append('" + elsewhere.path().string() + "')\n";
  spec.code = try_import("outside");
  auto outside = qv::testing::run(spec);
  std::string where = (elsewhere.path() / "outside.py").string();
  EXPECT_EQ(outside.result, "PermissionError 13 " + where);
  EXPECT_EQ(outside.refusal, "code_outside " + where);
}

// bom.py shows that a leading EF BB BF is accepted and that C3 A9 is read as "é". declared.py is
// pure ASCII and therefore valid UTF-8, so its coding line alone makes the load fail. The failure
// is a SyntaxError with no recorded refusal, which places it in compiling and not in the gate.
TEST(CodeGate, ServesUtf8WithByteOrderMarkAndNeverAnotherCoding) {
  TempDir project;
  project.write("bom.py", "\xEF\xBB\xBFVALUE = '\xc3\xa9'\n");
  project.write("declared.py", "# -*- coding: latin-1 -*-\nVALUE = 1\n");
  EXPECT_EQ(run_import(project, "bom").result, "loaded \xc3\xa9");
  auto declared = run_import(project, "declared");
  EXPECT_TRUE(declared.result.starts_with("SyntaxError")) << declared.result;
  EXPECT_EQ(declared.refusal, "");
}

// The same kind of folder gives "code_outside" once the gate is armed, so `arm = false` is what
// lets this import through.
TEST(CodeGate, BeforeArmingEverythingLoadsPlainly) {
  TempDir project;
  TempDir elsewhere;
  elsewhere.write("early.py", "VALUE = 7\n");
  RunSpec spec;
  spec.project = project.path();
  spec.arm = false;
  spec.setup = "import sys\nsys.path.insert(0, '" + elsewhere.path().string() + "')\n";
  spec.code = try_import("early");
  auto out = qv::testing::run(spec);
  EXPECT_EQ(out.result, "loaded 7");
  EXPECT_EQ(out.refusal, "");
}

// One folder, listed as a site folder, serves its source but not its bytecode. The refusal reads
// "code_outside" with the full path although the folder is part of the runtime, because that kind
// covers whatever is not under the project.
TEST(CodeGate, RuntimeSourcesLoadButRuntimeBytecodeIsRefused) {
  TempDir project;
  TempDir site;
  site.write("sitemod.py", "VALUE = 8\n");
  site.write("compiled.pyc", "not bytecode");
  RunSpec spec;
  spec.project = project.path();
  spec.site_dirs = {site.path().string()};
  spec.setup = "import sys\nsys.path.insert(0, '" + site.path().string() + "')\n";
  spec.code = try_import("sitemod") +
              "import fractions, io\n"
              "try:\n"
              "    io.open_code('" + (site.path() / "compiled.pyc").string() + "')\n"
              "except PermissionError as e:\n"
              "    result += f' | {e.errno} {e.filename}'\n";
  auto out = qv::testing::run(spec);
  EXPECT_EQ(out.result, "loaded 8 | 13 " + (site.path() / "compiled.pyc").string());
  EXPECT_EQ(out.refusal, "code_outside " + (site.path() / "compiled.pyc").string());
}

// A missing file gives the ordinary error 2 and records nothing, so code that merely probes for
// files does not end the run.
TEST(CodeGate, MissingCodeFileIsNotFound) {
  TempDir project;
  RunSpec spec;
  spec.project = project.path();
  spec.code =
      "import io\n"
      "try:\n"
      "    io.open_code('/nonexistent/qv/missing.py')\n"
      "except FileNotFoundError as e:\n"
      "    result = f'{e.errno} {e.strerror} {e.filename}'\n";
  auto out = qv::testing::run(spec);
  EXPECT_EQ(out.result, "2 No such file or directory /nonexistent/qv/missing.py");
  EXPECT_EQ(out.refusal, "");
}

// Reading and compiling are judged apart. The read stands outside the `try`, so it must succeed;
// the same bytes are then refused by `compile`. User code catches that error, yet the refusal is
// still reported for the run.
TEST(CodeGate, CaughtRefusalStillDecidesAndServedDataCannotBeCompiled) {
  TempDir project;
  project.write("notes.txt", "print('hi')\n");
  RunSpec spec;
  spec.project = project.path();
  const std::string notes = (project.path() / "notes.txt").string();
  spec.code =
      "import io\n"
      "src = io.open_code('" + notes + "').read()\n"
      "try:\n"
      "    compile(src, '" + notes + "', 'exec')\n"
      "    result = 'compiled'\n"
      "except PermissionError as e:\n"
      "    result = f'{e.errno} {e.filename}'\n";
  auto out = qv::testing::run(spec);
  EXPECT_EQ(out.result, "13 notes.txt");
  EXPECT_EQ(out.refusal, "code_not_source notes.txt");
}

// PermissionError must be caught before its base class OSError, since the labels tell a veto from
// a failure in the loader. libown.so is no real library, so "oserror" would mean that it had
// reached the loader. A name without a folder is left to the loader's own search.
TEST(CodeGate, VetoesForeignLibrariesAndTheProcessPrimitiveImport) {
  TempDir project;
  project.write("libown.so", "not a library");
  const std::string own = (project.path() / "libown.so").string();
  RunSpec spec;
  spec.project = project.path();
  spec.code =
      "import ctypes, sys, pathlib\n"
      "out = []\n"
      "def attempt(label, fn):\n"
      "    try:\n"
      "        fn()\n"
      "        out.append(label + ' ok')\n"
      "    except PermissionError as e:\n"
      "        out.append(f'{label} {e.errno} {e.filename}')\n"
      "    except OSError as e:\n"
      "        out.append(label + ' oserror')\n"
      "attempt('bare', lambda: ctypes.CDLL('libm.so.6'))\n"
      "attempt('system', lambda: ctypes.CDLL('/usr/lib/x86_64-linux-gnu/libm.so.6'))\n"
      "attempt('project', lambda: ctypes.CDLL('" + own + "'))\n"
      "attempt('dotdot', lambda: ctypes.CDLL('/usr/lib/../nonexistent/libx.so'))\n"
      "attempt('object', lambda: ctypes.CDLL(pathlib.Path('/usr/lib/x86_64-linux-gnu/libm.so.6')))\n"
      "del sys.modules['_posixsubprocess']\n"
      "attempt('primitive', lambda: __import__('_posixsubprocess'))\n"
      "result = ', '.join(out)\n";
  auto out = qv::testing::run(spec);
  EXPECT_EQ(out.result,
            "bare ok, system ok, project 13 libown.so, dotdot 13 /usr/nonexistent/libx.so, "
            "object 13 <PosixPath>, primitive 13 _posixsubprocess");
  // Several attempts are refused, but the outcome reports the first, the library in the project.
  EXPECT_EQ(out.refusal, "code_not_source libown.so");
}

}  // namespace
}  // namespace qv::code_gate

namespace qv::code_gate {
namespace {

using qv::testing::RunSpec;
using qv::testing::TempDir;
namespace fs = std::filesystem;

// The runtime's own tree (runtime folder + "pyc"), compiled at build time.
std::string runtime_tree() { return qv::testing::runtime_dir() + "/pyc"; }

// Checks that a runtime module is loaded from the tree's bytecode, and that the place of a file
// counts and not its content: a link with the same name elsewhere is refused.
TEST(GateBytecodeTree, RuntimeModulesComeFromTheTreeAndNothingElseDoes) {
  ASSERT_TRUE(fs::is_directory(runtime_tree())) << "the build makes the runtime's bytecode tree";
  TempDir project, elsewhere;
  // The tree repeats the absolute source folder below its root. relative_path is needed because
  // joining an absolute path with "/" would discard the root on the left.
  const fs::path tree_file = fs::path(runtime_tree()) / fs::path("/usr/lib/python3.11").relative_path() /
                             "fractions.cpython-311.pyc";
  ASSERT_TRUE(fs::exists(tree_file));
  fs::create_symlink(tree_file, elsewhere.path() / "fractions.cpython-311.pyc");
  RunSpec spec;
  spec.project = project.path();
  spec.pycache_prefix = runtime_tree();
  // Importing from source raises the `compile` audit event with the filename as its second
  // argument, while loading bytecode does not. An event for fractions.py would therefore show that
  // the tree was not used.
  spec.code =
      "import sys, io\n"
      "compiled = []\n"
      "sys.addaudithook(lambda e, a: compiled.append(str(a[1])) if e == 'compile' else None)\n"
      "import fractions\n"
      "result = 'compiled' if any(n.endswith('fractions.py') for n in compiled) else 'from the tree'\n"
      "try:\n"
      "    io.open_code('" + (elsewhere.path() / "fractions.cpython-311.pyc").string() + "')\n"
      "except PermissionError as e:\n"
      "    result += f' | {e.errno} {e.filename}'\n";
  auto out = qv::testing::run(spec);
  const std::string link = (elsewhere.path() / "fractions.cpython-311.pyc").string();
  EXPECT_EQ(out.result, "from the tree | 13 " + link);
  EXPECT_EQ(out.refusal, "code_outside " + link);
}

// The planted file has the right ending and lies in the configured bytecode folder, but that
// folder is not an interpreter prefix plus "/pyc", so no tree exists to serve it from.
TEST(GateBytecodeTree, AnyOtherBytecodeFolderServesNoBytecode) {
  TempDir project, run_dir;
  const fs::path prefix = run_dir.path() / "pycache";
  // Planted where the interpreter would look for the bytecode of a module.
  run_dir.write("pycache/planted.cpython-311.pyc", "not bytecode");
  RunSpec spec;
  spec.project = project.path();
  spec.pycache_prefix = prefix.string();
  spec.code =
      "import io\n"
      "try:\n"
      "    io.open_code('" + (prefix / "planted.cpython-311.pyc").string() + "')\n"
      "    result = 'served'\n"
      "except PermissionError as e:\n"
      "    result = f'{e.errno} {e.filename}'\n";
  auto out = qv::testing::run(spec);
  EXPECT_EQ(out.result, "13 " + (prefix / "planted.cpython-311.pyc").string());
  EXPECT_EQ(out.refusal, "code_outside " + (prefix / "planted.cpython-311.pyc").string());
}

// The same real library is placed in both folders, so only the folder can explain the different
// outcomes. Copies are used because a link would resolve to the system's own file.
TEST(CodeGate, ExtensionModulesLoadFromSiteFoldersOnly) {
  const fs::path library = "/usr/lib/python3.11/lib-dynload/_bz2.cpython-311-x86_64-linux-gnu.so";
  ASSERT_TRUE(fs::exists(library));
  TempDir project, site;
  fs::copy_file(library, site.path() / library.filename());
  fs::copy_file(library, project.path() / library.filename());
  // The site folder is registered in both runs and just the sys.path entry changes. Index 0 puts
  // it ahead of the system folder that holds the original.
  auto import_from = [&](const fs::path& folder) {
    RunSpec spec;
    spec.project = project.path();
    spec.site_dirs = {site.path().string()};
    spec.setup = "import sys\nsys.path.insert(0, '" + folder.string() + "')\n";
    spec.code =
        "try:\n"
        "    import _bz2\n"
        "    result = _bz2.__file__\n"
        "except PermissionError as e:\n"
        "    result = f'{e.errno} {e.filename}'\n";
    return qv::testing::run(spec);
  };
  auto from_site = import_from(site.path());
  EXPECT_EQ(from_site.result, (site.path() / library.filename()).string());
  EXPECT_EQ(from_site.refusal, "");
  auto from_project = import_from(project.path());
  EXPECT_EQ(from_project.result, "13 " + library.filename().string());
  EXPECT_EQ(from_project.refusal, "code_not_source " + library.filename().string());
}

}  // namespace
}  // namespace qv::code_gate
