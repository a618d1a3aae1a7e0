#include "quorvel-engine/run/check_answers/key_pair.h"

#include <gtest/gtest.h>

#include "qv-journal/journal/test_support.h"
#include "quorvel-engine/run/check_answers/files.h"

namespace qv::check_answers {
namespace {

using qv::testing::TempDir;

TEST(KeyFingerprint, IsThirtyTwoHexDigitsFixedByTheKey) {
  const std::string a(32, '\x01');
  std::string b = a;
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
  EXPECT_FALSE(fs::exists(dir / kKeyFile));
}

}  // namespace
}  // namespace qv::check_answers
