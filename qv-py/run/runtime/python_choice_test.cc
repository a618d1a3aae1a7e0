#include "qv-py/run/runtime/python_choice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "testing/cc/temp_dir.h"

namespace qv::runtime {
namespace {

namespace fs = std::filesystem;

class PythonChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "app/bin");
    std::ofstream(root_ / "app/bin/quorvel-engine") << "x";
  }
  qv::testing::TempDir dir_;
  fs::path root_ = dir_.path();
};

TEST(BundlePython, DerivesTheInterpreterBesideTheProgramsFolder) {
  EXPECT_EQ(bundle_python("/opt/q/bin/quorvel-engine"), fs::path("/opt/q/python/bin/python3.11"));
  EXPECT_EQ(bundle_home("/opt/q/python/bin/python3.11"), fs::path("/opt/q/python"));
  // An engine directly under the root has no grandparent folder.
  EXPECT_EQ(bundle_python("/quorvel-engine"), std::nullopt);
  EXPECT_EQ(bundle_python("/"), std::nullopt);
}

TEST_F(PythonChoiceTest, AcceptsOnlyARegularFileFollowingLinks) {
  fs::path engine = root_ / "app/bin/quorvel-engine";
  fs::path interpreter = root_ / "app/python/bin/python3.11";
  fs::create_directories(interpreter.parent_path());

  // Missing file.
  auto missing = PythonChoice::choose(engine, PythonChoice::is_regular_file);
  ASSERT_FALSE(missing.shipped());
  EXPECT_EQ(*missing.missing_message(), kMissingMessage);
  EXPECT_EQ(std::string(kMissingMessage).size(), 157u);

  // A folder of that name.
  fs::create_directory(interpreter);
  EXPECT_FALSE(PythonChoice::choose(engine, PythonChoice::is_regular_file).shipped());
  fs::remove(interpreter);

  // A link to a regular file, as a venv makes it.
  std::ofstream(root_ / "real-python") << "x";
  fs::create_symlink(root_ / "real-python", interpreter);
  auto linked = PythonChoice::choose(engine, PythonChoice::is_regular_file);
  ASSERT_TRUE(linked.shipped());
  EXPECT_EQ(*linked.interpreter(), interpreter);

  // A dangling link.
  fs::remove(root_ / "real-python");
  EXPECT_FALSE(PythonChoice::choose(engine, PythonChoice::is_regular_file).shipped());
}

TEST(PythonChoice, NoEnginePathMeansMissing) {
  auto choice = PythonChoice::choose(std::nullopt, [](const fs::path&) { return true; });
  EXPECT_FALSE(choice.shipped());
}

TEST(PythonChoice, TheTestsOwnProgramFindsTheBuildRuntime) {
  // Test programs live in build/tests beside build/python, the same layout as bin/.
  auto choice = PythonChoice::at_start();
  ASSERT_TRUE(choice.shipped()) << *choice.missing_message();
  EXPECT_EQ(fs::canonical(bundle_home(*choice.interpreter())), fs::canonical(QV_RUNTIME_DIR));
}

}  // namespace
}  // namespace qv::runtime
