/*
 * Exercises the process-wide registry of named variables: how it prints, how names collide and how
 * adds from several threads sum up. A variable is registered under its name when it is made, or
 * through Publish, and is then changed through the returned pointer; Render() shows the values
 * held at that moment.
 */
#include "qellib/common/expvar/expvar.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vdr::expvar {
namespace {

// The registry is process-wide: each test starts from an empty one.
class Expvar : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTest(); }
  void TearDown() override { ResetForTest(); }
};

TEST_F(Expvar, RendersEveryVariableSortedAsOneObject) {
  auto conns = NewInt("b.conns");
  auto time = NewFloat("a.time");
  auto name = NewString("c.name");
  // The function's text goes into the output as it is, without quotes, so it has to be valid JSON
  // itself.
  ASSERT_TRUE(Publish("d.func", std::make_shared<Func>([] { return std::string("[1,2]"); })).ok());
  conns->Add(3);
  conns->Add(-1);
  time->Add(0.25);
  name->Set("网关 \"1\"");
  EXPECT_EQ(Render(), "{\n\"a.time\": 0.25,\n\"b.conns\": 2,\n\"c.name\": \"网关 \\\"1\\\"\",\n\"d.func\": [1,2]\n}\n");
}

TEST_F(Expvar, EmptyRegistryIsAnEmptyObject) { EXPECT_EQ(Render(), "{\n\n}\n"); }

TEST_F(Expvar, FloatsPrintInShortestForm) {
  auto f = NewFloat("f");
  EXPECT_EQ(f->String(), "0");
  f->Set(1e21);
  EXPECT_EQ(f->String(), "1e+21");
  f->Set(123.5);
  EXPECT_EQ(f->String(), "123.5");
}

TEST_F(Expvar, NamesAreUniqueAndNewOfSameKindReturnsTheVariable) {
  auto a = NewInt("n");
  EXPECT_EQ(NewInt("n"), a);
  EXPECT_EQ(Publish("n", std::make_shared<Int>()).ErrorText(), "Reuse of exported var name: n");
  auto other = NewFloat("n");  // another kind: not published
  // The caller still gets a usable variable, so code that sets it need not test for null, but the
  // name keeps leading to the first one.
  other->Set(9);
  EXPECT_EQ(Get("n"), a);
  EXPECT_EQ(Get("missing"), nullptr);
}

TEST_F(Expvar, ConcurrentAddsAreNotLost) {
  auto i = NewInt("i");
  auto f = NewFloat("f");
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&] {
      for (int k = 0; k < 10000; ++k) {
        i->Add(1);
        f->Add(1);
      }
    });
  for (auto& t : ts) t.join();
  // Eight threads with 10000 adds each give 80000; whole numbers of this size are exact in a
  // double, so the float sum can be compared exactly too.
  EXPECT_EQ(i->Value(), 80000);
  EXPECT_EQ(f->Value(), 80000.0);
}

}  // namespace
}  // namespace vdr::expvar
