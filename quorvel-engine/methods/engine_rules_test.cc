// Small engine rules: path comparison, transaction ids and room, base64.
#include <gtest/gtest.h>

#include "quorvel-engine/project/base64.h"
#include "quorvel-engine/project/checkpoint_table.h"
#include "quorvel-engine/project/path_compare.h"

namespace qv {
namespace {

TEST(PathCompare, ComponentByComponent) {
  struct Case {
    const char* a;
    const char* b;
    bool same, within;
  } cases[] = {
      {"/p/proj", "/p/proj", true, true},         {"/p/proj/", "/p//proj/.", true, true},
      {"/p/proj/sub", "/p/proj", false, true},    {"/p/projx", "/p/proj", false, false},
      {"/p", "/p/proj", false, false},            {"p/proj", "/p/proj", false, false},
      {"a/./b", "a/b", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(methods::same_path(c.a, c.b), c.same) << c.a << " " << c.b;
    EXPECT_EQ(methods::path_within(c.a, c.b), c.within) << c.a << " " << c.b;
  }
}

TEST(Checkpoint, TransactionIds) {
  EXPECT_TRUE(checkpoint::valid_txn_id(std::string(64, 'a')));
  EXPECT_TRUE(checkpoint::valid_txn_id("Rev-1_x"));
  for (std::string bad : {std::string(65, 'a'), std::string(), std::string("a.b"), std::string("a b"), std::string("\xc3\xa9")})
    EXPECT_FALSE(checkpoint::valid_txn_id(bad)) << bad;
}

TEST(Checkpoint, RoomRules) {
  std::map<std::string, checkpoint::Txn> table;
  EXPECT_EQ(checkpoint::room_in(table, "t", "/p", "a.py"), std::nullopt);
  table["t"] = {"/p", {{"a/b.py", std::nullopt}}, {}};
  EXPECT_EQ(checkpoint::room_in(table, "t", "/p/", "a/./b.py"), "a/./b.py is staged twice");
  EXPECT_EQ(checkpoint::room_in(table, "t", "/p", "a/c.py"), std::nullopt);
  EXPECT_EQ(checkpoint::room_in(table, "t", "/q", "a/c.py"), "that txn belongs to another project");
  for (const char* id : {"u", "v", "w"}) table[id] = {"/p", {}, {}};
  EXPECT_EQ(checkpoint::room_in(table, "x", "/p", "a.py"), "too many reverts are staged at once");
  EXPECT_EQ(checkpoint::room_in(table, "w", "/p", "a.py"), std::nullopt);
  table["w"].files.resize(checkpoint::kMaxFilesPerTransaction, {"f", std::nullopt});
  EXPECT_EQ(checkpoint::room_in(table, "w", "/p", "a.py"), "too many files in one revert");
}

TEST(Checkpoint, TakeAndTempsInUse) {
  checkpoint::Transactions txns;
  txns.table["t"] = {"/p", {{"a", ".quorvel-tmp-1"}, {"b", std::nullopt}}, {}};
  EXPECT_EQ(checkpoint::temps_in_use(txns), std::set<std::string>{".quorvel-tmp-1"});
  auto t = checkpoint::take(txns, "t");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->files.size(), 2u);
  EXPECT_FALSE(checkpoint::take(txns, "t"));
  EXPECT_TRUE(checkpoint::temps_in_use(txns).empty());
}

TEST(Base64, StandardAlphabetWithCanonicalPadding) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}, {std::string("\0\x3e", 2), "AD4="},
  };
  for (const auto& [raw, text] : vectors) {
    EXPECT_EQ(checkpoint::encode_base64(raw), text);
    EXPECT_EQ(checkpoint::decode_base64(text), raw) << text;
  }
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zg==\n", " Zg==", "Zg==Zg==", "Zm9v====", "Z===", "Zm=v",
                          "-_8=", "Zm9v\nYg==", "===="})
    EXPECT_EQ(checkpoint::decode_base64(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace qv
