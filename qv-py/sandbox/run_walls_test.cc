#include "qv-py/sandbox/run_walls.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "testing/cc/in_child.h"
#include "testing/cc/sandbox_required.h"

namespace qv::sandbox {
namespace {

std::string first_line(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// How many threads start beside the calling one before the kernel refuses
// (at most `most`); they stay until the process ends.
int threads_started(int most) {
  int n = 0;
  for (; n < most; ++n) {
    pthread_t t;
    if (pthread_create(&t, nullptr, [](void*) -> void* { pause(); return nullptr; }, nullptr) != 0) break;
  }
  return n;
}

TEST(RunWalls, PidMaxIsPerNamespaceFromLinux6_14) {
  const struct {
    const char* release;
    bool per_namespace;
  } cases[] = {{"6.18.44-fc-v3296", true}, {"6.14.0", true}, {"7.0.1", true}, {"6.13.12-200.fc41.x86_64", false},
               {"6.1.0-28-amd64", false},  {"5.15.0", false}, {"6", false},   {"", false}, {"x.y", false}};
  for (const auto& c : cases) EXPECT_EQ(pid_max_per_namespace(c.release), c.per_namespace) << c.release;
  EXPECT_EQ(namespace_pid_max(256), 557u);
  EXPECT_EQ(namespace_pid_max(4'194'100), 4'194'304u);
}

TEST(RunWalls, TheFirstProcessOfANamespaceHoldsItsThreadsTheEnginesKeepTheirs) {
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  if (!pid_max_per_namespace(names.release)) GTEST_SKIP() << "pid_max is the whole machine's on " << names.release;
  QV_NEEDS_SANDBOX(geteuid() == 0, "a PID namespace of its own needs root here");
  const std::string machine = first_line("/proc/sys/kernel/pid_max");
  auto out = testing::run_in_child([] {
    if (unshare(CLONE_NEWPID) != 0) return std::string("unshare");
    int fds[2];
    if (pipe(fds) != 0) return std::string("pipe");
    const pid_t first = fork();
    if (first == 0) {
      put_up_walls(protocol::RunLimits{std::nullopt, 40});
      const std::string told = std::to_string(threads_started(1000)) + " " + first_line("/proc/self/oom_score_adj");
      [[maybe_unused]] auto n = write(fds[1], told.data(), told.size());
      _exit(0);
    }
    close(fds[1]);
    char buf[64] = {};
    [[maybe_unused]] auto n = read(fds[0], buf, sizeof buf - 1);
    waitpid(first, nullptr, 0);
    return std::string(buf);
  });
  ASSERT_TRUE(out) << out.error();
  const int started = std::stoi(out->text);
  // Beside the first one: at least the cap, and never past the ids below 300.
  EXPECT_GE(started, 40) << out->text;
  EXPECT_LE(started, 40 + 300) << out->text;
  EXPECT_EQ(out->text.substr(out->text.find(' ') + 1), "1000");
  EXPECT_EQ(first_line("/proc/sys/kernel/pid_max"), machine);

  // A worker that is not its namespace's first (here: in the test's own)
  // leaves pid_max alone, the machine's or any.
  auto plain = testing::run_in_child([] {
    put_up_walls(protocol::RunLimits{std::nullopt, 40});
    return std::to_string(threads_started(500));
  });
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->text, "500");
  EXPECT_EQ(first_line("/proc/sys/kernel/pid_max"), machine);
}

TEST(RunWalls, NoFileGrowsPastTheDiskCap) {
  const std::string path = ::testing::TempDir() + "run-walls-disk-" + std::to_string(getpid());
  constexpr std::uint64_t kCap = 1 << 20;
  // Writes 2 MiB in 64 KiB chunks; the size reached and the last error.
  auto write_twice_the_cap = [&] {
    protocol::RunLimits limits;
    limits.disk = kCap;
    put_up_walls(limits);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    static char chunk[64 << 10];
    int error = 0;
    for (std::uint64_t written = 0; written < 2 * kCap; written += sizeof chunk)
      if (write(fd, chunk, sizeof chunk) != static_cast<ssize_t>(sizeof chunk)) {
        error = errno;
        break;
      }
    const off_t size = lseek(fd, 0, SEEK_END);
    return std::to_string(size) + " " + (error == EFBIG ? "EFBIG" : std::to_string(error));
  };
  // As the worker runs: the kernel ends it at the wall.
  auto ended = testing::run_in_child(write_twice_the_cap);
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_TRUE(WIFSIGNALED(ended->status) && WTERMSIG(ended->status) == SIGXFSZ) << ended->status;
  // A strategy that ignores the signal gets EFBIG at the cap.
  auto refused = testing::run_in_child([&] {
    signal(SIGXFSZ, SIG_IGN);
    return write_twice_the_cap();
  });
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(refused->text, std::to_string(kCap) + " EFBIG");
  unlink(path.c_str());
}

}  // namespace
}  // namespace qv::sandbox
