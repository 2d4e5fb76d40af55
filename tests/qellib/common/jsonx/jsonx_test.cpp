#include "qellib/common/jsonx/jsonx.h"

#include <gtest/gtest.h>

namespace sample {
struct Inner {
  int N = 0;
};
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
VDR_JSON_NAMED(Named, (OperationType, "operationType"), (ShopID, "shopId"))
}  // namespace sample

using vdr::jsonx::DecodeText;

TEST(Jsonx, DecodesKeysWithoutRegardToCase) {
  sample::Rec r;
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
  EXPECT_FALSE(DecodeText(R"({"Port":1.5})", r).ok());
  EXPECT_FALSE(DecodeText(R"({"Items":[{"N":"x"}]})", r).ok());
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
