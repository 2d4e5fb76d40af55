/*
 * Pins the formatter's output to what Go's fmt package prints for the same verbs and values.
 * Sprintf is checked through a table of results and wanted texts; DurationString, which takes
 * nanoseconds, and FloatV are checked directly.
 */
#include "qellib/common/gofmt/gofmt.h"

#include <gtest/gtest.h>

#include <chrono>

using vdr::gofmt::DurationString;
using vdr::gofmt::FloatV;
using vdr::gofmt::Sprintf;

TEST(Gofmt, VerbsRenderLikeGo) {
  // In hex these are 12, AB and 3C, which the %X rows print, while %v prints the decimal numbers
  // in brackets.
  std::vector<uint8_t> bytes{18, 171, 60};
  struct Case {
    std::string got, want;
  } cases[] = {
      {Sprintf("%v %v", true, false), "true false"},
      {Sprintf("%v", bytes), "[18 171 60]"},
      {Sprintf("%X", bytes), "12AB3C"},
      {Sprintf("% X", bytes), "12 AB 3C"},
      {Sprintf("%d", std::vector<int>{1, -2}), "[1 -2]"},
      {Sprintf("%f", 1.5), "1.500000"},
      {Sprintf("%.2f", 2.0 / 3), "0.67"},
      {Sprintf("%v", 3.0), "3"},
      {Sprintf("%v", 0.1), "0.1"},
      {Sprintf("%v", 1e21), "1e+21"},
      {Sprintf("%v", 0.00001), "1e-05"},
      {Sprintf("%v", 123456789.0), "1.23456789e+08"},
      {Sprintf("%v", 1.1f), "1.1"},
      {Sprintf("%02X", 10), "0A"},
      {Sprintf("%x", 255), "ff"},
      {Sprintf("%5d|%-5d|", 42, 42), "   42|42   |"},
      {Sprintf("%s %d%%", "a", 7), "a 7%"},
      {Sprintf("%q", "x\"y"), "\"x\\\"y\""},
      {Sprintf("%d"), "%!d(MISSING)"},
      {Sprintf("%s", vdr::Error("坏了")), "坏了"},
      {Sprintf("%v", std::chrono::milliseconds(2534)), "2.534s"},
      {Sprintf("%d", std::chrono::milliseconds(5)), "5000000"},
      {Sprintf("%v", vdr::gofmt::Record(1, "a", true)), "{1 a true}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Gofmt, DurationsLikeGo) {
  EXPECT_EQ(DurationString(0), "0s");
  EXPECT_EQ(DurationString(500), "500ns");
  // The two escaped bytes are the micro sign in UTF-8.
  EXPECT_EQ(DurationString(1500), "1.5\xC2\xB5s");
  EXPECT_EQ(DurationString(500'000'000), "500ms");
  EXPECT_EQ(DurationString(90'000'000'000), "1m30s");
  // Below the largest unit the smaller ones are printed even when they are zero.
  EXPECT_EQ(DurationString(3'600'000'000'000), "1h0m0s");
  EXPECT_EQ(DurationString(-5'000'000'000), "-5s");
}

TEST(Gofmt, ShortestFloats) {
  EXPECT_EQ(FloatV(-0.0), "-0");
  EXPECT_EQ(FloatV(100), "100");
  EXPECT_EQ(FloatV(1e20), "1e+20");
  EXPECT_EQ(FloatV(100000), "100000");
  // Exponent form starts at 1e6, with at least two exponent digits; 100000 is still printed
  // plainly.
  EXPECT_EQ(FloatV(1e6), "1e+06");
  EXPECT_EQ(FloatV(0.0001), "0.0001");
  // The flag asks for the shortest digits that identify a float; as a double the same value would
  // need 0.10000000149011612.
  EXPECT_EQ(FloatV(0.1f, true), "0.1");
}
