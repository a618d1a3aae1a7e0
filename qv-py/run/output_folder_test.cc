#include "qv-py/run/output_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "testing/cc/temp_dir.h"

namespace qv::parent {
namespace {

namespace fs = std::filesystem;

class OutputFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "p");
  }
  qv::testing::TempDir dir_;
  fs::path root_ = dir_.path();
};

TEST_F(OutputFolder, OpenCacheMakesPlainFoldersAndRefusesTheRest) {
  std::string p = (root_ / "p").string();
  ASSERT_TRUE(open_cache(p, p + "/.quorvel/cache"));
  EXPECT_TRUE(fs::is_directory(root_ / "p/.quorvel/cache"));
  EXPECT_TRUE(open_cache(p, p + "/.quorvel/cache"));  // reused
  EXPECT_TRUE(open_cache(p, p));

  fs::create_directories(root_ / "elsewhere");
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "p/linked");
  std::ofstream(root_ / "p/file") << "x";
  struct Case {
    std::string dir, message;
  };
  const Case cases[] = {
      {(root_ / "q/cache").string(), " is not inside the project folder, so the run was refused"},
      {p + "/../q/cache", " is not a plain path inside the project folder, so the run was refused"},
      {p + "/linked/cache", " is a link or a file, not a plain folder, so the run was refused"},
      {p + "/file/cache", " is a link or a file, not a plain folder, so the run was refused"},
  };
  for (const auto& c : cases) {
    auto r = open_cache(p, c.dir);
    ASSERT_FALSE(r) << c.dir;
    EXPECT_EQ(r.error().kind(), RunError::Kind::BadPath);
    EXPECT_EQ(r.error().text(), c.dir + c.message);
  }
  EXPECT_FALSE(fs::exists(root_ / "elsewhere/cache"));
}

TEST_F(OutputFolder, ResultFilesAreCappedAndMustBePlainFiles) {
  int dir = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
  std::ofstream(root_ / "r.json", std::ios::binary) << std::string(kMaxResultBytes, ' ');
  EXPECT_TRUE(read_result(dir, "r.json"));
  std::ofstream(root_ / "r.json", std::ios::app) << " ";
  EXPECT_EQ(read_result(dir, "r.json").error(), "the worker result is too large");
  ASSERT_EQ(::mkfifo((root_ / "fifo.json").c_str(), 0600), 0);
  EXPECT_EQ(read_result(dir, "fifo.json").error(), "fifo.json: not a file");
  fs::create_hard_link(root_ / "r.json", root_ / "twin.json");
  EXPECT_EQ(read_result(dir, "twin.json").error(), "twin.json: refusing a file with 2 hard links (one may be outside the project)");
  ::close(dir);
}

TEST_F(OutputFolder, SweepKeepsTheNewestWeightsAndYoungAnswers) {
  fs::path d = root_ / "p";
  auto make = [&](const std::string& name, int age_seconds) {
    std::ofstream(d / name) << "x";
    auto t = fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds);
    fs::last_write_time(d / name, t);
  };
  for (int i = 0; i < 20; ++i) make("py-run-" + std::to_string(i) + ".weights.arrow", 100 * (i + 1));
  make("py-run-current.weights.arrow", 99999);
  make("py-run-a.result.json", 59 * 60);
  make("py-run-b.result.json", 61 * 60);
  make("py-run-c.weights.arrow.tmp", 61 * 60);
  make("notes.txt", 99999);
  make("py-run.txt", 99999);
  int dir = ::open(d.c_str(), O_RDONLY | O_DIRECTORY);
  sweep_cache(dir, "py-run-current.weights.arrow");
  ::close(dir);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(fs::exists(d / ("py-run-" + std::to_string(i) + ".weights.arrow")), i < 15) << i;
  EXPECT_TRUE(fs::exists(d / "py-run-current.weights.arrow"));
  EXPECT_TRUE(fs::exists(d / "py-run-a.result.json"));
  EXPECT_FALSE(fs::exists(d / "py-run-b.result.json"));
  EXPECT_FALSE(fs::exists(d / "py-run-c.weights.arrow.tmp"));
  EXPECT_TRUE(fs::exists(d / "notes.txt"));
  EXPECT_TRUE(fs::exists(d / "py-run.txt"));
}

}  // namespace
}  // namespace qv::parent
