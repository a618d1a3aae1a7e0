// Sandbox tests on a machine that cannot give the sandbox. A test that needs
// a backend the machine lacks is skipped with the reason; where
// QV_REQUIRE_SANDBOX=1 (CI sets it on machines that give the sandbox) it
// fails with it instead, so that a run that lost its sandbox coverage is
// never green.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace qv::testing {

inline bool sandbox_required() {
  const char* value = std::getenv("QV_REQUIRE_SANDBOX");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace qv::testing

// Ends the test unless `available`: skipped with `reason`, or failed with it
// where the sandbox is required.
#define QV_NEEDS_SANDBOX(available, reason)                                          \
  do {                                                                               \
    if (!(available)) {                                                              \
      if (::qv::testing::sandbox_required()) {                                       \
        GTEST_FAIL() << "QV_REQUIRE_SANDBOX=1, but " << (reason);                    \
      } else {                                                                       \
        GTEST_SKIP() << (reason);                                                    \
      }                                                                              \
    }                                                                                \
  } while (false)
