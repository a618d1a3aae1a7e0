/*
 * Checks open_beneath and stat_beneath against small trees of files, folders and links, where each
 * expected answer is a plain errno or a file type. Every test runs once for each value of a bool
 * parameter, so one table of answers has to hold for both.
 */
#include "qv-py/fs/beneath_resolve.h"

#include <cerrno>

#include "qv-py/fs/beneath_fixture.h"

namespace qv::beneath {
namespace {

using testing::BeneathTest;
using testing::resolver_name;
namespace fs = std::filesystem;

class BeneathResolve : public BeneathTest {};
INSTANTIATE_TEST_SUITE_P(Resolvers, BeneathResolve, ::testing::Bool(), resolver_name);

TEST_P(BeneathResolve, BothResolversGiveTheSameAnswers) {
  write(at("sub/f"), "f");
  fs::create_symlink("f", at("sub/flink"));
  fs::create_symlink("sub", at("slink"));
  fs::create_symlink("../outside", at("out"));
  fs::create_symlink("/tmp", at("abs"));
  // A link to itself can never be resolved; the walk gives up with ELOOP once its expansions are
  // used up.
  fs::create_symlink("loop", at("loop"));

  struct Case {
    std::string rel;
    bool follow;
    int expect;  // 0: opens; else the errno
  } cases[] = {
      {"sub/f", false, 0},          {"sub/f", true, 0},         {"slink/f", true, 0},
      {"slink/f", false, ELOOP},    {"sub/flink", true, 0},     {"sub/flink", false, ELOOP},
      {"out/secret.txt", true, EXDEV}, {"abs", true, EXDEV},    {"sub/../../outside", true, EXDEV},
      {"sub/../sub/f", false, 0},   {"loop", true, ELOOP},      {"none", true, ENOENT},
      {"sub/f/x", true, ENOTDIR},
  };
  for (const auto& c : cases) {
    auto fd = open_beneath(root_fd_.get(), c.rel, O_RDONLY | O_NONBLOCK, 0, c.follow);
    // Success becomes 0, so opened and refused paths compare against the same column.
    int got = fd ? 0 : fd.error().os_code;
    EXPECT_EQ(got, c.expect) << c.rel << " follow=" << c.follow;
  }
}

TEST_P(BeneathResolve, StatWithoutFollowingSeesTheLinkItself) {
  write(at("f"), "f");
  fs::create_symlink("f", at("flink"));
  auto link = stat_beneath(root_fd_.get(), "flink", false);
  ASSERT_TRUE(link);
  EXPECT_TRUE(S_ISLNK(link->st_mode));
  auto file = stat_beneath(root_fd_.get(), "flink", true);
  ASSERT_TRUE(file);
  EXPECT_TRUE(S_ISREG(file->st_mode));
}

TEST_P(BeneathResolve, CreatesBeneathButNotThroughALink) {
  // The target's folder is outside the root and new.txt does not exist, so an open that followed
  // this link with O_CREAT would make the file there. The last check looks for exactly that.
  fs::create_symlink("../outside/new.txt", at("dangling"));
  auto made = open_beneath(root_fd_.get(), "fresh.txt", O_WRONLY | O_CREAT | O_EXCL, 0600, false);
  ASSERT_TRUE(made);
  EXPECT_TRUE(fs::exists(at("fresh.txt")));
  auto through = open_beneath(root_fd_.get(), "dangling", O_WRONLY | O_CREAT, 0600, false);
  EXPECT_FALSE(through);
  EXPECT_FALSE(fs::exists(base_ / "outside/new.txt"));
}

}  // namespace
}  // namespace qv::beneath
