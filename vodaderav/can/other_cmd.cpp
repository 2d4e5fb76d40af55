// otherCmd: the business commands a terminal's menus send, decoded into command elements.
#include "pkg/setup/setup.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/protocol/commands.h"
#include "vodaderav/can/decode.h"
#include "vodaderav/can/decode_util.h"

namespace vdr::can {

namespace cmd = protocol::cmd;
namespace {

using events::CommandList;

// Besides going to goodsIdByType, the kind decides in Tea how an amount byte above 99 is read.
constexpr uint8_t kTea = 0, kPotion = 1, kService = 2;

std::string Goods(uint8_t kind, uint8_t category, uint8_t detail) {
  return GetLookups().goodsIdByType(kind, category, detail);
}

// Digit text of bytes [from, from+n) of the message (bytes past its end are left out).
std::string Digits(const ReceiveDataFrame& f, size_t from, size_t n) {
  // This check has to come first: the sizes are unsigned, so with `from` past the end the
  // subtraction below would wrap to a huge count and the read would leave the buffer.
  if (from >= f.Data.size()) return "";
  return DigitText(f.Data.data() + from, std::min(n, f.Data.size() - from));
}

// Groups of `width` bytes from b3 counted from the declared length; a group the message
// does not hold is not read.
int Groups(const ReceiveDataFrame& f, int width) {
  // The smaller of the two counts wins. With width 3, a declared length of 9 gives 2 groups, but 7
  // bytes of data hold only 1, so 1 is returned. The data size becomes an int before 3 is taken
  // off, so a message shorter than its header gives zero or less, which max turns into 0.
  const int byLength = (f.EffectiveCount - 3) / width;
  const int byData = (static_cast<int>(f.Data.size()) - 3) / width;
  return std::max(0, std::min(byLength, byData));
}

// Group i starts at byte 3 * i and holds category, detail and amount, so the first group is bytes
// 3 to 5. Groups whose amount comes out as 0 add no element, which can leave the list empty.
void Tea(const ReceiveDataFrame& f, uint8_t kind, CommandList& out) {
  for (int i = 1, n = Groups(f, 3); i <= n; ++i) {
    const uint8_t c = At(f, 3 * i), d = At(f, 3 * i + 1), raw = At(f, 3 * i + 2);
    int64_t amount = raw;
    // Tea takes a byte above 99 as a signed value, so 255 becomes -1 and 254 becomes -2. For the
    // other kind it becomes 0 and the group is skipped.
    if (raw > 99) amount = kind == kTea ? int64_t{raw} - 256 : 0;
    if (amount == 0) continue;
    out.push_back(events::GoodsCommand{Goods(kind, c, d), amount});
  }
}

void PlanClock(const ReceiveDataFrame& f, CommandList& out) {
  for (int i = 1, n = Groups(f, 5); i <= n; ++i) {
    // Group 1 starts at byte 3 and group 2 at byte 8: category, detail, then three amounts in the
    // field order of PlanClockCommand.
    const size_t s = 5 * i - 2;
    out.push_back(events::PlanClockCommand{Goods(kService, At(f, s), At(f, s + 1)), At(f, s + 2), At(f, s + 3),
                                           At(f, s + 4)});
  }
}

// Sets at most one of the three amounts, and sets it to 1 whatever the byte's value. Byte 7 is
// tested first, then 6, then 5, so the order decides when several are set; with none set all
// amounts stay 0.
events::PlanClockCommand BySex(const ReceiveDataFrame& f) {
  events::PlanClockCommand p{Goods(kService, At(f, 3), At(f, 4)), 0, 0, 0};
  if (At(f, 7) != 0)
    p.AnyAmount = 1;
  else if (At(f, 6) != 0)
    p.FeMaleAmount = 1;
  else if (At(f, 5) != 0)
    p.MaleAmount = 1;
  return p;
}

// The action in byte 2 decides what the bytes from 4 on mean. An action without a case keeps just
// Action and Pos.
events::ClockCommand WorkerClock(const ReceiveDataFrame& f) {
  events::ClockCommand c;
  c.Action = At(f, 2);
  c.Pos = At(f, 3);
  switch (c.Action) {
    // Here the kind comes from the message too, and it stands last, in byte 6, after category and
    // detail.
    case 0: c.GoodsId = Goods(At(f, 6), At(f, 4), At(f, 5)); break;
    case 2:
      // Plain ifs, not else-ifs: a later byte overwrites an earlier one, so byte 6 wins over 5 and
      // 5 over 4.
      if (At(f, 4) != 0) c.Sex = "男";
      if (At(f, 5) != 0) c.Sex = "女";
      if (At(f, 6) != 0) c.Sex = "随意";
      break;
    case 3: c.WorkerId = Digits(f, 4, 3); break;
    default: break;
  }
  return c;
}

events::SelectCommand Key(const ReceiveDataFrame& f, size_t at) { return {At(f, at)}; }

}  // namespace

// Writes the high nibble of each byte before the low one and leaves out F nibbles wherever they
// stand: 0x12 0x3F gives "123". Nibbles A to E come out as letters, so the text is not limited to
// decimal digits.
std::string DigitText(const uint8_t* bytes, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    for (uint8_t nib : {uint8_t(bytes[i] >> 4), uint8_t(bytes[i] & 0xF)})
      if (nib != 0xF) out += d[nib];
  }
  return out;
}

// An empty optional means the command code is unknown. A known code whose groups yielded nothing
// still returns its label with an empty element list, and otherCmd logs the two cases differently.
std::optional<BusinessDecoded> decodeBusiness(const ReceiveDataFrame& f) {
  BusinessDecoded r;
  auto& out = r.elements;
  switch (At(f, 0)) {
    case cmd::kOrderTea: r.label = "点茶水"; Tea(f, kTea, out); break;
    case cmd::kAddPotion: r.label = "加药水"; Tea(f, kPotion, out); break;
    case cmd::kAddClock:
      r.label = "加钟";
      // A count byte of 0 stands for one unit, so this command does not produce an amount of 0.
      out.push_back(events::GoodsCommand{Goods(kService, At(f, 3), At(f, 4)), At(f, 5) == 0 ? 1 : At(f, 5)});
      break;
    case cmd::kPlanClock: r.label = "派工"; PlanClock(f, out); break;
    case cmd::kPlanBySex: r.label = "按性别派工"; out.push_back(BySex(f)); break;
    case cmd::kChooseWorker:
    case cmd::kNameClock:
    case cmd::kNameClockPlain:
      // The three codes share one layout and differ here only in the label, which is empty for
      // kNameClockPlain.
      r.label = At(f, 0) == cmd::kChooseWorker ? "选技师" : At(f, 0) == cmd::kNameClock ? "点钟" : "";
      out.push_back(events::NameClockCommand{Goods(kService, At(f, 3), At(f, 4)), Digits(f, 5, 3), "", 0, ""});
      break;
    case cmd::kDestineWorker:
      r.label = "预约派工";
      out.push_back(events::DestineWorkerCommand{Goods(kService, At(f, 4), At(f, 5)), At(f, 3)});
      break;
    case cmd::kCustomMenuRequest: r.label = "自定义菜单预请求"; out.push_back(Key(f, 2)); break;
    case cmd::kChangeGoods:
      r.label = "换项目";
      out.push_back(events::GoodsCommand{Goods(kService, At(f, 2), At(f, 3)), 0});
      break;
    case cmd::kChangeRoom: {
      r.label = "换房间";
      auto [id, show] = GetLookups().roomIdByIndex(f.Address, At(f, 2));
      out.push_back(events::ChangeRoomCommand{id, show});
      break;
    }
    case cmd::kWorkerClockDetail: r.label = "派工明细"; out.push_back(WorkerClock(f)); break;
    case cmd::kQueryDestine:
      r.label = "查预约";
      // Byte 2 sets the length as well as the action: 2 reads five bytes, up to ten characters,
      // and other values read three, up to six.
      out.push_back(events::QueryCommand{At(f, 2), Digits(f, 3, At(f, 2) == 2 ? 5 : 3)});
      break;
    case cmd::kQuery: {
      r.label = "查询";
      events::ClockCommand c;
      c.Action = At(f, 2);
      c.Pos = At(f, 3);
      out.push_back(c);
      break;
    }
    case cmd::kQueryClientMoney:
      r.label = "查会员余额";
      // Byte 1 picks the form: 7 gives action 1 with five bytes of digits, anything else action 2
      // with six.
      if (At(f, 1) == 7)
        out.push_back(events::QueryCommand{1, Digits(f, 2, 5)});
      else
        out.push_back(events::QueryCommand{2, Digits(f, 2, 6)});
      break;
    case cmd::kBringTea: r.label = "送茶水"; out.push_back(Key(f, 2)); break;
    case cmd::kMainMenu: r.label = "主菜单"; out.push_back(Key(f, 2)); break;
    case cmd::kSelectBoxChoice: r.label = "提示框选择"; out.push_back(Key(f, 2)); break;
    case cmd::kNumberBoxInput: r.label = "输入框反馈"; out.push_back(Digits(f, 2, 4)); break;
    case cmd::kSyncBaseDataRequest: r.label = "主动同步基础数据"; out.push_back(Key(f, 3)); break;
    default: return std::nullopt;
  }
  return r;
}

void otherCmd(const ReceiveDataFrame& f) {
  const uint8_t code = At(f, 0);
  // The two human-check codes are handled before decoding, because decodeBusiness has no case for
  // them in its own right here and their result goes to a different event.
  if (code == cmd::kHuman || code == cmd::kHuman2) {
    events::ReceiveHumanCheck(code == cmd::kHuman ? 0 : 1, f.Address, At(f, 3));
    return;
  }
  auto decoded = decodeBusiness(f);
  if (!decoded) {
    qellog::Infof("无效命令: %d ", code);
    return;
  }
  // Only the tea, potion and plan-clock commands can get here, as the other cases each add one
  // element.
  if (decoded->elements.empty()) {
    qellog::Infof("无效的命令: %d  解析失败！", code);
    return;
  }
  // The elements are moved into a shared constant list, so the log line below must read `*list`;
  // decoded keeps just its label.
  auto list = std::make_shared<const events::CommandList>(std::move(decoded->elements));
  events::ReceiveCmd(events::InboundCommand{code, f.Address, list});
  if (setup::Config.ShowLog)
    events::PublishAndPrintLog(0, gofmt::Sprintf("设备：%d  接收命令：【%s】 value:%v ", f.Address, decoded->label,
                                                 events::GoString(*list)));
}

}  // namespace vdr::can
