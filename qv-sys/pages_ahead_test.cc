#include "qv-sys/pages_ahead.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace qv::sys {
namespace {

constexpr std::size_t kMb = std::size_t{1} << 20;

// Fresh anonymous memory starting on a 2 MB boundary, none of it touched.
class FreshMemory {
 public:
  explicit FreshMemory(std::size_t bytes) : mapped_(bytes + 2 * kMb) {
    base_ = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    auto at = (reinterpret_cast<std::uintptr_t>(base_) + 2 * kMb - 1) / (2 * kMb) * (2 * kMb);
    data_ = reinterpret_cast<char*>(at);
  }
  ~FreshMemory() { ::munmap(base_, mapped_); }
  char* data() const { return data_; }

  // The pages of [first, end) that are mapped in.
  std::size_t resident(std::size_t first, std::size_t end) const {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in((end - first + page - 1) / page);
    if (::mincore(data_ + first, end - first, in.data()) != 0) return SIZE_MAX;
    std::size_t n = 0;
    for (unsigned char c : in) n += c & 1;
    return n;
  }
  std::size_t pages(std::size_t first, std::size_t end) const {
    return (end - first) / static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  }

 private:
  std::size_t mapped_;
  void* base_;
  char* data_;
};

// Waits for the helper's thread to map [first, end); false if it has not
// within a minute (it takes milliseconds).
bool mapped(const FreshMemory& memory, std::size_t first, std::size_t end) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (memory.resident(first, end) != memory.pages(first, end)) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Each case's helper ends while it waits for the filler.
TEST(PagesAhead, MapsTheWindowAheadOfTheFillerAndNoFurther) {
  constexpr std::size_t kBytes = 40 * kMb, kWindow = 8 * kMb;
  struct Case {
    std::size_t written;  // what the filler says it has written
    std::size_t mapped;   // then mapped in: a window ahead, cut at a 2 MB step, or the whole buffer
  };
  for (Case c : {Case{0, 8 * kMb}, Case{kMb + 5, 8 * kMb}, Case{3 * kMb, 10 * kMb}, Case{20 * kMb, 28 * kMb},
                 Case{kBytes - kMb, kBytes}}) {
    SCOPED_TRACE(c.written);
    FreshMemory memory(kBytes + kMb);  // a megabyte past the buffer that must stay untouched
    memory.data()[17] = 'q';           // the filler's first write, before the helper starts
    PagesAhead ahead(memory.data(), kBytes, kWindow);
    ahead.written(c.written);
    ASSERT_TRUE(mapped(memory, 0, c.mapped));
    // The thread maps a step whole before it looks again, so nothing past
    // the window is mapped now or later.
    EXPECT_EQ(memory.resident(c.mapped, kBytes + kMb), 0u);
    EXPECT_EQ(memory.data()[17], 'q');
    EXPECT_EQ(memory.data()[18], 0);
  }
}

TEST(PagesAhead, FollowsTheFillerToTheEndOfABufferOffPageBoundaries) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  constexpr std::size_t kWindow = 4 * kMb;
  FreshMemory memory(25 * kMb);
  // The buffer starts 100 bytes into its second page and ends inside a
  // page; the pages it only partly covers are left to the filler.
  const std::size_t offset = page + 100, bytes = 24 * kMb - 300;
  PagesAhead ahead(memory.data() + offset, bytes, kWindow);
  for (std::size_t written = 0;; written += 3 * kMb) {
    SCOPED_TRACE(written);
    bool whole = written + kWindow >= bytes;
    std::size_t end = whole ? (offset + bytes) / page * page : (offset + written + kWindow) / (2 * kMb) * (2 * kMb);
    ahead.written(written);
    ASSERT_TRUE(mapped(memory, 2 * page, end));
    EXPECT_EQ(memory.resident(end, 25 * kMb), 0u);
    EXPECT_EQ(memory.resident(0, 2 * page), 0u);
    if (whole) break;
  }
}

}  // namespace
}  // namespace qv::sys
