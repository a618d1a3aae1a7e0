/*
 * Runs read_session_token on real files in a temporary folder and checks both the reason it gives
 * and what is left on disk. The cases follow the order of the reader's tests: a missing variable
 * or a badly formed path is refused first, a file that fails the ownership tests stays where it
 * is, and one with wrong content is gone after the read. The files that must stay differ from the
 * accepted one in a single property, which ties the refusal to that property.
 */
#include "quorvel-mcp/bridge/session_token.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/cc/temp_dir.h"

namespace qv::mcp {
namespace {

const std::string kName = "0123456789abcdef0123456789abcdef.tok";
const std::string kToken(64, 'a');

std::filesystem::path token_file(const testing::TempDir& dir, const std::string& name, const std::string& bytes,
                                 mode_t mode = 0600) {
  auto path = dir.write(name, bytes);
  ::chmod(path.c_str(), mode);
  return path;
}

// On an unexpected success the EXPECT records the failure and Lost stands in as a value, because
// error() may not be called on an expected that holds a token.
Unbound refusal(const std::filesystem::path& path) {
  auto token = read_session_token(path.c_str());
  EXPECT_FALSE(token) << path;
  return token ? Unbound::Lost : token.error();
}

TEST(SessionToken, ValidFileIsReadOnceAndRemoved) {
  testing::TempDir dir;
  const auto path = token_file(dir, kName, kToken);
  auto token = read_session_token(path.c_str());
  ASSERT_TRUE(token);
  EXPECT_EQ(token->bytes(), kToken);
  EXPECT_FALSE(std::filesystem::exists(path));
  // A second process given the same variable finds no file.
  EXPECT_EQ(refusal(path), Unbound::NotOurFile);
}

TEST(SessionToken, NoVariableIsNoEnv) { EXPECT_EQ(read_session_token(nullptr).error(), Unbound::NoEnv); }

TEST(SessionToken, BadPathsAreNeitherReadNorRemoved) {
  testing::TempDir dir;
  const auto valid = token_file(dir, kName, kToken);
  const auto upper = token_file(dir, "0123456789ABCDEF0123456789abcdef.tok", kToken);
  const auto sub = dir / "sub";
  std::filesystem::create_directory(sub);
  // The path through "sub/.." leads to the valid file, so only its spelling can refuse it. The
  // last two files are never created: BadPath instead of NotOurFile shows that the name is tested
  // before the file is looked up.
  for (const std::string& value :
       {std::string(""), std::string("relative/") + kName, upper.string(), (sub / ".." / kName).string(),
        (dir / "0123.tok").string(), (dir / (kName + "x")).string()}) {
    auto token = read_session_token(value.c_str());
    ASSERT_FALSE(token) << value;
    EXPECT_EQ(token.error(), Unbound::BadPath) << value;
  }
  EXPECT_TRUE(std::filesystem::exists(valid));
  EXPECT_TRUE(std::filesystem::exists(upper));
}

TEST(SessionToken, FilesNotOursStayOnDisk) {
  {
    testing::TempDir dir;
    const auto open_mode = token_file(dir, kName, kToken, 0644);
    EXPECT_EQ(refusal(open_mode), Unbound::NotOurFile);
    EXPECT_TRUE(std::filesystem::exists(open_mode));
  }
  {
    testing::TempDir dir;
    // 65 bytes: the size test refuses it before any content is judged.
    const auto with_line_end = token_file(dir, kName, kToken + "\n");
    EXPECT_EQ(refusal(with_line_end), Unbound::NotOurFile);
    EXPECT_TRUE(std::filesystem::exists(with_line_end));
  }
  {
    testing::TempDir dir;
    const auto in_open_folder = token_file(dir, "open/" + kName, kToken);
    ::chmod(in_open_folder.parent_path().c_str(), 0755);
    EXPECT_EQ(refusal(in_open_folder), Unbound::NotOurFile);
    EXPECT_TRUE(std::filesystem::exists(in_open_folder));
  }
  {
    testing::TempDir dir;
    const auto target = token_file(dir, "target/" + kName, kToken);
    std::filesystem::create_directory(dir / "link");
    ::chmod((dir / "link").c_str(), 0700);
    const auto link = dir / "link" / kName;
    // The link's own folder has mode 0700, so the folder test cannot be what refuses it.
    std::filesystem::create_symlink(target, link);
    EXPECT_EQ(refusal(link), Unbound::NotOurFile);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::exists(target));
  }
}

TEST(SessionToken, WrongContentIsRemovedAndRefused) {
  testing::TempDir dir;
  // Right size and mode, so only the content test fails, after the file was removed.
  const auto path = token_file(dir, kName, std::string(64, 'A'));
  EXPECT_EQ(refusal(path), Unbound::BadContent);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SessionToken, MakeTakesOnly64LowercaseHexDigits) {
  EXPECT_TRUE(SessionToken::make(std::string(64, 'f')));
  EXPECT_FALSE(SessionToken::make(std::string(63, 'f')));
  EXPECT_FALSE(SessionToken::make(std::string(65, 'f')));
  EXPECT_FALSE(SessionToken::make(std::string(64, 'g')));
  EXPECT_EQ(unbound_name(Unbound::NotOurFile), "NotOurFile");
}

}  // namespace
}  // namespace qv::mcp
