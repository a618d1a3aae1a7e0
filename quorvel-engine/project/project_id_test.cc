/*
 * Exercises the id file in a real temporary folder: parsing, creation, reuse, replacement of
 * damaged files and the refusals. The fixture makes only `.quorvel`, so each test decides whether
 * the id file exists, what it says and how old it looks. Age matters because project_id waits on a
 * young damaged file, so put backdates what it writes unless told otherwise.
 */
#include "quorvel-engine/project/project_id.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/cc/os_wrapper.h"
#include "testing/cc/temp_dir.h"

namespace qv::tier {
namespace {

namespace fs = std::filesystem;

class ProjectId : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / ".quorvel");
  }
  fs::path file() const { return root_ / ".quorvel/project.json"; }
  // Five seconds back takes the file past the two-second limit in young(), so a damaged one is
  // replaced without waiting.
  void put(const std::string& text, bool old = true) {
    std::ofstream(file(), std::ios::binary) << text;
    if (old) fs::last_write_time(file(), fs::last_write_time(file()) - std::chrono::seconds(5));
  }
  std::string content() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Counts whatever is in the folder, so a temporary that create_id_file left behind would show
  // up.
  size_t entries() const { return std::distance(fs::directory_iterator(root_ / ".quorvel"), {}); }
  // Must stay declared before root_, which is initialised from it.
  qv::testing::TempDir dir_;
  fs::path root_ = dir_.path();
};

const std::string kId = "0123456789abcdef0123456789abcdef";

TEST(ProjectFile, AcceptsOnlyTheIdObjectOrOneElementArray) {
  // The refused texts include an extra key, a repeated key, trailing text, capital digits, 31
  // digits instead of 32, a second array item and an id that is a number.
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {R"({"id":")" + kId + R"("})", true},
      {" \n{ \"id\" : \"" + kId + "\" }\n", true},
      {R"([")" + kId + R"("])", true},
      {R"({"id":")" + kId + R"(","x":1})", false},
      {R"({"id":")" + kId + R"(","id":")" + kId + R"("})", false},
      {R"({})", false},
      {R"({"id":")" + kId + R"("} x)", false},
      {R"({"id":"0123456789ABCDEF0123456789abcdef"})", false},
      {R"({"id":")" + kId.substr(1) + R"("})", false},
      {R"([")" + kId + R"(", 1])", false},
      {R"({"id":5})", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_project_file(c.text), c.valid ? kId : "") << c.text;
}

TEST_F(ProjectId, MadeOnceThenKept) {
  auto first = project_id(root_);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->size(), 32u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(content(), R"({"id":")" + *first + R"("})");
  EXPECT_EQ(entries(), 1u);  // no temporary left behind
  EXPECT_EQ(project_id(root_).value_or(""), *first);
  EXPECT_NE(new_project_id(), new_project_id());
}

// A random source that keeps failing ends in its error, not in an endless retry.
TEST_F(ProjectId, AFailingRandomSourceIsAnError) {
  struct NoRandom : qv::testing::OsWrapper {
    sys::Status random_bytes(std::span<unsigned char>) override { return std::unexpected(EIO); }
  } no_random;
  sys::ScopedOs swap(no_random);
  auto id = project_id(root_);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message, file().string() + ": Input/output error (os error 5)");
  EXPECT_FALSE(id.error().not_plain);
  // The id is drawn before any temporary is made, so a failing random source leaves the folder
  // empty.
  EXPECT_EQ(entries(), 0u);
}

TEST_F(ProjectId, AValidFileWithWhiteSpaceIsReadAndLeftAsItIs) {
  put("  {\"id\": \"" + kId + "\"}\n");
  EXPECT_EQ(project_id(root_).value_or(""), kId);
  EXPECT_EQ(content(), "  {\"id\": \"" + kId + "\"}\n");
}

TEST_F(ProjectId, DamagedFilesAreReplacedOnceOld) {
  // The third text is 4136 bytes long, over the limit of 4096, so its size alone marks it as
  // damaged and it is not even opened.
  for (const std::string& bad : {std::string(R"({"id":"0123456789ABCDEF0123456789ABCDEF"})"),
                                 R"({"id":")" + kId + R"(","extra":1})", R"({"id":")" + kId + std::string(4096, ' ') + "}",
                                 std::string("\xff\xfe")}) {
    put(bad);
    auto id = project_id(root_);
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_NE(*id, kId);
    EXPECT_EQ(content(), R"({"id":")" + *id + R"("})");
  }
}

TEST_F(ProjectId, AYoungDamagedFileIsWaitedForFirst) {
  put("{", false);
  // Forty sleeps of 25 ms take at least 1000 ms, so the bound of 900 leaves some slack.
  auto start = std::chrono::steady_clock::now();
  auto id = project_id(root_);
  ASSERT_TRUE(id);
  // Either the 40 waits of 25 ms ran out or the file aged past 2 seconds.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(content(), R"({"id":")" + *id + R"("})");
}

TEST_F(ProjectId, LinksAreRefusedWithoutBeingFollowed) {
  fs::path elsewhere = root_ / "elsewhere.json";
  // The target holds a valid id, so following the link would succeed and return kId; the refusal
  // proves that it was not followed.
  std::ofstream(elsewhere) << R"({"id":")" + kId + R"("})";
  fs::create_symlink(elsewhere, file());
  auto id = project_id(root_);
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().not_plain);
  EXPECT_EQ(id.error().message, file().string() + " must be a plain file (not a link)");
  EXPECT_EQ(id.error().path, file().string());
  // This removes the link, not its target. A folder under the same name must then get the same
  // kind of refusal.
  fs::remove(file());
  fs::create_directory(file());
  EXPECT_TRUE(project_id(root_).error().not_plain);
}

TEST_F(ProjectId, AMissingEngineFolderIsAnIoRefusal) {
  // lstat reports ENOENT here just as it does for a missing file, so the refusal comes later, when
  // create_id_file cannot open the folder.
  fs::remove_all(root_ / ".quorvel");
  auto id = project_id(root_);
  ASSERT_FALSE(id);
  EXPECT_FALSE(id.error().not_plain);
  EXPECT_TRUE(id.error().message.starts_with(file().string() + ": ")) << id.error().message;
}

}  // namespace
}  // namespace qv::tier
