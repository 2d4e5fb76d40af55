// The event tables of the seven rules: every cell names the step that answers its event, and
// every cell is reached through the real entry points (its step swapped for a
// recorder); then the answers the rules give themselves.
#include <gmock/gmock.h>

#include "qellib/common/settings/settings.h"
#include "tests/vodaderav/work/room/room_bench.h"
#include "vodaderav/work/rules/smart_rule_tables.h"
#include "vodaderav/work/dispatch/smart_receive.h"

namespace vdr::work {
namespace {

using testing::Rows4;
using testing::SetShop;
using testing::ShowRule;
using testkit::FakeClockScope;
using testing::ShownBox;
using testing::Values;
using testing::VoiceOf;
using Cells = std::map<int, std::string>;

// Reduces a table to code and step name, so that a test can compare it whole: a missing, extra or
// renamed cell makes the maps differ.
template <class Table>
Cells NamesOf(const Table& t) {
  Cells out;
  for (const auto& [code, step] : t) out[code] = step.Name;
  return out;
}

// The rules are tested in two ways. The Reach helpers register a terminal and send real events
// through the entry points with a recorder in place of the step, which proves the routing. Make
// builds a rule directly, without dispatch, so that the tests can read the answer it returns.
class RuleTables : public testing::RoomBench {
 protected:
  void SetUp() override {
    RoomBench::SetUp();
    Card(kCardTechnician, "0013");
    Band("H1", "12");
    // With this setting off, the issue and collect rules answer every card with the "not enabled"
    // box, and none of their card cells would be reached.
    SetShop({{"EnableHandBrandActivate", true}});
  }
  void TearDown() override {
    // The deployment settings are global, and a test here sets a QR link in them; the default goes
    // back so that later tests do not see it.
    settings::Set(settings::Deployment{});
    RoomBench::TearDown();
  }

  // Swaps every step of the table for a recorder, sends `fire(code)` for each cell through
  // the entry points and expects exactly that cell to be reached.
  template <class Table>
  void ReachEveryCell(Table& table, uint8_t address, const std::function<void(int code)>& fire) {
    // The table is the live one that the rules use, so it is changed in place, one cell at a time.
    // The other cells keep their real steps, and an event that went to the wrong cell would leave
    // the count at 0.
    for (auto& [code, step] : table) {
      SCOPED_TRACE(step.Name + " at " + std::to_string(code));
      auto saved = step.Run;
      int hits = 0;
      // The variadic lambda fits every table, whatever arguments its steps take. It refers to the
      // local hits, so the saved step must be back before this round ends.
      step.Run = [&hits](auto&&...) { ++hits; };
      // Each cell starts without contexts, so none can lean on what the previous one left; an
      // event that needs a context has to create it inside fire.
      OperateMap.Clear();
      fire(code);
      step.Run = saved;
      // 0 means that the event was stopped or routed elsewhere, 2 that the step ran twice for one
      // event.
      EXPECT_EQ(hits, 1);
    }
    (void)address;
  }
  // A context at terminal 1 with a card of that type.
  void ContextWith(int cardType) {
    std::shared_ptr<CardInfo> card;
    // A wristband context carries the guest's card, while the other types need a card with a staff
    // member of that type behind it.
    if (cardType == kCardHandBrand) {
      card = BandCard();
    } else {
      card = std::make_shared<CardInfo>();
      card->CardType = cardType;
      card->Worker = Staff(cardType);
    }
    auto op = NewOperate(1, room, card);
    op.WorkKeyValue = kKeyBoxOpen;
    // Saved after the key value is set, so that the entry points find the context with the box
    // already open.
    saveOperate(op);
  }
  // The three possible results of a card lookup: K0013 is the technician from SetUp, W12 the
  // wristband, and X9 is registered nowhere.
  static std::string CardFor(int found) { return found == kFoundStaff ? "K0013" : found == kFoundHandBrand ? "W12" : "X9"; }

  // The kind must be one that dispatch maps to R. With another kind the card would go to a
  // different rule and every cell of R's table would count 0.
  template <class R>
  void ReachCards(int64_t kind) {
    Terminal(1, kind, "R1");
    ReachEveryCell(CardsOf<R>(), 1, [&](int found) { ReceiveCardID(1, CardFor(found)); });
  }
  template <class R>
  void ReachCommands(int64_t kind) {
    Terminal(1, kind, "R1");
    ReachEveryCell(CommandsOf<R>(), 1, [&](int code) {
      // One payload serves all codes, since the recorder that replaces the step never looks at it.
      ReceiveCmd(InboundCommand{static_cast<uint8_t>(code), 1, Values(events::SelectCommand{1})});
    });
  }
  template <class R>
  void ReachBoxes(int64_t kind) {
    Terminal(1, kind, "R1");
    ReachEveryCell(BoxesOf<R>(), 1, [&](int key) {
      // A key without a context gets the expired box and never reaches the rule, and
      // ReachEveryCell has just cleared the contexts, so one is made for every key.
      ContextWith(kCardTechnician);
      ReceiveReminderBoxValue(1, key);
    });
  }
  template <class R>
  void ReachScreens(int64_t kind) {
    Terminal(1, kind, "R1");
    ReachEveryCell(ScreensOf<R>(), 1, [&](int code) {
      // Screens need the context as well: without one, dispatch drops the code before it gets to
      // the rule's table.
      ContextWith(kCardTechnician);
      ReceiveSurfaceCode(1, code);
    });
  }
  // The class comes from R and the kind from the argument, and nothing here ties them together, so
  // the caller must pass a matching pair. The address is set twice, as text in the record and as a
  // number in the rule, and both must name the same terminal.
  template <class R>
  std::unique_ptr<R> Make(int64_t kind) {
    data::Smart s;
    s.Address = "1";
    s.Type = kind;
    s.RoomID = "R1";
    auto r = std::make_unique<R>();
    r->Smart = s;
    r->Address = 1;
    return r;
  }
};

// The tables are compared as a whole, so adding or renaming a step means changing it here too. A
// name that is a sentence is the text of the box the cell shows, with %s filled in from the card:
// for wristband 12 the clock room's text becomes "手牌12不能在技师房操作".
TEST_F(RuleTables, EveryCellNamesItsStep) {
  EXPECT_EQ(NamesOf(CardsOf<LogeRule>()), (Cells{{kFoundStaff, "workerReadCard"}, {kFoundNone, "otherReadCard"}}));
  EXPECT_EQ(NamesOf(CardsOf<RespondRule>()), (Cells{{kFoundStaff, "workerReadCard"},
                                                    {kFoundHandBrand, "手牌%s不能在技师房操作"},
                                                    {kFoundNone, "卡号【%s】没有注册，请检查"}}));
  EXPECT_EQ(NamesOf(CardsOf<RemindCleanRule>()), (Cells{{kFoundStaff, "workerReadCard"},
                                                        {kFoundHandBrand, "手牌【%s】不能在卫生间操作"},
                                                        {kFoundNone, "卡号【%s】没有注册，请检查"}}));
  EXPECT_EQ(NamesOf(CardsOf<RestaurantRule>()), (Cells{{kFoundStaff, "workerReadCard"},
                                                       {kFoundHandBrand, "checkOtherCardId"},
                                                       {kFoundNone, "卡号【%s】没有注册，请检查"}}));
  EXPECT_EQ(NamesOf(CardsOf<ShoesbarRule>()), (Cells{{kFoundStaff, "员工%s不能在鞋吧操作"},
                                                     {kFoundHandBrand, "disposeHandBrandJoinReceive/checkHandBrand"},
                                                     {kFoundNone, "卡号【%s】没有注册，请检查"}}));
  EXPECT_EQ(NamesOf(CardsOf<HandBrandActivateRule>()), (Cells{{kFoundStaff, "发牌设备不能刷员工手牌!"},
                                                              {kFoundHandBrand, "activate"},
                                                              {kFoundNone, "无效的手牌：卡号【%s】没有注册"}}));
  EXPECT_EQ(NamesOf(CardsOf<HandBrandDeActivateRule>()), (Cells{{kFoundStaff, "收牌设备不能刷员工手牌!"},
                                                                {kFoundHandBrand, "deActivate"},
                                                                {kFoundNone, "无效的手牌：卡号【%s】没有注册"}}));

  // A code listed as "accepted without effect" differs from one left out: 105 to 107 pass
  // silently, while an unlisted code such as 99 is logged as an invalid command.
  EXPECT_EQ(NamesOf(CommandsOf<LogeRule>()),
            (Cells{{16, "procTea"}, {17, "procPotion"}, {18, "recAddClock"}, {19, "recPlanClock"},
                   {20, "recrecommendBySex"}, {21, "recClock(1)"}, {22, "recClock(2)"}, {23, "recRecrecommendById"},
                   {25, "recProcessDestine"}, {41, "recSurfaceCode"}, {57, "recChangeGoods"}, {65, "recChangRoom"},
                   {70, "recWorkerClock"}, {71, "recDestine"}, {72, "recInquirer"},
                   {73, "queryClientInfoForCaseHistory/recQueryClientMoney"}, {74, "recTeaKeyValue"},
                   {78, "recMainMenuKey"}, {94, "recSelectReminderBoxKey"}, {105, "accepted without effect"},
                   {106, "accepted without effect"}, {107, "accepted without effect"}, {108, "number box by kind"}}));
  // Command 108 is decided in a second step by the kind of terminal: 10 and 12 have their own
  // handler, and the rest fall back to kAnyOtherKind.
  EXPECT_EQ(NamesOf(LogeNumberBoxByKind()),
            (Cells{{kAnyOtherKind, "recNumBox"}, {10, "confirmInputRoomId"}, {12, "recBindHandBrand"}}));
  EXPECT_EQ(NamesOf(CommandsOf<RestaurantRule>()), (Cells{{16, "procTea"}, {17, "procPotion"}, {70, "recWorkerClock"}}));
  EXPECT_EQ(NamesOf(CommandsOf<ShoesbarRule>()), (Cells{{108, "confirmInputHandBrandOrJoinID"}}));
  EXPECT_EQ(NamesOf(CommandsOf<RemindCleanRule>()), (Cells{{108, "accepted without effect"}}));
  EXPECT_TRUE(CommandsOf<RespondRule>().empty());
  EXPECT_TRUE(CommandsOf<HandBrandActivateRule>().empty());
  EXPECT_TRUE(CommandsOf<HandBrandDeActivateRule>().empty());

  // The numbers in this table are card types, so 2 is not a key. The box tables of the other rules
  // below list the pressed keys themselves, such as 40 or 147.
  EXPECT_EQ(NamesOf(BoxesOf<LogeRule>()),
            (Cells{{1, "ministerReceiveReminderBox"}, {2, "artificerReceiveReminderBox"}, {3, "dustManReceiveReminderBox"},
                   {4, "workerCleanRoomState"}, {5, "pedicureReceiveReminderBox"}, {11, "handbrandReceiveReminderBox"}}));
  EXPECT_EQ(NamesOf(BoxesOf<RespondRule>()), (Cells{{40, "artificerOffClock"}, {41, "DisplayCardEnable"},
                                                    {42, "processOutgoing(1)"}, {43, "processOutgoing(0)"}}));
  EXPECT_EQ(NamesOf(BoxesOf<RemindCleanRule>()), (Cells{{46, "dustManClean"}}));
  EXPECT_EQ(NamesOf(BoxesOf<ShoesbarRule>()), (Cells{{35, "DisplayCardEnable"}}));
  EXPECT_EQ(NamesOf(BoxesOf<RestaurantRule>()), (Cells{{1, "openHandBrandReceive"}, {147, "DisplayCardEnable"}}));
  EXPECT_TRUE(BoxesOf<HandBrandActivateRule>().empty());
  EXPECT_TRUE(BoxesOf<HandBrandDeActivateRule>().empty());

  // Screens 10 and 11 are not listed, because dispatch answers them with the room control.
  EXPECT_EQ(NamesOf(ScreensOf<LogeRule>()),
            (Cells{{1, "getSelectSeatMsg"}, {7, "surfaceRoomState"}, {8, "surfaceWorkerClock"}, {12, "手牌:"},
                   {210, "bringingTea"}, {211, "surfacePedicureWaiting"}, {212, "processAddHalfClockByArtificer"},
                   {219, "accepted without effect"}, {220, "accepted without effect"}, {221, "surfaceSmartMessage"},
                   {223, "accepted without effect"}, {230, "surfaceRoomCheckLog"}, {235, "accepted without effect"},
                   {236, "roomStatusReset"}}));
  Cells respond{{206, "attendance(1)"}, {207, "attendance(2)"}, {208, "applyOverTime(1)"}, {209, "applyOverTime(0)"},
                {225, "钟房设备暂时不支持奖钟功能"}};
  // The six codes from 200 to 205 share one step, which brings the clock room to eleven screens.
  for (int code = 200; code <= 205; ++code) respond[code] = "QrCodeToDevice";
  EXPECT_EQ(NamesOf(ScreensOf<RespondRule>()), respond);
  EXPECT_EQ(NamesOf(ScreensOf<ShoesbarRule>()),
            (Cells{{213, "startJoin"}, {214, "toJoin"}, {215, "cancelHandBrandJoinReceive"},
                   {216, "getHandBrandLastUseDateTime"}, {217, "openReceive"}, {218, "cancelReceiveByHandBrand"}}));
  EXPECT_EQ(NamesOf(ScreensOf<RestaurantRule>()), (Cells{{8, "surfaceWorkerClock"}}));
  EXPECT_TRUE(ScreensOf<RemindCleanRule>().empty());
  EXPECT_TRUE(ScreensOf<HandBrandActivateRule>().empty());
  EXPECT_TRUE(ScreensOf<HandBrandDeActivateRule>().empty());
}

// Each line pairs a rule with a terminal kind that leads to it. The names checked in the test
// above say which step a cell holds; this one shows that a real event gets there.
TEST_F(RuleTables, EveryCellIsReachedThroughTheEntryPoints) {
  ReachCards<LogeRule>(kKindRoom);
  ReachCards<RespondRule>(kKindClockRoom);
  ReachCards<RemindCleanRule>(kKindWashroom);
  ReachCards<RestaurantRule>(kKindRestaurant);
  ReachCards<ShoesbarRule>(kKindShoesbar);
  ReachCards<HandBrandActivateRule>(kKindHandBrandIssue);
  ReachCards<HandBrandDeActivateRule>(kKindHandBrandCollect);

  // The clock room and the two wristband desks are left out here, since their command tables are
  // empty and the loop would check nothing.
  ReachCommands<LogeRule>(kKindRoom);
  ReachCommands<RestaurantRule>(kKindRestaurant);
  ReachCommands<ShoesbarRule>(kKindShoesbar);
  ReachCommands<RemindCleanRule>(kKindWashroom);
  // The round above replaced the 108 step itself, so its choice by kind did not run. Here that
  // step stays real and the handlers behind it are swapped instead.
  for (int64_t kind : {kKindKeypad, kKindArea, kKindRoom}) {
    SCOPED_TRACE(kind);
    Terminal(1, kind, "R1");
    auto& byKind = LogeNumberBoxByKind();
    std::vector<std::string> reached;
    std::map<int, std::function<void(LogeRule&, const InboundCommand&)>> saved;
    for (auto& [k, step] : byKind) {
      saved[k] = step.Run;
      // All handlers are replaced at once and each recorder carries its own name, so a wrong
      // choice shows up as the wrong name, and a double call as two entries.
      step.Run = [&reached, name = step.Name](auto&&...) { reached.push_back(name); };
    }
    ReceiveCmd(InboundCommand{108, 1, Values(std::string("0013"))});
    // The real handlers go back before the check and before the next kind, because the recorders
    // refer to the local list.
    for (auto& [k, step] : byKind) step.Run = saved[k];
    EXPECT_EQ(reached, (std::vector<std::string>{kind == kKindKeypad ? "recBindHandBrand"
                                                 : kind == kKindArea ? "confirmInputRoomId"
                                                                     : "recNumBox"}));
  }

  // The room rule's keys go by the context's card type.
  Terminal(1, kKindRoom, "R1");
  // The table's code goes into the context as the card type, and the key stays at 46 throughout;
  // varying the key would not select another cell.
  ReachEveryCell(BoxesOf<LogeRule>(), 1, [&](int cardType) {
    ContextWith(cardType);
    ReceiveReminderBoxValue(1, 46);
  });
  ReachBoxes<RespondRule>(kKindClockRoom);
  ReachBoxes<RemindCleanRule>(kKindWashroom);
  ReachBoxes<ShoesbarRule>(kKindShoesbar);
  ReachBoxes<RestaurantRule>(kKindRestaurant);

  ReachScreens<LogeRule>(kKindRoom);
  ReachScreens<RespondRule>(kKindClockRoom);
  ReachScreens<ShoesbarRule>(kKindShoesbar);
  ReachScreens<RestaurantRule>(kKindRestaurant);
}

TEST_F(RuleTables, CardAnswersOfTheRulesThemselves) {
  Card(kCardSystem, "0006");
  // The system card is known but is none of the types a room accepts, so the answer lists the
  // cards that may be used there.
  auto loge = Make<LogeRule>(kKindRoom);
  EXPECT_EQ(ShownBox(*loge->ReadCard(1, "K0006")).Rows,
            Rows4({"房间里只能刷以下几种卡", "部长卡、技师卡、茶水卡、清扫卡、小项卡"}));
  EXPECT_EQ(ShownBox(*Make<RespondRule>(kKindClockRoom)->ReadCard(1, "W12")).Rows, Rows4({"手牌12不能在技师房操作"}));
  EXPECT_EQ(ShownBox(*Make<RemindCleanRule>(kKindWashroom)->ReadCard(1, "W12")).Rows,
            Rows4({"手牌【12】不能在卫生间操作"}));
  // These four rules give an unregistered card the same box and the same voice 12. Here the text
  // shows the card's own number, X9, where a wristband is shown by its band number.
  for (auto reply : {Make<RespondRule>(5)->ReadCard(1, "X9"), Make<RemindCleanRule>(8)->ReadCard(1, "X9"),
                     Make<RestaurantRule>(18)->ReadCard(1, "X9"), Make<ShoesbarRule>(9)->ReadCard(1, "X9")}) {
    EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"卡号【X9】没有注册，请检查"}));
    EXPECT_EQ(VoiceOf(*reply), 12);
  }
  // With this display rule in place, staff number 0013 appears in the box as 13.
  ShowRule(1, 4, 2);
  EXPECT_EQ(ShownBox(*Make<ShoesbarRule>(kKindShoesbar)->ReadCard(1, "K0013")).Rows,
            Rows4({"员工13不能在鞋吧操作", "请刷客人手牌操作"}));

  auto issue = Make<HandBrandActivateRule>(kKindHandBrandIssue)->ReadCard(1, "X9");
  EXPECT_EQ(ShownBox(*issue).Rows, Rows4({"无效的手牌：卡号【X9】没有注册"}));
  EXPECT_EQ(VoiceOf(*issue), 12);
  EXPECT_EQ(ShownBox(*Make<HandBrandActivateRule>(16)->ReadCard(1, "K0013")).Rows, Rows4({"发牌设备不能刷员工手牌!"}));
  EXPECT_EQ(ShownBox(*Make<HandBrandDeActivateRule>(17)->ReadCard(1, "K0013")).Rows, Rows4({"收牌设备不能刷员工手牌!"}));
  // The switch is checked ahead of the card: staff, wristband and unknown card all get the same
  // box once it is off.
  SetShop({{"EnableHandBrandActivate", false}});
  for (const char* card : {"K0013", "W12", "X9"}) {
    EXPECT_EQ(ShownBox(*Make<HandBrandActivateRule>(16)->ReadCard(1, card)).Rows, Rows4({"系统未开启手牌发牌回收机制!"}));
    EXPECT_EQ(ShownBox(*Make<HandBrandDeActivateRule>(17)->ReadCard(1, card)).Rows,
              Rows4({"系统未开启手牌发牌回收机制!"}));
  }
}

TEST_F(RuleTables, CommandAnswersOfTheRulesThemselves) {
  testkit::LogCapture logs;
  // 99 is not in the table, so the rule returns no reply and writes a line with the code.
  EXPECT_FALSE(Make<LogeRule>(4)->ReceiveCommand(InboundCommand{99, 1, nullptr}));
  EXPECT_TRUE(logs.Contains("无效的 LOGE 类型 设备 命令: 99 "));
  EXPECT_FALSE(Make<RestaurantRule>(18)->ReceiveCommand(InboundCommand{19, 1, nullptr}));
  EXPECT_FALSE(Make<ShoesbarRule>(9)->ReceiveCommand(InboundCommand{20, 1, nullptr}));
  // The restaurant's 19 and the shoe bar's 20 are both unlisted and write the same line, which
  // makes two.
  EXPECT_EQ(logs.Count("无效的 restaurant 类型 设备 命令: "), 2);
  // The number of lines so far. The calls from here to the comparison must not add one, whether
  // their code is listed without effect or not listed at all.
  const int lines = static_cast<int>(logs.Messages().size());
  // A washroom terminal's commands do nothing and write no line, whatever their code.
  for (uint8_t code : {16, 21, 70, 108}) EXPECT_FALSE(Make<RemindCleanRule>(8)->ReceiveCommand(InboundCommand{code, 1, nullptr}));
  EXPECT_FALSE(Make<RespondRule>(5)->ReceiveCommand(InboundCommand{72, 1, nullptr}));
  EXPECT_FALSE(Make<HandBrandActivateRule>(16)->ReceiveCommand(InboundCommand{72, 1, nullptr}));
  for (uint8_t code : {105, 106, 107}) EXPECT_FALSE(Make<LogeRule>(4)->ReceiveCommand(InboundCommand{code, 1, nullptr}));
  EXPECT_EQ(static_cast<int>(logs.Messages().size()), lines);

  auto rule = Make<LogeRule>(4);
  // This answer does not come back as the return value but is left in SynBatchMessage, so the rule
  // is kept in a variable and read after the call.
  rule->ReceiveCommand(InboundCommand{73, 1, Values(events::QueryCommand{1, "M1"})});
  EXPECT_EQ(ShownBox(*rule->SynBatchMessage).Rows, Rows4({"系统中不允许操作！"}));
  EXPECT_TRUE(Ops().empty());
}

TEST_F(RuleTables, KeyAndScreenAnswersOfTheRulesThemselves) {
  ContextWith(kCardTechnician);
  // A copy of the stored context. Changes to op stay local until something saves them, so the
  // later checks through getOperate(1) see what the rules have stored.
  auto op = *getOperate(1);
  auto clockRoom = Make<RespondRule>(kKindClockRoom);
  auto menu = clockRoom->ReceiveReminderBox(1, 41, op);
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->SendType, send::kSendCardEnable);

  // Shoe bar: any key brings the main state back; 35 shows the menu with the stored title.
  op.AppendBusiness("msg-title", std::string("鞋吧"));
  // Key 7 has no cell in the shoe bar's table, so there is no reply, yet the context has been
  // saved with the main key value.
  EXPECT_FALSE(Make<ShoesbarRule>(kKindShoesbar)->ReceiveReminderBox(1, 7, op));
  EXPECT_EQ(getOperate(1)->WorkKeyValue, kKeyMain);
  auto shoes = Make<ShoesbarRule>(kKindShoesbar)->ReceiveReminderBox(1, 35, op);
  ASSERT_TRUE(shoes);
  EXPECT_TRUE(shoes->IsCustomTitle);
  EXPECT_EQ(shoes->CustomTitle, "鞋吧");

  // Key 147 is pressed while op waits for a minister; the menu must come up and the stored context
  // must be back at the main value.
  op.WorkKeyValue = kKeyWaitMinister;
  auto restaurant = Make<RestaurantRule>(kKindRestaurant)->ReceiveReminderBox(1, 147, op);
  ASSERT_TRUE(restaurant);
  EXPECT_EQ(restaurant->SendType, send::kSendCardEnable);
  EXPECT_EQ(getOperate(1)->WorkKeyValue, kKeyMain);

  // Clock-room screens: the QR link only when the deployment gives one; 225 the box.
  Terminal(1, kKindClockRoom, "R1");
  // Throws away the frames sent so far. Every later TakeSent() then holds only what the call just
  // before it has sent.
  TakeSent();
  EXPECT_FALSE(Make<RespondRule>(5)->ReceiveSurfaceCode(203, op));
  EXPECT_TRUE(TakeSent().empty());
  settings::Deployment d;
  d.ClockRoomQrLink = "http://127.0.0.1/qr";
  settings::Set(d);
  // The reply is empty with a link too, because the screen sends its frames itself instead of
  // returning them.
  EXPECT_FALSE(Make<RespondRule>(5)->ReceiveSurfaceCode(203, op));
  auto qr = TakeSent();
  // The expected frames come from the same sender, called with the expected arguments, so a change
  // in the frame layout does not break this test. Only the arguments are checked.
  send::InitUsnSend(1).QrCodeToDevice(0, "http://127.0.0.1/qr", "扫码");
  EXPECT_EQ(qr, TakeSent());
  // Two empty lists would also be equal, so this makes sure that something was sent at all.
  EXPECT_FALSE(qr.empty());
  EXPECT_EQ(ShownBox(*Make<RespondRule>(5)->ReceiveSurfaceCode(225, op)).Rows,
            Rows4({"钟房设备暂时不支持奖钟功能", "敬请期待！"}));

  // Room screen 12: the bill's wristband at once, nothing without one.
  auto loge = Make<LogeRule>(kKindRoom);
  EXPECT_FALSE(loge->ReceiveSurfaceCode(12, op));
  EXPECT_TRUE(TakeSent().empty());
  // The fifth value, "12", is the wristband number that the screen puts after its label. Until now
  // op had no bill, and the same screen sent nothing.
  op.Receive = std::make_shared<ReceiveInfo>(ReceiveInfo{"B1", "R1", "801", "H1", "12", 0, ""});
  EXPECT_FALSE(loge->ReceiveSurfaceCode(12, op));
  auto line = TakeSent();
  send::DisplayCustom d12;
  d12.X = 120;
  d12.Y = 5;
  d12.FontSize = 24;
  d12.Color = 3;
  d12.Content = "手牌:12";
  send::InitUsnSend(1).DisplayCustomInfoToDevice({d12});
  EXPECT_EQ(line, TakeSent());
  // Four codes that are listed without effect and 999, which is not listed, look the same from
  // outside: no reply and no frame.
  for (int code : {219, 220, 223, 235, 999}) EXPECT_FALSE(loge->ReceiveSurfaceCode(code, op));
  EXPECT_TRUE(TakeSent().empty());
}

}  // namespace
}  // namespace vdr::work
