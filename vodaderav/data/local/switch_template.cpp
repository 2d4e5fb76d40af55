/*
 * Keeps the console's switch template and converts it to and from the packed numbers of
 * ConsoleSwitchData. LayoutOf ties each bit to a switch, and both packing and unpacking go through
 * it, so the two directions cannot disagree about a position. The service works on a stored row
 * and a process-wide copy. Names can be refreshed from the cloud, where a failure just leaves the
 * stored ones in place, or edited, where the cloud has to accept the names before the row is
 * written and the copy published.
 */
#include "qellib/common/jsonx/jsonx.h"
#include "vodaderav/data/local/record_sync.h"
#include "vodaderav/data/local/switch_template.h"

namespace vdr::local {
namespace {

// Null until a template is published. SwitchTemplate passes that null on, with no fallback to
// defaults, so its callers have to test for it.
Published<SwitchTemplateData> g_template;

// The parameters run name, number, value, while the aggregate takes the value first.
TsSwitch Sw(const char* name, int64_t number, int64_t value = 0) { return TsSwitch{value, name, number, false}; }

// The switch behind each bit of a state byte (nullptr: the bit is always 0).
using StateBits = std::array<TsSwitch*, 8>;
using EnableBits = std::array<bool*, 8>;

// Holds pointers into one template, so it is valid only while that template stays alive and in
// place. Each method builds its own and drops it on return.
struct Layout {
  std::array<StateBits, 3> status;  // StateOne, StateTwo, StateThree
  StateBits other_state;            // State
  std::array<EnableBits, 3> enable; // EnableOne, EnableTwo, EnableThree
  EnableBits other_enable;          // Enable
};

// One layout for mutable and const templates (the const path only reads).
Layout LayoutOf(SwitchTemplateData& t) {
  auto& a = t.Air;
  auto& e = t.EightSwitch;
  Layout l{};
  // The position in the list is the bit number, starting from the lowest. MainSwitch and AirCold
  // on, the rest off, give bits 0 and 3, so 1 + 8 = 9.
  l.status[0] = {&t.MainSwitch, &a.AirHot, &a.AirClose, &a.AirCold, &a.AirHigh, &a.AirMedium, &a.AirLow, nullptr};
  l.status[1] = {&t.Curtain1.CurtainOpen, &t.Curtain1.CurtainPause, &t.Curtain1.CurtainClose, nullptr,
                 nullptr, nullptr, nullptr, nullptr};
  l.status[2] = {&e.TopLamp, &e.LED, &e.Spotlight, &e.TableLamp, &e.Sofa, &e.TV, &e.BathRoom, &e.FAN};
  // The second curtain sits one bit higher than the first does in StateTwo, because floor heating
  // takes bit 0.
  l.other_state = {&a.FloorHeating, &t.Curtain2.CurtainOpen, &t.Curtain2.CurtainPause, &t.Curtain2.CurtainClose,
                   nullptr, nullptr, nullptr, nullptr};
  // The enable bits do not follow the state bits: AirHot is bit 1 in StateOne but bit 4 here, as
  // the three modes come first. A new switch needs its place in both tables.
  l.enable[0] = {&t.MainSwitch.Enable, &t.Mode[0].Enable, &t.Mode[1].Enable, &t.Mode[2].Enable,
                 &a.AirHot.Enable, &a.AirClose.Enable, &a.AirCold.Enable, &a.Temperature.Enable};
  // Only the first brightness has an enable bit; the other three travel as separate numbers in
  // ConsoleSwitchData. LEDPress is a plain flag with no switch behind it.
  l.enable[1] = {&a.AirHigh.Enable, &a.AirMedium.Enable, &a.AirLow.Enable, &t.Curtain1.CurtainOpen.Enable,
                 &t.Curtain1.CurtainPause.Enable, &t.Curtain1.CurtainClose.Enable, &t.Bright.BrightOne.Enable,
                 &e.LEDPress};
  l.enable[2] = {&e.TopLamp.Enable, &e.LED.Enable, &e.Spotlight.Enable, &e.TableLamp.Enable,
                 &e.Sofa.Enable, &e.TV.Enable, &e.BathRoom.Enable, &e.FAN.Enable};
  l.other_enable = {&a.FloorHeating.Enable, &t.Curtain2.CurtainOpen.Enable, &t.Curtain2.CurtainPause.Enable,
                    &t.Curtain2.CurtainClose.Enable, nullptr, nullptr, nullptr, nullptr};
  return l;
}

// Any non-zero value counts as on, and unassigned bits stay 0, so the result lies between 0 and
// 255.
int64_t PackState(const StateBits& bits) {
  int64_t b = 0;
  for (int k = 0; k < 8; ++k)
    if (bits[k] && bits[k]->Value != 0) b |= int64_t{1} << k;
  return b;
}

int64_t PackEnable(const EnableBits& bits) {
  int64_t b = 0;
  for (int k = 0; k < 8; ++k)
    if (bits[k] && *bits[k]) b |= int64_t{1} << k;
  return b;
}

// The number in binary as the console tool writes it ("-101" for -5); digit k from the
// end stands for bit k. Bits above the highest digit are left as they are.
std::string Binary(int64_t n) {
  // Without this case the loop below would return an empty string and Unpack would change nothing;
  // "0" makes it clear bit 0.
  if (n == 0) return "0";
  const bool neg = n < 0;
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose positive
  // counterpart does not fit the signed type.
  uint64_t u = neg ? uint64_t(0) - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string s;
  while (u) {
    s.insert(s.begin(), char('0' + (u & 1)));
    u >>= 1;
  }
  return neg ? "-" + s : s;
}

// Applies the digits from the right. 5 is "101": bits 0 and 2 are switched on, bit 1 off, and bits
// 3 to 7 keep their former state. The result therefore depends on what the template held before.
template <class Bits, class SetBit>
void Unpack(int64_t n, const Bits& bits, SetBit set) {
  const std::string digits = Binary(n);
  const size_t len = digits.size();
  // Digits past the eighth are ignored: 256 has nine, and its lower eight zeros clear all assigned
  // bits. In "-101" the sign is the fourth character from the right and, not being '1', clears bit
  // 3.
  for (size_t k = 0; k < len && k < 8; ++k) {
    if (!bits[k]) continue;
    set(bits[k], digits[len - 1 - k] == '1');
  }
}

void UnpackState(int64_t n, const StateBits& bits) {
  // Writes exactly 1 or 0, so a larger value that was packed as on comes back as 1.
  Unpack(n, bits, [](TsSwitch* s, bool on) { s->Value = on ? 1 : 0; });
}
void UnpackEnable(int64_t n, const EnableBits& bits) {
  Unpack(n, bits, [](bool* b, bool on) { *b = on; });
}

}  // namespace

// The elements are in the order of writeStatus's parameters, which GetConsoleData relies on when
// it assigns them by index.
std::array<int64_t, 3> SwitchTemplateData::readStatus() const {
  auto l = LayoutOf(const_cast<SwitchTemplateData&>(*this));
  return {PackState(l.status[0]), PackState(l.status[1]), PackState(l.status[2])};
}

std::array<int64_t, 3> SwitchTemplateData::readEnable() const {
  auto l = LayoutOf(const_cast<SwitchTemplateData&>(*this));
  return {PackEnable(l.enable[0]), PackEnable(l.enable[1]), PackEnable(l.enable[2])};
}

// Unlike the two readers above, this one mixes kinds: the state byte comes first, the enable byte
// second.
std::array<int64_t, 2> SwitchTemplateData::readOther() const {
  auto l = LayoutOf(const_cast<SwitchTemplateData&>(*this));
  return {PackState(l.other_state), PackEnable(l.other_enable)};
}

void SwitchTemplateData::writeStatus(int64_t one, int64_t two, int64_t three) {
  auto l = LayoutOf(*this);
  UnpackState(one, l.status[0]);
  UnpackState(two, l.status[1]);
  UnpackState(three, l.status[2]);
}

void SwitchTemplateData::writeEnable(int64_t one, int64_t two, int64_t three) {
  auto l = LayoutOf(*this);
  UnpackEnable(one, l.enable[0]);
  UnpackEnable(two, l.enable[1]);
  UnpackEnable(three, l.enable[2]);
}

void SwitchTemplateData::writeOther(int64_t state, int64_t enable) {
  auto l = LayoutOf(*this);
  UnpackState(state, l.other_state);
  UnpackEnable(enable, l.other_enable);
}

// The on/off switches travel as bits; temperature and brightness are real quantities and go as
// numbers of their own. The enable flags of temperature and the first brightness are already in
// EnableOne and EnableTwo.
ConsoleSwitchData SwitchTemplateData::GetConsoleData() const {
  ConsoleSwitchData d;
  auto s = readStatus();
  auto e = readEnable();
  auto o = readOther();
  d.StateOne = s[0], d.StateTwo = s[1], d.StateThree = s[2];
  d.EnableOne = e[0], d.EnableTwo = e[1], d.EnableThree = e[2];
  d.State = o[0], d.Enable = o[1];
  d.Temperature = Air.Temperature.Value;
  d.Bright = Bright.BrightOne.Value;
  d.BrightTwo = Bright.BrightTwo.Value;
  d.BrightThree = Bright.BrightThree.Value;
  d.BrightFour = Bright.BrightFour.Value;
  d.BrightTwoEnable = Bright.BrightTwo.Enable ? 1 : 0;
  d.BrightThreeEnable = Bright.BrightThree.Enable ? 1 : 0;
  d.BrightFourEnable = Bright.BrightFour.Enable ? 1 : 0;
  d.GradientLight = Bright.GradientLightOne;
  d.GradientLightTwo = Bright.GradientLightTwo;
  d.GradientLightThree = Bright.GradientLightThree;
  d.GradientLightFour = Bright.GradientLightFour;
  return d;
}

// The counterpart of GetConsoleData. It changes values and enable flags but no names, and since
// unpacking leaves high bits alone, it should be applied to the template the numbers are meant to
// update.
void SwitchTemplateData::SetConsoleData(const ConsoleSwitchData& d) {
  writeStatus(d.StateOne, d.StateTwo, d.StateThree);
  writeEnable(d.EnableOne, d.EnableTwo, d.EnableThree);
  writeOther(d.State, d.Enable);
  Air.Temperature.Value = d.Temperature;
  Bright.BrightOne.Value = d.Bright;
  Bright.BrightTwo.Value = d.BrightTwo;
  Bright.BrightThree.Value = d.BrightThree;
  Bright.BrightFour.Value = d.BrightFour;
  // Any positive number enables; zero and negative numbers disable.
  Bright.BrightTwo.Enable = d.BrightTwoEnable > 0;
  Bright.BrightThree.Enable = d.BrightThreeEnable > 0;
  Bright.BrightFour.Enable = d.BrightFourEnable > 0;
  Bright.GradientLightOne = d.GradientLight;
  Bright.GradientLightTwo = d.GradientLightTwo;
  Bright.GradientLightThree = d.GradientLightThree;
  Bright.GradientLightFour = d.GradientLightFour;
}

Status EditSwitchTemplate::checkData() const {
  // All fourteen editable names must be non-empty; one made of spaces passes.
  for (const auto* n : {&Curtain1, &Curtain2, &BrightOne, &BrightTwo, &BrightThree, &BrightFour, &TopLamp, &LED,
                        &Spotlight, &TableLamp, &Sofa, &TV, &BathRoom, &FAN})
    if (n->empty()) return Error("检测参数存在错误！");
  return {};
}

// The template used before anything is stored, and the base that stored rows are decoded over. The
// temperature is the one switch with a starting value other than 0, namely 25.
SwitchTemplateData createSwitchTemplate() {
  SwitchTemplateData t;
  t.MainSwitch = Sw("总开关", 0);
  t.Mode = {Sw("默认", 1), Sw("安静", 2), Sw("睡眠", 3)};
  t.Air = AirSwitch{Sw("热", 11), Sw("关", 12), Sw("冷", 13), Sw("高", 14),
                    Sw("中", 15), Sw("底", 16), Sw("℃", 18, 25), Sw("地暖", 29)};
  t.Curtain1 = CurtainSwitch{"布帘", Sw("打开", 21), Sw("暂停", 22), Sw("闭合", 23)};
  t.Curtain2 = CurtainSwitch{"纱帘", Sw("打开", 24), Sw("暂停", 25), Sw("闭合", 26)};
  // All four brightness entries share the number -1, so the number cannot tell them apart.
  t.Bright.BrightOne = Sw("一", -1);
  t.Bright.BrightTwo = Sw("二", -1);
  t.Bright.BrightThree = Sw("三", -1);
  t.Bright.BrightFour = Sw("四", -1);
  auto& e = t.EightSwitch;
  e.TopLamp = Sw("吊灯", 41);
  e.LED = Sw("LED灯带", 42);
  e.Spotlight = Sw("射灯", 43);
  e.TableLamp = Sw("台灯", 44);
  e.Sofa = Sw("沙发", 45);
  e.TV = Sw("电视", 46);
  e.BathRoom = Sw("卫生间", 47);
  e.FAN = Sw("排风扇", 48);
  return t;
}

EditSwitchTemplate NamesOf(const SwitchTemplateData& t) {
  const auto& e = t.EightSwitch;
  // Filled by position, so the order has to match the declaration of EditSwitchTemplate. As the
  // names are all text, two swapped entries would still compile.
  return EditSwitchTemplate{t.Curtain1.CurtainName, t.Curtain2.CurtainName, t.Bright.BrightOne.Name,
                            t.Bright.BrightTwo.Name, t.Bright.BrightThree.Name, t.Bright.BrightFour.Name,
                            e.TopLamp.Name, e.LED.Name, e.Spotlight.Name, e.TableLamp.Name, e.Sofa.Name,
                            e.TV.Name, e.BathRoom.Name, e.FAN.Name};
}

// The reverse of NamesOf. A name added to one has to be added to the other, or GetTemplate's
// comparison and its update would cover different fields.
void ApplyNames(const EditSwitchTemplate& n, SwitchTemplateData& t) {
  auto& e = t.EightSwitch;
  t.Curtain1.CurtainName = n.Curtain1;
  t.Curtain2.CurtainName = n.Curtain2;
  t.Bright.BrightOne.Name = n.BrightOne;
  t.Bright.BrightTwo.Name = n.BrightTwo;
  t.Bright.BrightThree.Name = n.BrightThree;
  t.Bright.BrightFour.Name = n.BrightFour;
  e.TopLamp.Name = n.TopLamp;
  e.LED.Name = n.LED;
  e.Spotlight.Name = n.Spotlight;
  e.TableLamp.Name = n.TableLamp;
  e.Sofa.Name = n.Sofa;
  e.TV.Name = n.TV;
  e.BathRoom.Name = n.BathRoom;
  e.FAN.Name = n.FAN;
}

std::shared_ptr<const SwitchTemplateData> SwitchTemplate() { return g_template->load(); }
void PublishSwitchTemplate(SwitchTemplateData t) { g_template->store(std::make_shared<const SwitchTemplateData>(std::move(t))); }
void ResetSwitchTemplate() { g_template->store(nullptr); }

Result<SwitchTemplateData> SwitchTemplateService::GetTemplate(bool remote) const {
  auto text = GetData();
  if (!text.ok()) return text.error();
  // Decoding starts from the defaults, so a key the row omits keeps its default name and number.
  SwitchTemplateData stored = createSwitchTemplate();
  if (auto st = jsonx::DecodeText(text.value(), stored); !st.ok()) {
    // An unreadable row would leave the console without names: back to the defaults.
    qellog::Errorf("%s 数据解析错误，已恢复默认值：%s", Key(), st.ErrorText());
    stored = createSwitchTemplate();
    if (auto saved = SaveData(stored); !saved.ok())
      qellog::Errorf("保存中控模板发生错误： %s", saved.ErrorText());
  }
  if (!remote) return stored;

  auto reply = ReadCloudCopy(*GetHardwareCloud(), "/api/k7/control-panel", "获取远端模板名称 出现异常：%s 尝试修复访问机制");
  if (!reply.ok()) {
    qellog::Error("获取远端模板名称 出现异常：" + reply.ErrorText());
    return stored;
  }
  if (!reply.value().Accepted()) {
    qellog::Error("获取远端模板名称 出现异常：" + reply.value().RefusalText());
    return stored;
  }
  EditSwitchTemplate names;
  const std::string data_text = jsonx::Dump(reply.value().ResultData);
  if (auto st = jsonx::DecodeText(data_text, names); !st.ok()) {
    qellog::Errorf("获取远端模板[%s] 转换发生错误： %s", data_text, st.ErrorText());
    return stored;
  }
  // Equal names end the call here, with neither a write nor a publish.
  if (names == NamesOf(stored)) return stored;
  ApplyNames(names, stored);
  // Published only once the row is stored. If storing fails, the caller still gets the new names
  // while the row and the published copy keep the old ones.
  if (auto st = SaveData(stored); st.ok()) PublishSwitchTemplate(stored);
  else qellog::Errorf("保存中控模板发生错误： %s", st.ErrorText());
  return stored;
}

Result<EditSwitchTemplate> SwitchTemplateService::GetEditSwitchTemplate() const {
  // The published copy answers without reading the row. Otherwise the stored row is loaded without
  // asking the cloud and published for later calls.
  if (auto cur = SwitchTemplate()) return NamesOf(*cur);
  auto stored = GetTemplate(false);
  if (!stored.ok()) return stored.error();
  PublishSwitchTemplate(stored.value());
  return NamesOf(stored.value());
}

Status SwitchTemplateService::UpdateSwitchName(const EditSwitchTemplate& names) const {
  if (auto st = names.checkData(); !st.ok()) return st;
  // Read before the cloud is called, so an unavailable row stops the edit before the cloud has
  // taken the new names.
  auto stored = GetTemplate(false);
  if (!stored.ok()) return stored.error();
  if (auto st = GetHardwareCloud()->Save("/api/k7/control-panel/save", jsonx::Encode(names)); !st.ok()) return st;
  SwitchTemplateData next = std::move(stored.value());
  ApplyNames(names, next);
  return Save(next);
}

Status SwitchTemplateService::Save(const SwitchTemplateData& t) const {
  if (auto st = SaveData(t); !st.ok()) return st;
  // Comes after the successful write, so readers do not see a template that failed to be stored.
  PublishSwitchTemplate(t);
  return {};
}

}  // namespace vdr::local
