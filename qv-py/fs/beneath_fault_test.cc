// Every file step of a project file's write failed in turn (each write, sync
// and rename, with a full disk and with an I/O error, a failing write torn or
// not): the target is as it was or holds exactly the new bytes, a success
// means the new bytes are there, no temporary is left, and the next write of
// the same file succeeds.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qv-py/fs/beneath_fixture.h"
#include "qv-py/fs/beneath_name.h"
#include "qv-py/fs/beneath_write.h"
#include "testing/cc/faulty_os.h"

namespace qv::beneath {
namespace {

using testing::BeneathTest;
using testing::resolver_name;
namespace fs = std::filesystem;
using Step = qv::testing::FileStep;

class BeneathFault : public BeneathTest {
 protected:
  // A fresh root, the last one removed.
  void restart() {
    TearDown();
    SetUp();
  }
  // The file's bytes, none when it is absent.
  std::optional<std::string> content(const std::string& rel) const {
    if (!fs::exists(at(rel))) return std::nullopt;
    return read(at(rel));
  }
  std::vector<std::string> temporaries() const {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(root_))
      if (e.path().filename().string().starts_with(kTempPrefix)) found.push_back(e.path().string());
    return found;
  }
};
INSTANTIATE_TEST_SUITE_P(Resolvers, BeneathFault, ::testing::Bool(), resolver_name);

// A write that answers only whether it succeeded.
using Writer = std::function<bool(int root_fd, const std::string& root, const std::string& rel, std::string_view bytes)>;

bool replace(int, const std::string& root, const std::string& rel, std::string_view bytes) {
  return replace_mkdir(root, rel, bytes).has_value();
}

bool stage_and_commit(int root_fd, const std::string&, const std::string& rel, std::string_view bytes) {
  auto staged = stage_write_in(root_fd, rel, bytes, never_guard);
  if (!staged) return false;
  auto done = commit_staged_in(root_fd, rel, staged->temp, never_guard);
  if (done.status == CommitOutcome::Status::Restored) return true;
  remove_made_in(root_fd, staged->made);
  return false;
}

TEST_P(BeneathFault, EveryFailedStepLeavesTheOldBytesOrTheNew) {
  struct Writing {
    const char* name;
    Writer write;
  };
  struct Target {
    const char* rel;
    std::optional<std::string> before;  // none: absent, in folders not made yet
  };
  struct Fault {
    int error;
    bool torn;
  };
  const std::string fresh = "new bytes\n";
  for (const Writing& w : {Writing{"replace", replace}, Writing{"stage and commit", stage_and_commit}}) {
    for (const Target& t : {Target{"src/model.py", "old bytes, longer than the new\n"}, Target{"a/b/new.py", {}}}) {
      // Written once without a fault: the steps there are, in order.
      int steps = 0;
      {
        restart();
        if (t.before) write(at(t.rel), *t.before);
        qv::testing::FaultyOs counter;
        {
          sys::ScopedOs swap(counter);
          ASSERT_TRUE(w.write(root_fd_.get(), root_, t.rel, fresh));
        }
        EXPECT_EQ(counter.log(), (std::vector<Step>{Step::write, Step::sync_file, Step::rename, Step::sync_file}));
        steps = counter.steps();
      }
      for (const Fault f : {Fault{ENOSPC, true}, Fault{ENOSPC, false}, Fault{EIO, true}, Fault{EIO, false}}) {
        for (int n = 1; n <= steps; ++n) {
          SCOPED_TRACE(std::string(w.name) + " " + t.rel + ", errno " + std::to_string(f.error) +
                       (f.torn ? " torn" : "") + ", step " + std::to_string(n));
          restart();
          if (t.before) write(at(t.rel), *t.before);
          qv::testing::FaultyOs faulty({.at = n, .error = f.error, .kind = {}, .from_then_on = false, .torn = f.torn});
          bool ok;
          {
            sys::ScopedOs swap(faulty);
            ok = w.write(root_fd_.get(), root_, t.rel, fresh);
          }
          ASSERT_TRUE(faulty.fired());
          const auto after = content(t.rel);
          EXPECT_TRUE(after == t.before || after == fresh) << after.value_or("(absent)");
          if (ok) {
            EXPECT_EQ(after, fresh);
          }
          // Only the folder sync after the rename may fail and still leave the new bytes.
          if (n < steps) {
            EXPECT_FALSE(ok);
          }
          if (!ok && !t.before && after != fresh) {
            EXPECT_TRUE(entries().empty()) << entries().front();
          }
          EXPECT_EQ(temporaries(), std::vector<std::string>());

          ASSERT_TRUE(w.write(root_fd_.get(), root_, t.rel, "next bytes\n"));
          EXPECT_EQ(content(t.rel), "next bytes\n");
          EXPECT_EQ(temporaries(), std::vector<std::string>());
        }
      }
    }
  }
}

}  // namespace
}  // namespace qv::beneath
