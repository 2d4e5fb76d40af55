// Reminders (assistant-job command 17) at the room terminals: each compared byte for byte
// with the same voice or reply sent directly.
#include <gtest/gtest.h>

#include "qellib/common/jsonx/jsonx.h"
#include "tests/vodaderav/work/device/device_bench.h"
#include "vodaderav/data/local/config.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/data/worker.h"
#include "vodaderav/work/cloud/cloud_topics.h"
#include "vodaderav/send/voice.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/device/smart_hasten_worker.h"

namespace vdr::work {
namespace {

using testing::Strings;
using send::kVoiceParamChars;
using send::kVoiceParamNumber;

// Each case follows one pattern: Run passes a reminder through handlerSmartRemindData and takes
// the bus trace, then the expected voice or reply is sent directly and Sent takes its trace. Both
// helpers clear the recorded events after reading them, so the two traces can be compared whole.
class Reminders : public testing::DeviceBench {
 protected:
  void SetUp() override {
    DeviceBench::SetUp();
    AddChannel(1, 4, 0, 1);
    Terminal(5, "R1", 2051);
    service::Worker w;
    w.ArchivesID = "A7";
    w.ID = "J7";
    w.CardID = "K7";
    // The three ids differ, so a mix-up shows in the bytes: reminders name the worker by
    // ArchivesID A7, while the expected voices carry ID J7.
    data::WorkerMap.Store(w.CardID, w);
    data::ShareMap.StoreList(data::kShareWorker, std::vector<service::Worker>{w});
    data::ParamSet p("ShopParameter", &data::ShopParameterKeys());
    EXPECT_TRUE(p.Set("smartMessageRemindType", 1));
    data::ReplaceShopParameter(std::move(p));
    local::ConfigData c;  // every voice template may sound
    c.Voice.Available = "FFFFFFFF";
    c.Voice.IsPlayArtificer = true;
    local::PublishConfig(c);
    send::InitVoiceConfig();
  }
  // What a reminder sent, then clears the bench.
  Strings Run(const std::string& srt) {
    // The reminder travels as a JSON string inside the outer message. Dump escapes it, so even
    // "not json" arrives in a well-formed command and fails only when the content itself is
    // parsed.
    handlerSmartRemindData({"cashier/S1/aid", jsonx::Dump(jsonx::Json{{"command", 17}, {"content", srt}})});
    auto got = Trace();
    events_->Clear();
    return got;
  }
  Strings Sent() {
    auto got = Trace();
    events_->Clear();
    return got;
  }
  // Types and texts pair up by position. Address 0 stands for every terminal, as the warning case
  // uses it.
  static void Speak(uint8_t a, int64_t v, const std::vector<int64_t>& types, const std::vector<std::string>& texts) {
    send::InitUsnSend(a).SoundToDevice(send::GetSound(v, types, texts));
  }
};

TEST_F(Reminders, DetailedBookingSpeaksTheJobNumberHourAndMinute) {
  auto got = Run(R"({"rorwardRoomId":"R1","workerId":"A7","value":"2024-05-10 14:30:00","remindType":"SRTDestine"})");
  Speak(5, 25, {kVoiceParamChars, kVoiceParamNumber, kVoiceParamNumber}, {"J7", "14", "30"});
  auto want = Sent();
  // Two empty traces would also be equal, so the expected one must hold something before the
  // comparison means anything.
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(got, want);
  // Absent fields print as nothing but keep their separators, hence the two blanks between R1 and
  // A7 and the run of blanks at the end.
  EXPECT_TRUE(logs.Contains("收到EMQTT SRT命令[{R1  A7 2024-05-10 14:30:00 SRTDestine    }]"));
  EXPECT_TRUE(Run(R"({"rorwardRoomId":"R1","workerId":"A7","value":"10/05/2024 14:30","remindType":"SRTDestine"})").empty());
  EXPECT_TRUE(logs.Contains("SRT 预约提醒 时间错误[10/05/2024 14:30]"));
}

TEST_F(Reminders, WarningGoesToEveryTerminalWhateverTheRoom) {
  // The room is not registered and no worker is named, yet template 28 goes out without
  // parameters.
  auto got = Run(R"({"rorwardRoomId":"NOPE","remindType":"SRTWaring"})");
  Speak(0, 28, {}, {});
  auto want = Sent();
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(got, want);
}

TEST_F(Reminders, AnUnknownWorkerSendsNothingButTheReceiptIsLogged) {
  EXPECT_TRUE(Run(R"({"rorwardRoomId":"R1","workerId":"A9","remindType":"SRTCallWorker"})").empty());
  EXPECT_TRUE(logs.Contains("收到EMQTT SRT命令["));
  // The same kind with a known worker does speak, which ties the silence above to the id A9 and
  // not to the reminder kind.
  auto got = Run(R"({"rorwardRoomId":"R1","workerId":"A7","remindType":"SRTCallWorker"})");
  Speak(5, 22, {kVoiceParamChars}, {"J7"});
  EXPECT_EQ(got, Sent());
}

TEST_F(Reminders, AKindInAnotherLetterCaseIsDroppedWithoutALine) {
  EXPECT_TRUE(Run(R"({"remindType":"srtwaring"})").empty());
  // Unlike the unknown worker, a kind that does not match exactly leaves no receipt line either.
  EXPECT_FALSE(logs.Contains("收到EMQTT SRT命令"));
  Run("not json");
  EXPECT_TRUE(logs.Contains("解析SRT内容[not json] 格式错误:"));
}

TEST_F(Reminders, ClockHastenDataFilesAHastenReminder) {
  // Hasten slots outlive a test, so they are reset at both ends and slot 0 can hold only what this
  // case filed.
  ResetHastenForTest();
  Room("R1", "101", 1, "消费中");
  data::CanSmartMap.UpdateIfPresent("5", [](data::Smart& s) { s.Type = 4; });
  Run(R"({"remindType":"SRTRoomHastenWorker","value":""})");  // no data: nothing filed
  EXPECT_FALSE(HastenSlot(0));
  // Here the value is JSON text too, a third level of nesting. The room is named only inside it,
  // and the slot's address 5 comes from the terminal registered for R1.
  Run(R"({"remindType":"SRTRoomHastenWorker","value":"{\"hastenData\":[{\"workerID\":\"A7\",\"remainSecond\":300}],\"roomId\":\"R1\"}"})");
  const auto slot = HastenSlot(0);
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->Address, 5);
  EXPECT_EQ(slot->WorkerShowID, "J7");
  EXPECT_EQ(slot->RemainMinite, 44);
  ResetHastenForTest();
}

TEST_F(Reminders, AnArrivedTechnicianGetsOneCompositeReply) {
  auto got = Run(R"({"rorwardRoomId":"R1","workerId":"A7","remindType":"SRTWorkerHasten"})");
  auto reply = DisplayReminderBox(5, kPromptWarning, {"技师J7已到钟"}, {}, 0, 0, 10);
  // Box and voice travel in one batch message, so the comparison covers both parts and the order
  // in which they are sent.
  reply.Voice = send::GetSound(4, {kVoiceParamChars}, {"J7"});
  reply.IsSendVoice = true;
  send::TransmitBatchMessage(&reply);
  auto want = Sent();
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace vdr::work
