/*
 * Checks that a key and its answers stay a matching pair through creation, failure and repair. The
 * central test counts the system steps of one make_pair, then fails each step in turn and expects
 * settle_pair to leave a usable pair. pair_in is the shared judge: it accepts a folder only if the
 * key has the right size and the answers carry its fingerprint.
 */
#include "quorvel-engine/run/check_answers/key_pair.h"

#include <gtest/gtest.h>

#include "qv-journal/journal/journal_fixture.h"
#include "quorvel-engine/run/check_answers/files.h"
#include "testing/cc/faulty_os.h"

namespace qv::check_answers {
namespace {

using qv::testing::TempDir;

TEST(KeyFingerprint, IsThirtyTwoHexDigitsFixedByTheKey) {
  const std::string a(32, '\x01');
  std::string b = a;
  // Only the last of the 32 bytes differs, so a fingerprint that left out the end of the key would
  // come out equal.
  b[31] = '\x02';
  const std::string fa = key_fp(a);
  EXPECT_EQ(fa.size(), 32u);
  EXPECT_EQ(fa.find_first_not_of("0123456789abcdef"), std::string::npos) << fa;
  EXPECT_EQ(key_fp(a), fa);
  EXPECT_NE(key_fp(b), fa);
}

TEST(KeyPair, WritesTheAnswersUnderTheNewKeyThenTheKey) {
  TempDir dir;
  Body body;
  // Both v and key_fp start out wrong, and the stored body must have 1 and the new key's
  // fingerprint. make_pair takes its own copy, so this body can be compared with the stored one
  // and passed in again.
  body.v = 7;
  body.key_fp = "stale";
  body.final = {{std::string(64, 'c'), "nv", "crash"}};
  body.tries = {{std::string(64, 'c'), 2}};
  body.answers = {{std::string(64, 'c'), std::string(64, 'd'), 5}};
  auto first = make_pair(dir.path(), body);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->size(), kKeyBytes);
  EXPECT_EQ(qv::testing::read_file(dir / kKeyFile), *first);
  auto stored = parse(qv::testing::read_file(dir / kAnswersFile));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->v, 1u);
  EXPECT_EQ(stored->key_fp, key_fp(*first));
  EXPECT_EQ(stored->final, body.final);
  EXPECT_EQ(stored->tries, body.tries);
  EXPECT_EQ(stored->answers, body.answers);

  auto second = make_pair(dir.path(), body);
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*second, *first);
}

TEST(KeyPair, AFailedAnswersWriteLeavesTheKeyAlone) {
  TempDir dir;
  fs::create_directory(dir / kAnswersFile);  // the rename over it fails
  auto r = make_pair(dir.path(), Body{});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with((dir / kAnswersFile).string() + ": ")) << r.error();
  // promote runs only after the answers are written, so the key's final name was never touched.
  EXPECT_FALSE(fs::exists(dir / kKeyFile));
}

// The key file and answers read back as a pair that belongs together.
std::optional<Body> pair_in(const fs::path& dir) {
  if (!fs::exists(dir / kKeyFile) || !fs::exists(dir / kAnswersFile)) return std::nullopt;
  const std::string key = qv::testing::read_file(dir / kKeyFile);
  auto body = parse(qv::testing::read_file(dir / kAnswersFile));
  if (key.size() != kKeyBytes || !body || body->key_fp != key_fp(key)) return std::nullopt;
  return std::move(*body);
}

TEST(KeyPair, AFailureAtAnyStepLeavesAPairThatSettles) {
  Body kept;
  kept.tries = {{std::string(64, 'a'), 2}};
  testing::FaultyOs counter;
  {
    TempDir dir;
    ASSERT_TRUE(make_pair(dir.path(), kept));
    sys::ScopedOs swap(counter);
    // The counted run replaces an existing pair, just as the failing runs below do, so the step
    // numbers mean the same in both.
    ASSERT_TRUE(make_pair(dir.path(), kept));
  }
  ASSERT_GT(counter.steps(), 0);
  for (int step = 1; step <= counter.steps(); ++step) {
    TempDir dir;
    ASSERT_TRUE(make_pair(dir.path(), kept));
    // Only the chosen step fails and later ones would work again, so make_pair must stop at the
    // error by itself.
    testing::FaultyOs faulty({.at = step, .error = EIO, .kind = {}, .from_then_on = false, .torn = true});
    {
      // The faulty system is in force for this block only; settle_pair then runs without it, like
      // a later start after the failure.
      sys::ScopedOs swap(faulty);
      EXPECT_FALSE(make_pair(dir.path(), kept)) << step;
    }
    ASSERT_TRUE(faulty.fired()) << step;
    ASSERT_TRUE(settle_pair(dir.path())) << step;
    auto body = pair_in(dir.path());
    ASSERT_TRUE(body) << "step " << step << " left a pair that does not match";
    // The old and the new body hold the same tries, so this check is right whichever of the two
    // pairs survived.
    EXPECT_EQ(body->tries, kept.tries) << step;
    EXPECT_FALSE(fs::exists(dir / kPendingKeyFile)) << step;
  }
}

TEST(KeyPair, SettlingDropsAPendingKeyThatIsNotTheAnswers) {
  struct Case {
    const char* what;
    bool pair_before;
    std::string pending;
  };
  // The stranger's key has the right 32 bytes and fails on its fingerprint, "short" fails on its
  // size, and the last case has no answers to compare with.
  const Case cases[] = {
      {"a stranger's key beside a pair", true, std::string(32, 's')},
      {"a short key beside a pair", true, "short"},
      {"a key without answers", false, std::string(32, 's')},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::optional<std::string> key;
    if (c.pair_before) key = *make_pair(dir.path(), Body{});
    qv::testing::write_file(dir / kPendingKeyFile, c.pending);
    ASSERT_TRUE(settle_pair(dir.path())) << c.what;
    EXPECT_FALSE(fs::exists(dir / kPendingKeyFile)) << c.what;
    EXPECT_EQ(pair_in(dir.path()).has_value(), c.pair_before) << c.what;
    // Dropping the pending key must leave the key already in place as it was.
    if (key) {
      EXPECT_EQ(qv::testing::read_file(dir / kKeyFile), *key) << c.what;
    }
  }
  TempDir empty;
  EXPECT_TRUE(settle_pair(empty.path())) << "nothing pending";
}

}  // namespace
}  // namespace qv::check_answers
