/*
 * Pins the text a signature is computed from, then the signature itself. Struct2map builds that
 * text from an encoded record and OrderParam from a map; Getsign hashes it with MD5 into 32
 * lower-case hex digits. The key joins differently: a record ends in &key=BK, a map in plain BK.
 */
#include <gtest/gtest.h>

#include "qellib/common/utils/sign.h"
#include "qellib/common/utils/utils.h"

using namespace vdr;

namespace {

// Every expected signature below was computed independently with
//   printf '%s' '<signing text>' | openssl dgst -md5 -r

struct Command {
  std::string RoomID;
  int CommandType = 0;
  std::string Sign;
  std::string Topic;
};
VDR_JSON_NAMED(Command, (RoomID, "roomId"), (CommandType, "commandType"), (Sign, "sign"), (Topic, "topic"))

struct TwoTexts {
  std::string A, A1;
};
VDR_JSON_NAMED(TwoTexts, (A, "a"), (A1, "a1"))

struct NoTexts {
  int N = 3;
  bool B = true;
  std::string Empty;
};
VDR_JSON(NoTexts, N, B, Empty)

TEST(Getsign, RecordSignsItsNonEmptyTextMembers) {
  Command c{"A8", 3, "", "t"};
  EXPECT_EQ(utils::Struct2map(jsonx::Encode(c), "SC0012024-03-05"), "roomId=A8&topic=t&key=SC0012024-03-05");
  // 'roomId=A8&topic=t&key=SC0012024-03-05'
  EXPECT_EQ(utils::Getsign(c, "SC0012024-03-05"), "4409725eb524f12fcfe93da1af0b08c2");
}

// Sorting compares the finished name=value texts, not the names: '1' comes before '=' in ASCII, so
// a1=2 precedes a=1.
TEST(Getsign, MembersSortAsWholeTexts) {
  TwoTexts t{"1", "2"};
  EXPECT_EQ(utils::Struct2map(jsonx::Encode(t), "BK"), "a1=2&a=1&key=BK");
  // 'a1=2&a=1&key=BK'
  EXPECT_EQ(utils::Getsign(t, "BK"), "c7530d741f936581a21db7cf836bdf63");
}

TEST(Getsign, RecordWithoutTextMembersSignsTheEmptyText) {
  // With no text to join, the key is not appended either, so this is the MD5 of zero bytes.
  EXPECT_EQ(utils::Getsign(NoTexts{}, "BK"), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Getsign, MapOfTexts) {
  std::map<std::string, std::string> m{{"b", "2"}, {"A", "1"}, {"Sign", "x"}, {"c", ""}};
  EXPECT_EQ(utils::OrderParam(m, "BK"), "A=1&b=2BK");
  // 'A=1&b=2BK'
  EXPECT_EQ(utils::Getsign(m, "BK"), "8d5a40f7513d733321f0b500b48475c4");
  // The number 1 signs as the text 1, while the boolean, the empty text and SIGN drop out, leaving
  // A=1&b=2BK again.
  std::map<std::string, jsonx::Json> any{{"b", "2"}, {"A", 1}, {"SIGN", "x"}, {"c", ""}, {"d", true}};
  EXPECT_EQ(utils::Getsign(any, "BK"), "8d5a40f7513d733321f0b500b48475c4");
}

TEST(Getsign, TextsAndUnsupportedKinds) {
  // 'plaintextBK'
  EXPECT_EQ(utils::Getsign(std::string("plaintext"), "BK"), "e2460497749286487cd191ad12b90961");
  EXPECT_EQ(utils::Getsign("plaintext", "BK"), "e2460497749286487cd191ad12b90961");
  Command c;
  // A pointer to a record is not followed; like a number or a list it gives an empty signature.
  EXPECT_EQ(utils::Getsign(&c, "BK"), "");
  EXPECT_EQ(utils::Getsign(42, "BK"), "");
  EXPECT_EQ(utils::Getsign(std::vector<int>{1, 2}, "BK"), "");
}

TEST(Getsign, AlwaysLowerCaseHex) {
  std::string s = utils::Getsign(Command{"A8", 1, "", "t"}, "K");
  ASSERT_EQ(s.size(), 32u);
  for (char ch : s) EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')) << s;
}

}  // namespace
