/*
 * Checks how a sender finds its channels and how messages then leave. Resolution turns an address,
 * or a device and channel index, into a list of channels, or leaves Mode empty and logs why.
 * Delivery cuts a message into 8-byte frames and either offers them to each channel's queue or,
 * with the queue setting off, writes them directly with a pause after each frame. The bench
 * records items, writes and pauses in one list, so their order can be compared.
 */
#include <gtest/gtest.h>

#include "tests/vodaderav/send/send_testkit.h"
#include "vodaderav/send/queue_limit.h"

namespace vdr::send {
namespace {

using Strings = std::vector<std::string>;

// Has no set-up of its own: channels and terminals are added test by test, since many cases depend
// on one being absent or unusable.
class Resolution : public testing::Bench {};

// The fields are given as channel, type, device but joined as type, device, channel, without
// padding or separator: {0, 17, 12} gives 17, 12, 0.
TEST_F(Resolution, ChannelKeyJoinsDecimalFields) {
  EXPECT_EQ((TransmitDrive{1, 4, 0}).GetKey(), "401");
  EXPECT_EQ((TransmitDrive{0, 17, 12}).GetKey(), "17120");
}

TEST_F(Resolution, RegisteredTerminalOnAdapterChannel) {
  Standard();
  auto s = Sender(5);
  ASSERT_TRUE(s.Mode);
  EXPECT_EQ(s.Mode->Address, 5);
  EXPECT_FALSE(s.Mode->IsNetCan);
  ASSERT_EQ(s.Mode->CanInfo.size(), 1u);
  EXPECT_EQ(s.Mode->CanInfo[0].GetKey(), "401");
}

// The failure is logged once, when the sender is made; the two calls after it add neither a log
// line nor an event.
TEST_F(Resolution, UnregisteredAddressLogsAndSendsNothing) {
  Standard();
  testkit::LogCapture log;
  auto s = Sender(9);
  EXPECT_FALSE(s.Mode);
  s.SendSoftReset();
  s.ShowMainTitleMsg("欢迎", 1);
  EXPECT_TRUE(log.Contains("星澜台 地址9 的设备未注册 "));
  EXPECT_EQ(log.Messages().size(), 1u);
  EXPECT_TRUE(EventList().empty());
}

// A channel that is not connected and one without terminals share a text. A link to the missing
// channel 99 has its own, and so does address 0 when no channel is usable.
TEST_F(Resolution, FailureTexts) {
  AddChannel(1, 4, 0, 1, /*conn=*/false);
  AddChannel(2, 4, 1, 0, true, /*has_terminals=*/false);
  AddTerminal(5, 1);
  AddTerminal(6, 2);
  AddTerminal(7, 99);
  testkit::LogCapture log;
  EXPECT_FALSE(Sender(5).Mode);
  EXPECT_FALSE(Sender(6).Mode);
  EXPECT_FALSE(Sender(7).Mode);
  EXPECT_FALSE(Sender(0).Mode);
  EXPECT_EQ(log.Messages(), (Strings{
                                "CAN:0 通道1 没有连接成功或没有接任何设备",
                                "CAN:1 通道0 没有连接成功或没有接任何设备",
                                "星澜台 地址:7 的设备未关联CAN信息，请检查设备列表CAN通道选择是否正确 当前配置关联ID:99",
                                "星澜台 地址0 的设备 匹配不到可用的CAN信息 请检查设备列表中的CAN配置。 ",
                            }));
}

// Both terminals report channel 0 while 1 is configured, but only the one with state 1 is logged.
// The mismatch does not stop either from resolving.
TEST_F(Resolution, OnlineTerminalOnAnotherChannelIsNotedAndUsesTheConfiguredOne) {
  AddChannel(1, 4, 0, 1);
  AddTerminal(5, 1, /*state=*/1, /*reported_can=*/0);
  AddTerminal(6, 1, /*state=*/0, /*reported_can=*/0);
  testkit::LogCapture log;
  ASSERT_TRUE(Sender(5).Mode);
  ASSERT_TRUE(Sender(6).Mode);
  EXPECT_EQ(log.Messages(), (Strings{"设备:5 连接的通道:0 与系统配置通道:1 不匹配"}));
}

// The unconnected third channel is left out. Each remaining queue gets its own item with id 0,
// listed in the order the channels were added.
TEST_F(Resolution, AddressZeroOffersTheSameItemToEveryUsableChannel) {
  AddChannel(1, 4, 0, 0);
  AddChannel(2, 4, 0, 1);
  AddChannel(3, 4, 1, 0, /*conn=*/false);
  auto s = Sender(0);
  ASSERT_TRUE(s.Mode);
  EXPECT_EQ(s.Mode->CanInfo.size(), 2u);
  s.SendSoftReset();
  EXPECT_EQ(EventList(), (Strings{"400 id 0: 86 05 11 22 33 00 00 00", "401 id 0: 86 05 11 22 33 00 00 00"}));
}

// The channel is looked up by its indexes, so address 7 needs no registered terminal. Device 2 is
// unknown and device 3 is not connected, which gives two different log texts.
TEST_F(Resolution, ByDeviceAndChannelIndex) {
  AddChannel(1, 4, 0, 0);
  AddChannel(2, 4, 0, 1);
  AddChannel(3, 17, 3, 1, /*conn=*/false);
  testkit::LogCapture log;
  auto s = InitUsnSend(7, 0, 1);
  ASSERT_TRUE(s.Mode);
  EXPECT_EQ(s.Mode->Address, 7);  // firmware frames carry the target terminal's address
  EXPECT_EQ(s.Mode->CanInfo[0].GetKey(), "401");
  EXPECT_FALSE(InitUsnSend(7, 2, 0).Mode);
  EXPECT_FALSE(InitUsnSend(7, 3, 1).Mode);
  EXPECT_EQ(log.Messages(), (Strings{"CAN :2  通道：0 找不到CAN信息，请检查can列表配置是否正确！",
                                     "CAN:3 通道1 没有连接成功或没有接任何设备"}));
}

// With device index -1 the channel argument is ignored too: 0 was passed, yet the terminal's own
// channel 1 is used.
TEST_F(Resolution, NegativeDeviceIndexResolvesByAddress) {
  Standard();
  auto s = InitUsnSend(5, -1, 0);
  ASSERT_TRUE(s.Mode);
  EXPECT_EQ(s.Mode->CanInfo[0].GetKey(), "401");
}

// Adds no channels by default, because the tests differ in adapter or gateway channels, their
// number, and whether a queue exists.
class Delivery : public testing::Bench {};

// A channel that was never opened is skipped without a log line, and the other channel still gets
// the message.
TEST_F(Delivery, ChannelWithoutQueueGetsNothing) {
  AddChannel(1, 4, 0, 0, true, true, /*queue=*/false);
  AddChannel(2, 4, 0, 1);
  testkit::LogCapture log;
  Sender(0).SendSoftReset();
  EXPECT_EQ(EventList(), (Strings{"401 id 0: 86 05 11 22 33 00 00 00"}));
  EXPECT_TRUE(log.Messages().empty());
}

TEST_F(Delivery, LongFormHeaderOnly) {
  Standard();
  Sender().DisplayPriorQueueWorkerToDevice({});
  EXPECT_EQ(Sent(), (Strings{"06 00 03 00 00 00 00 00"}));
}

TEST_F(Delivery, ShortFormEndingOnAFrameBoundaryHasNoEmptyFrame) {
  Standard();
  // A short-form message of exactly 16 written bytes.
  MessageBuilder m;
  // The 0 holds the place of the length, which SendShort fills in: 2 + 14 = 16, or 10. A size of
  // exactly two frames must not add a third frame of padding.
  m.Byte(0x5C).Byte(0);
  for (int i = 0; i < 14; ++i) m.Byte(static_cast<uint8_t>(i));
  auto s = Sender();
  s.SendShort(m);
  EXPECT_EQ(Sent(), (Strings{"5C 10 00 01 02 03 04 05 | 06 07 08 09 0A 0B 0C 0D"}));
}

// Tokens that are not two hex digits, here "8" and "zz", are dropped, and no length is inserted.
// The nine bytes left make two frames, queued as separate items, unlike a message built by a
// command.
TEST_F(Delivery, RawOperatorFramesGoOutOneItemPerFrame) {
  Standard();
  Sender().FramesTransmit("AB 8 AA zz 01 02 03 04 05 06 07");
  EXPECT_EQ(Sent(), (Strings{"AB AA 01 02 03 04 05 06", "07 00 00 00 00 00 00 00"}));
}

// The length 12 is 18 bytes, hence three frames. The bench prints the remote and extended flags
// side by side, so "11" shows that both settings reached the frame.
TEST_F(Delivery, QueueOffMakesOneAdapterWritePerFrameEachFollowedByThePause) {
  Standard();
  settings_.enableSendQueue = false;
  settings_.frameDelayMs = 7;
  settings_.frameFormat = 1;
  settings_.frameType = 1;
  TReminderBox box;
  box.PromptCode = 1;
  box.ShowTime = 2;
  box.FirstKeyValue = 1;
  box.SecondKeyValue = 2;
  Sender().ReminderBoxToDevice(box);
  EXPECT_EQ(EventList(), (Strings{
                             "vci 4/0/1 id 5 flags 11 len 8: 31 12 01 02 00 FF 00 FF",
                             "pause 7ms",
                             "vci 4/0/1 id 5 flags 11 len 8: 00 FF 00 FF 00 FF 01 00",
                             "pause 7ms",
                             "vci 4/0/1 id 5 flags 11 len 8: FF 02 00 00 00 00 00 00",
                             "pause 7ms",
                         }));
}

// A write that returns 0 is logged with its channel and bytes and is not repeated. The pause
// belongs to the frame, not the channel: both channels are written first, then there is one pause.
TEST_F(Delivery, FailedDirectWriteIsLoggedAndTheRestStillGoes) {
  AddChannel(1, 4, 0, 0);
  AddChannel(2, 4, 0, 1);
  settings_.enableSendQueue = false;
  adapter_->fail = true;
  testkit::LogCapture log;
  Sender(0).SendSoftReset();
  EXPECT_EQ(EventList(), (Strings{"vci 4/0/0 id 0 flags 00 len 8: 86 05 11 22 33 00 00 00",
                                  "vci 4/0/1 id 0 flags 00 len 8: 86 05 11 22 33 00 00 00", "pause 5ms"}));
  EXPECT_EQ(log.Messages(), (Strings{"CAN{设备:0, 通道:0}  地址: 0 发送失败 8605112233000000 ",
                                     "CAN{设备:0, 通道:1}  地址: 0 发送失败 8605112233000000 "}));
}

// Device type 17 sends through the gateway instead of the adapter, and the device index 3 serves
// as the connection number.
TEST_F(Delivery, GatewayTerminalIsWrittenOnItsConnection) {
  AddChannel(1, 17, 3, 0);
  AddTerminal(5, 1);
  settings_.enableSendQueue = false;
  Sender(5).SendSufaceToDevice(9);
  EXPECT_EQ(EventList(), (Strings{"gw 3 id 5: 38 03 09 00 00 00 00 00", "pause 5ms"}));
}

// Two gateway channels are usable, but a broadcast already covers them, so each frame is written
// once and not once per channel.
TEST_F(Delivery, GatewayAddressZeroBroadcastsOncePerFrame) {
  AddChannel(1, 17, 3, 0);
  AddChannel(2, 17, 4, 0);
  settings_.enableSendQueue = false;
  Sender(0).ShowMainTitleMsg("0123456789", 1);
  EXPECT_EQ(EventList(), (Strings{"broadcast id 0: 25 0D 01 30 31 32 33 34", "pause 5ms",
                                  "broadcast id 0: 35 36 37 38 39 00 00 00", "pause 5ms"}));
}

// 302 does not fit the length byte; its low byte alone would announce 46. Nothing is sent, not
// even the first frames, and the log gives the command in hex.
TEST_F(Delivery, ShortFormOverflowIsRefusedWhole) {
  Standard();
  testkit::LogCapture log;
  MessageBuilder m;
  m.Byte(0x30).Byte(0);
  for (int i = 0; i < 300; ++i) m.Byte(1);
  Sender().SendShort(m);
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(log.Contains("设备:5 命令:30 长度302 超出长度字节范围，不发送"));
}

TEST_F(Delivery, BaudrateAnswer) {
  Standard();
  BaudrateRest(5);
  BaudrateRest(9);  // unregistered: nothing
  EXPECT_EQ(EventList(), (Strings{"401 id 5: AB 08 AA BB FF FF FF FF"}));
}

// A channel that does not drain keeps at most kSendQueueLimit messages: past that the most
// crowded terminal's oldest makes room, its drops counted in its own episode line, and a
// quiet terminal's message is still taken. Twenty terminals fill it, each within its share.
TEST_F(Delivery, AFullSendQueueMakesRoomFromTheMostCrowdedTerminal) {
  AddChannel(1, 4, 0, 1);
  AddChannel(2, 4, 0, 0);
  // Senders are resolved once and reused, so the loop below does nothing but queue messages.
  std::vector<UsbCanSend> stuck;
  for (uint8_t a = 30; a < 50; ++a) {
    AddTerminal(a, 1);
    stuck.push_back(Sender(a));
  }
  AddTerminal(6, 2);
  AddTerminal(7, 1);
  testkit::LogCapture log;
  // Messages go round the twenty terminals, so each holds about a twentieth of the limit when the
  // queue fills. The last seven offers arrive at a full queue, and each must push out an older
  // message.
  for (std::size_t i = 0; i < kSendQueueLimit + 7; ++i) stuck[i % stuck.size()].SendSoftReset();
  auto q = TransmitDataFrameMap().Load("401");
  ASSERT_TRUE(q && *q);
  EXPECT_EQ((*q)->Size(), kSendQueueLimit);
  // The size stays at the limit because one message from a crowded terminal leaves to let this one
  // in.
  Sender(7).SendSoftReset();
  EXPECT_EQ((*q)->Size(), kSendQueueLimit);
  // Terminal 6 is on the other channel, whose queue "400" has its own count and is still empty.
  Sender(6).SendSoftReset();
  EXPECT_EQ((*TransmitDataFrameMap().Load("400"))->Size(), 1u);  // another channel is not held up
  EXPECT_EQ(log.Count("已满"), 0);
  EXPECT_EQ(log.Count("终端7 "), 0);
  EXPECT_GE(log.Count("消息积压 丢弃旧消息"), 1);
  // Polling the queue directly shows that the message of terminal 7 is really in it; the size
  // alone could not tell whose message was dropped.
  int quiet = 0;
  while (auto it = (*q)->Poll()) quiet += it->ID == 7;
  EXPECT_EQ(quiet, 1);
}

}  // namespace
}  // namespace vdr::send
