/*
 * Checks the mapping between structs and JSON that the VDR_JSON macros set up, and the parser that
 * limits nesting. DecodeText fills an object from text and Encode turns one back into JSON, both
 * through the field list given to the macro. ParseBounded is tested apart on raw texts, where its
 * error must tell nesting that is too deep from text that is malformed.
 */
#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/jsonx/bounded.h"

#include <gtest/gtest.h>

namespace sample {
struct Inner {
  int N = 0;
};
// Rec's Items are decoded element by element through this mapping.
VDR_JSON(Inner, N)

struct Rec {
  std::string Name;
  int64_t Port = 0;
  bool On = false;
  double Ratio = 0;
  std::vector<Inner> Items;
  std::string Keep = "default";
};
VDR_JSON(Rec, Name, Port, On, Ratio, Items, Keep)

struct Named {
  std::string OperationType;
  int ShopID = 0;
};
// Each pair names a field and its key; the key is written exactly as spelled here but read without
// regard to case.
VDR_JSON_NAMED(Named, (OperationType, "operationType"), (ShopID, "shopId"))
}  // namespace sample

using vdr::jsonx::DecodeText;

TEST(Jsonx, DecodesKeysWithoutRegardToCase) {
  sample::Rec r;
  // Besides the mixed case, the whole number 1 must fit the double Ratio, and the unknown key "x"
  // must be ignored.
  ASSERT_TRUE(DecodeText(R"({"name":"a","PORT":5,"on":true,"ratio":1,"items":[{"n":3}],"keep":null,"x":1})", r).ok());
  EXPECT_EQ(r.Name, "a");
  EXPECT_EQ(r.Port, 5);
  EXPECT_TRUE(r.On);
  EXPECT_EQ(r.Ratio, 1.0);
  ASSERT_EQ(r.Items.size(), 1u);
  EXPECT_EQ(r.Items[0].N, 3);
  EXPECT_EQ(r.Keep, "default");  // null leaves the value
}

TEST(Jsonx, WrongTypeFailsWithGoText) {
  sample::Rec r;
  auto st = DecodeText(R"({"Port":"5"})", r);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.ErrorText(), "json: cannot unmarshal string into Go struct field Rec.Port of type int64");
  // A fraction is refused for an integer field, not cut to 1.
  EXPECT_FALSE(DecodeText(R"({"Port":1.5})", r).ok());
  EXPECT_FALSE(DecodeText(R"({"Items":[{"N":"x"}]})", r).ok());
  // A struct needs an object at the top, so an array fails as well.
  EXPECT_FALSE(DecodeText(R"([1])", r).ok());
}

TEST(Jsonx, EncodesInFieldOrderWithNamedKeys) {
  sample::Named n{"12", 7};
  EXPECT_EQ(vdr::jsonx::Dump(vdr::jsonx::Encode(n)), R"({"operationType":"12","shopId":7})");
  sample::Named back;
  ASSERT_TRUE(DecodeText(R"({"OPERATIONTYPE":"3","shopid":2})", back).ok());
  EXPECT_EQ(back.OperationType, "3");
  EXPECT_EQ(back.ShopID, 2);
}

// The nesting bound: 64 levels parse, the 65th is refused, whatever follows it.
TEST(Jsonx, NestingPastTheBoundIsRefusedWhileParsing) {
  using vdr::jsonx::ParseBounded;
  // With an opening such as {"x": the innermost object lacks its value, so that text is malformed
  // as well as deep.
  auto nested = [](int levels, const std::string& open, const std::string& close) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += open;
    for (int i = 0; i < levels; ++i) s += close;
    return s;
  };
  // 63 objects wrapped around an innermost empty one make exactly 64 levels.
  const std::string objects64 = [] {
    std::string s;
    for (int i = 0; i < 63; ++i) s += R"({"a":)";
    s += "{}";
    for (int i = 0; i < 63; ++i) s += "}";
    return s;
  }();
  struct Case {
    std::string text;
    std::string error;  // "" parses
  };
  const std::string deep = vdr::jsonx::kTooDeep;
  const Case cases[] = {
      {nested(64, "[", "]"), ""},
      {nested(65, "[", "]"), deep},
      {objects64, ""},
      {"[" + objects64 + "]", deep},
      {nested(65, "{\"x\":", "}"), deep},                       // too deep before it is malformed
      {std::string(4 * 1024 * 1024, '['), deep},                 // never closed: refused at the 65th
      {R"({"s":")" + std::string(100, '[') + R"("})", ""},       // brackets inside a text are text
      {" [] \n", ""},
  };
  for (const auto& c : cases) {
    auto j = ParseBounded(c.text);
    EXPECT_EQ(j.ok() ? "" : j.ErrorText(), c.error) << c.text.substr(0, 80);
  }
  // The last text closes 30 levels before opening 30 more, so its depth never passes 30 and it
  // must fail for the comma, not for depth.
  const std::string bads[] = {"[] x", "{", "", "[1,]", nested(30, "[", "]") + "," + nested(30, "[", "]")};
  for (const std::string& bad : bads) {
    auto j = ParseBounded(bad);
    ASSERT_FALSE(j.ok()) << bad.substr(0, 80);
    EXPECT_NE(j.ErrorText(), deep);
    EXPECT_EQ(j.error().code, vdr::ErrorCode::kInvalid);
  }
  // The second argument replaces the default bound of 64: with 2, three levels fail and two pass.
  EXPECT_EQ(ParseBounded(nested(3, "[", "]"), 2).ErrorText(), deep);
  ASSERT_TRUE(ParseBounded(nested(2, "[", "]"), 2).ok());
  EXPECT_EQ(ParseBounded(R"({"a":[1,{"b":"c"}]})").value()["a"][1]["b"], "c");
}
