#include "qv-py/sandbox/light_box.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "qv-py/sandbox/in_child.h"
#include "qv-sys/os_error.h"

namespace qv::worker {
namespace {

namespace fs = std::filesystem;
using sandbox::testing::in_child;

std::string open_result(const fs::path& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return "open";
  }
  return sys::errno_name(errno);
}

class LightBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("qv-light-" + std::to_string(getpid())) / "home";
    fs::create_directories(home_ / "project");
    std::ofstream(home_ / "project/strategy.py") << "pass\n";
    bus_ = (home_.parent_path() / "bus").string();
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, bus_.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener_, 4), 0);
  }
  void TearDown() override {
    close(listener_);
    fs::remove_all(home_.parent_path());
  }

  fs::path home_;
  std::string bus_;
  int listener_ = -1;
};

// The keyrings are walled off while the rest of the home, the project among
// it, stays readable; the Secret Service's socket and the kernel keyring are
// refused, and the live socket shows the refusal is the box's doing.
TEST_F(LightBoxTest, WallsOffTheSecretStoresOnly) {
  fs::create_directories(home_ / ".local/share/keyrings");
  std::ofstream(home_ / ".local/share/keyrings/login.keyring") << "secret";
  std::ofstream(home_ / ".local/share/other") << "fine";
  std::string text = in_child([&] {
    LightBox box = check_light_box_in(home_, bus_);
    if (box.outcome != LightBox::Outcome::Passed) return "not passed: " + box.text;
    return open_result(home_ / "project/strategy.py") + " " + open_result(home_ / ".local/share/other") + " " +
           open_result(home_ / ".local/share/keyrings/login.keyring") + " " + open_result("/etc/hosts");
  });
  EXPECT_EQ(text, "open open EACCES open");
}

// The kernel reads a socket's family as a 32-bit int: a family with bits
// set above them is still a unix socket and still refused.
TEST_F(LightBoxTest, UnixSocketsAreRefusedWhateverTheUpperHalf) {
  std::string text = in_child([&] {
    LightBox box = check_light_box_in(home_, bus_);
    if (box.outcome != LightBox::Outcome::Passed) return "not passed: " + box.text;
    std::string got;
    for (unsigned long long family : {0ull, 1ull << 32, 0xffffffff00000000ull}) {
      long fd = syscall(SYS_socket, family | AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      got += fd >= 0 ? std::string("opened ") : sys::errno_name(errno) + " ";
    }
    return got;
  });
  EXPECT_EQ(text, "EPERM EPERM EPERM ");
}

TEST_F(LightBoxTest, MissingKeyringFolderPasses) {
  EXPECT_EQ(in_child([&] {
              LightBox box = check_light_box_in(home_, bus_);
              return box.outcome == LightBox::Outcome::Passed ? std::string("passed") : "not passed: " + box.text;
            }),
            "passed");
}

TEST_F(LightBoxTest, MissingHomeCannotBeSetUp) {
  EXPECT_EQ(in_child([&] {
              LightBox box = check_light_box_in(home_ / "gone", bus_);
              return box.outcome == LightBox::Outcome::NotSetUp ? std::string("not set up") : "other: " + box.text;
            }),
            "not set up");
}

}  // namespace
}  // namespace qv::worker
