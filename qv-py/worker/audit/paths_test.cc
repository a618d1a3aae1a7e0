// The path tests every rule of the hooks rests on.
#include "qv-py/protocol/audit/paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "qv-py/worker/audit/arg.h"
#include "qv-py/worker/audit/gate/arg_paths.h"
#include "qv-py/worker/audit/policy.h"
#include "qv-py/worker/audit/testing/embedded_child.h"

namespace qv::audit {
namespace {

using qv::testing::TempDir;
namespace fs = std::filesystem;

// A plain prefix test would put /a/bc inside /a/b. Empty and "." components are skipped, so
// /a//b/./c counts as /a/b/c, a folder lies under itself, and a relative path is never under an
// absolute folder.
TEST(AuditPaths, UnderComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* folder;
    bool under;
  } cases[] = {
      {"/a/b/c", "/a/b", true},  {"/a/b", "/a/b", true},     {"/a/bc", "/a/b", false},
      {"/a//b/./c", "/a/b", true}, {"/a/b", "/a/b/c", false}, {"a/b", "/a", false},
      {"/", "/", true},          {"/x", "/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(under(c.path, c.folder), c.under) << c.path << " in " << c.folder;
  // The match has to start at a component boundary, or a folder called mypandas would pass for
  // pandas.
  EXPECT_TRUE(ends_with_components("/x/pandas/util/_exceptions.py", "pandas/util/_exceptions.py"));
  EXPECT_FALSE(ends_with_components("/x/mypandas/util/_exceptions.py", "pandas/util/_exceptions.py"));
  EXPECT_FALSE(ends_with_components("/x/myenum.py", "enum.py"));
}

// Links are followed as far as the path exists, and the rest is appended by name: in
// link/missing/../z the ".." cancels the missing part and leaves real/z. The folder's own path
// must be free of links for these comparisons to hold.
TEST(AuditPaths, ResolveFollowsLinksAndKeepsTheMissingRest) {
  TempDir dir;
  fs::create_directory(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  const std::string d = dir.path().string();
  EXPECT_EQ(resolve(d + "/link/x/y"), d + "/real/x/y");
  EXPECT_EQ(resolve(d + "/link/missing/../z"), d + "/real/z");
  EXPECT_EQ(resolve(d + "/link/./q"), d + "/real/q");
  // The given form comes first and the resolved one second; a path that resolves to itself, or
  // does not exist, is listed once.
  EXPECT_EQ(both_forms(d + "/link"), (std::vector<std::string>{d + "/link", d + "/real"}));
  EXPECT_EQ(both_forms(d + "/real"), (std::vector<std::string>{d + "/real"}));
  EXPECT_EQ(both_forms(d + "/none"), (std::vector<std::string>{d + "/none"}));
}

// These work on the text alone. A ".." at the root stays at the root, the suffix is lowered and
// taken after the last dot, and a leading dot starts a name, not a suffix. prefix_read wants a
// module name before the tag, so the bare tag is refused.
TEST(AuditPaths, LexicalAndSuffix) {
  EXPECT_EQ(code_gate::lexical("/a/./b/../c"), "/a/c");
  EXPECT_EQ(code_gate::lexical("/a/.."), "/");
  EXPECT_EQ(code_gate::lexical("/.."), "/");
  struct Case {
    const char* path;
    const char* suffix;
  } cases[] = {{"/p/mod.PY", "py"}, {"/p/.hidden", ""}, {"/p/archive.tar.ZIP", "zip"}, {"/p/noext", ""},
               {"/p/x.so/..", ""}};
  for (const auto& c : cases) EXPECT_EQ(code_gate::suffix(c.path), c.suffix) << c.path;
  EXPECT_TRUE(code_gate::prefix_read("/t/os.cpython-311.pyc", ".cpython-311.pyc"));
  EXPECT_FALSE(code_gate::prefix_read("/t/.cpython-311.pyc", ".cpython-311.pyc"));
  EXPECT_FALSE(code_gate::prefix_read("/t/os.pyc", ".cpython-311.pyc"));
}

TEST(AuditPaths, ReadOnlyOpens) {
  auto text = [](const char* s) {
    Arg a;
    a.kind = Arg::Kind::Text;
    a.text = s;
    return a;
  };
  auto number = [](std::int64_t n) {
    Arg a;
    a.kind = Arg::Kind::Int;
    a.number = n;
    return a;
  };
  Arg none;
  none.kind = Arg::Kind::None;
  struct Case {
    const char* name;
    Arg mode, flags;
    bool read_only;
  } cases[] = {
      {"r", text("r"), none, true},
      {"rb with O_CLOEXEC", text("rb"), number(0x80000), true},
      {"r+", text("r+"), none, false},
      {"w", text("w"), number(0), false},
      {"O_RDONLY", none, number(0), true},
      {"O_RDWR", none, number(2), false},
      {"O_CREAT", none, number(0x40), false},
      {"O_TRUNC", none, number(0x200), false},
      {"O_APPEND", none, number(0x400), false},
      {"past 32 bits", none, number(std::int64_t{1} << 33), false},
      {"nothing known", none, none, false},
  };
  for (const auto& c : cases) EXPECT_EQ(excuse::read_only(c.mode, c.flags), c.read_only) << c.name;
}

}  // namespace
}  // namespace qv::audit
