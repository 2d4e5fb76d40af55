/*
 * Checks how the switch template is packed into the integer fields of ConsoleSwitchData and back,
 * and how its display names move between local storage, the cloud and the in-memory template. The
 * packing tests need no fixture: they build a template, call SetConsoleData or GetConsoleData and
 * compare. The name tests run on LocalTest, script the cloud's replies through cloud_, and then
 * look at the service's result, the stored row and SwitchTemplate(), since a change of names has
 * to reach them together.
 */
#include <gtest/gtest.h>

#include "local_fixture.h"
#include "vodaderav/data/local/first_init.h"

namespace vdr::local {
namespace {

TEST(LocalSwitchPack, StateOneFiveSetsMainAndAirCloseAndLeavesHigherBits) {
  SwitchTemplateData t = createSwitchTemplate();
  // AirHot and AirHigh start at 1 so that the zero digit in 101 is seen to clear the first, while
  // the second shows that positions beyond the number's digits are not written.
  t.Air.AirHot.Value = 1;
  t.Air.AirHigh.Value = 1;
  ConsoleSwitchData d = t.GetConsoleData();
  d.StateOne = 5;  // binary 101
  t.SetConsoleData(d);
  EXPECT_EQ(t.MainSwitch.Value, 1);
  EXPECT_EQ(t.Air.AirHot.Value, 0);
  EXPECT_EQ(t.Air.AirClose.Value, 1);
  EXPECT_EQ(t.Air.AirHigh.Value, 1);  // above the highest one bit: kept
  EXPECT_EQ(t.Air.AirCold.Value, 0);
}

TEST(LocalSwitchPack, AllOnesSetEverySwitchWithAStateBit) {
  SwitchTemplateData t = createSwitchTemplate();
  ConsoleSwitchData d;
  d.StateOne = d.StateTwo = d.StateThree = d.State = 255;
  t.SetConsoleData(d);
  for (const TsSwitch* s : {&t.MainSwitch, &t.Air.AirHot, &t.Air.AirLow, &t.Curtain1.CurtainOpen,
                            &t.Curtain1.CurtainClose, &t.EightSwitch.FAN, &t.Air.FloorHeating,
                            &t.Curtain2.CurtainClose})
    EXPECT_EQ(s->Value, 1) << s->Name;
  EXPECT_EQ(t.Mode[0].Value, 0);  // modes have no state bit
  ConsoleSwitchData back = t.GetConsoleData();
  // StateOne loses its top bit on the way back (255 becomes 127) because only seven of its bits
  // belong to a switch; State likewise keeps four.
  EXPECT_EQ(back.StateOne, 127);
  EXPECT_EQ(back.StateTwo, 7);  // curtain 1 uses bits 0-2 only
  EXPECT_EQ(back.StateThree, 255);
  EXPECT_EQ(back.State, 15);
}

TEST(LocalSwitchPack, EnableBitsOfTemperatureAndLedPress) {
  SwitchTemplateData t = createSwitchTemplate();
  t.Air.Temperature.Enable = false;
  t.EightSwitch.LEDPress = true;
  t.Bright.BrightOne.Enable = true;
  t.Mode[2].Enable = true;
  ConsoleSwitchData d = t.GetConsoleData();
  EXPECT_EQ(d.EnableOne & 0x80, 0);
  // Compared whole, so an enable bit set by default anywhere else in this byte would fail the test
  // too.
  EXPECT_EQ(d.EnableOne, 1 << 3);
  EXPECT_EQ(d.EnableTwo, 0x80 | 0x40);
  // The temperature value is still reported although its enable flag is off.
  EXPECT_EQ(d.Temperature, 25);
}

TEST(LocalSwitchPack, ValueTwoPacksAsOneAndUnpacksAsOne) {
  SwitchTemplateData t = createSwitchTemplate();
  // The packed form holds one bit per switch, so 2 becomes bit 5 and comes back as 1: a round trip
  // keeps on or off, not the number.
  t.EightSwitch.TV.Value = 2;
  ConsoleSwitchData d = t.GetConsoleData();
  EXPECT_EQ(d.StateThree, 1 << 5);
  SwitchTemplateData u = createSwitchTemplate();
  u.SetConsoleData(d);
  EXPECT_EQ(u.EightSwitch.TV.Value, 1);
}

TEST(LocalSwitchPack, PlainValuesAndDimmingEnablesRoundTrip) {
  ConsoleSwitchData d;
  d.Temperature = 22;
  d.Bright = 10, d.BrightTwo = 20, d.BrightThree = 30, d.BrightFour = 40;
  d.BrightTwoEnable = 1, d.BrightThreeEnable = 0, d.BrightFourEnable = 3;
  d.GradientLight = 1, d.GradientLightTwo = 2, d.GradientLightThree = 3, d.GradientLightFour = 4;
  d.EnableOne = 0xFF, d.EnableTwo = 0xFF, d.EnableThree = 0x0F, d.Enable = 0x0F;
  SwitchTemplateData t = createSwitchTemplate();
  t.SetConsoleData(d);
  EXPECT_TRUE(t.Bright.BrightFour.Enable);
  ConsoleSwitchData back = t.GetConsoleData();
  d.BrightFourEnable = 1;  // read back as a flag
  // Compares the whole record, so the state fields left at their defaults must come back unchanged
  // as well.
  EXPECT_EQ(back, d);
}

TEST(LocalSwitchPack, NegativeNumberWritesItsDigitsOnly) {
  SwitchTemplateData t = createSwitchTemplate();
  // Starts at 1 to make the clearing visible: plain 5 has three digits and would leave this switch
  // alone, while the sign adds a fourth position.
  t.Air.AirCold.Value = 1;
  ConsoleSwitchData d;
  d.StateOne = -5;  // "-101": bits 0 and 2 set, bit 1 cleared, the sign clears bit 3
  t.SetConsoleData(d);
  EXPECT_EQ(t.MainSwitch.Value, 1);
  EXPECT_EQ(t.Air.AirHot.Value, 0);
  EXPECT_EQ(t.Air.AirClose.Value, 1);
  EXPECT_EQ(t.Air.AirCold.Value, 0);
}

// Default names with the suffix added to two of them; an empty suffix gives the defaults
// unchanged.
EditSwitchTemplate Names(const std::string& suffix) {
  EditSwitchTemplate n = NamesOf(createSwitchTemplate());
  n.BrightOne += suffix;
  n.FAN += suffix;
  return n;
}

TEST_F(LocalTest, FreshDatabaseWithCloudDownKeepsTheDefaultTemplate) {
  cloud_.Fail("GET", "/api/k7/control-panel", fakecloud::Reply{502, "down"});
  FirstInitData(true);
  // The start-up load calls eleven times before it gives up, and here giving up leaves the
  // defaults in use instead of ending the process.
  EXPECT_EQ(cloud_.Count("GET", "/api/k7/control-panel"), 11);
  ASSERT_TRUE(SwitchTemplate());
  EXPECT_EQ(SwitchTemplate()->Curtain1.CurtainName, "布帘");
  EXPECT_EQ(jsonx::Dump(jsonx::Encode(*SwitchTemplate())), jsonx::Dump(jsonx::Encode(createSwitchTemplate())));
}

TEST_F(LocalTest, CloudNamesAreTakenOnlyWhenTheyDiffer) {
  SwitchTemplateService s;
  s.InitData(createSwitchTemplate());
  // Serves the very names already stored, so the row's text must stay the same after a cloud read.
  ServeRecord("/api/k7/control-panel", jsonx::Dump(jsonx::Encode(NamesOf(createSwitchTemplate()))));
  const std::string before = Row("switch-template");
  ASSERT_TRUE(s.GetTemplate(true).ok());
  EXPECT_EQ(Row("switch-template"), before);

  ServeRecord("/api/k7/control-panel", jsonx::Dump(jsonx::Encode(Names("X"))));
  auto got = s.GetTemplate(true);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Bright.BrightOne.Name, "一X");
  EXPECT_NE(Row("switch-template").find("排风扇X"), std::string::npos);
  ASSERT_TRUE(SwitchTemplate());
  EXPECT_EQ(SwitchTemplate()->EightSwitch.FAN.Name, "排风扇X");
}

TEST_F(LocalTest, UpdateSwitchNameChecksSavesToTheCloudThenLocally) {
  FirstInitData(false);
  SwitchTemplateService s;
  EditSwitchTemplate bad = Names("");
  bad.TV = "";
  EXPECT_EQ(s.UpdateSwitchName(bad).ErrorText(), "检测参数存在错误！");
  // No request at all: the empty TV name is refused before the cloud is asked, and
  // FirstInitData(false) did not call it either.
  EXPECT_TRUE(cloud_.Requests().empty());

  cloud_.SetJSON("POST", "/api/k7/control-panel/save", fakecloud::EnvelopeText(500, "null", "模板保存失败"));
  EXPECT_EQ(s.UpdateSwitchName(Names("Y")).ErrorText(), "模板保存失败");
  // The cloud is asked first; its refusal is passed on as the error text and the name in memory
  // stays as it was.
  EXPECT_EQ(SwitchTemplate()->Bright.BrightOne.Name, "一");

  AcceptSave("/api/k7/control-panel/save");
  ASSERT_TRUE(s.UpdateSwitchName(Names("Z")).ok());
  EXPECT_EQ(SwitchTemplate()->Bright.BrightOne.Name, "一Z");
  EXPECT_EQ(s.GetEditSwitchTemplate()->FAN, "排风扇Z");
  auto sent = cloud_.Requests("POST", "/api/k7/control-panel/save");
  // Two, because the refused "Y" save was sent as well, while the record with the empty name was
  // not.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].body.rfind(R"({"curtain1":"布帘","curtain2":"纱帘","brightOne":"一Z")", 0), 0u);
}

TEST_F(LocalTest, EditNamesBeforeStartUpReadTheStoredRecord) {
  SwitchTemplateService s;
  s.InitData(createSwitchTemplate());
  auto names = s.GetEditSwitchTemplate();
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(names->Spotlight, "射灯");
  EXPECT_TRUE(SwitchTemplate());
  EXPECT_TRUE(cloud_.Requests().empty());
}

}  // namespace
}  // namespace vdr::local
