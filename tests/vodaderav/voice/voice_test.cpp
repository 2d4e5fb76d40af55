// Announcements on a small base-data fixture, read back at a loopback assistant server.
#include "vodaderav/voice/voice.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "qellib/common/utils/utils.h"
#include "qellib/net/qeltcp/qeltcp.h"
#include "tests/support/testsupport.h"
#include "tools/assistantsim/assistantsim.h"
#include "vodaderav/data/goods.h"
#include "vodaderav/data/load_frame.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/data/sound.h"
#include "vodaderav/data/worker.h"

namespace vdr::voice {
namespace {

using namespace std::chrono_literals;
using Job = std::map<std::string, std::string>;

// One job line back into its fields (GBK decoded, Content from Base64).
Job Parse(const std::string& line) {
  // The last two bytes are the line end and are cut off before decoding.
  auto [utf8, ok] = utils::GBKDecoder(line.substr(0, line.size() - 2));
  EXPECT_TRUE(ok);
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(utf8.c_str()));
  Job j;
  for (auto e : doc.child("QelServiceData").children()) j[e.name()] = e.text().get();
  // Content that is not valid Base64 becomes "?", which equals none of the expected texts and so
  // shows up as a mismatch.
  j["Content"] = utils::Base64Decode(j["Content"]).value_or("?");
  return j;
}

// Replaces the whole parameter set, so a key that is not listed is unset afterwards, even if SetUp
// gave it. SetParams({}) therefore clears every template and switch.
void SetParams(const std::vector<std::pair<const char*, data::ParamSet::Value>>& kv) {
  data::ParamSet p("ShopParameter", &data::ShopParameterKeys());
  for (const auto& [k, v] : kv) EXPECT_TRUE(p.Set(k, v)) << k;
  data::ReplaceShopParameter(std::move(p));
}

// Each test gets its own loopback server with a connected client, and then the base data the
// announcements look up. That data sits in process-wide maps, so SetUp stores it anew each time.
class VoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = assistantsim::Server::Start();
    ASSERT_TRUE(s.ok());
    server_ = std::move(s).value();
    qeltcp::NewClient({"127.0.0.1", std::to_string(server_->Port()), "T"}, nullptr);
    ASSERT_TRUE(server_->WaitConnections(1));
    // The link is open once it answers the probe.
    ASSERT_TRUE(server_->Send("WHOISQEL\r\n"));
    ASSERT_TRUE(server_->WaitLines(1));
    // The answer to the probe is the first line the server holds; reading starts behind it.
    probe_lines_ = 1;

    service::Worker w1;
    // A1 has no pet name and is announced by number, while A2 below is announced as 小美. A1's staff
    // room also leads to a sound set-up of its own.
    w1.ArchivesID = "A1", w1.ID = "0082", w1.WorkerRoomID = "WR1";
    service::Worker w2;
    w2.ArchivesID = "A2", w2.ID = "0099", w2.PetName = "小美";
    service::Worker w3;
    w3.ArchivesID = "A3", w3.ID = "0000000000000000082";  // 19 digits, still a 64-bit number
    service::Worker w4;
    w4.ArchivesID = "A4", w4.ID = "技师0082";
    data::ShareMap.StoreList(data::kShareWorker, std::vector<service::Worker>{w1, w2, w3, w4});
    service::WorkerRoom wr;
    wr.ID = "WR1", wr.Name = "一号技师房";
    data::ShareMap.StoreList(data::kShareWorkerRoom, std::vector<service::WorkerRoom>{wr});
    service::RoomInfo r1;
    // R1 has a floor but no Homophony, R2 the reverse. R1 can therefore pick a floor's set-up, and
    // R2 is read as 贵宾九 instead of V9.
    r1.ID = "R1", r1.ShowID = "208", r1.FloorAutoID = 3;
    service::RoomInfo r2;
    r2.ID = "R2", r2.ShowID = "V9", r2.Homophony = "贵宾九";
    data::ShareMap.StoreList(data::kShareRoom, std::vector<service::RoomInfo>{r1, r2});
    service::Floor f;
    f.AutoID = 3, f.Name = "三楼";
    data::ShareMap.StoreList(data::kShareRoomFloor, std::vector<service::Floor>{f});
    data::GoodsTsInfo g1;
    g1.GoodsName = "足浴", g1.GoodsType1Name = "足疗";
    data::GoodsInfoMap.Store("G1", g1);
    data::GoodsTsInfo g2;
    // PolyPhone takes the place of the name when spoken, so G2 is heard as 龙井茶.
    g2.GoodsName = "龙井", g2.PolyPhone = "龙井茶", g2.GoodsType1Name = "茶类";
    data::GoodsInfoMap.Store("G2", g2);
    // One card per computer. The set-ups name the cards by the ids given here.
    auto sound = [](const char* id, const char* pc, const char* card) {
      service::Sound s;
      s.AutoID = id, s.ComputerName = pc, s.SoundName = card;
      data::SoundMap.Store(id, s);
    };
    sound("1", "前台1", "声卡A");
    sound("2", "前台2", "声卡B");
    sound("3", "楼层PC", "声卡C");
    // The last two values reach the job as PlaySyc and PlayType.
    auto setup = [](const char* type, const char* sounds, int64_t time, int64_t play) {
      service::SoundSetUp s;
      s.Type = type, s.Sounds = sounds, s.Time = time, s.PalyType = play;
      return s;
    };
    // A set-up whose type carries a suffix, such as a staff room, a floor, or a floor and a
    // service, goes before the one with the plain type, which is the fallback. Sounds lists card
    // ids, and each card gets its own job in the listed order: "2,1" sends to 声卡B first.
    data::ShareMap.StoreList(
        data::kShareSoundSetUp,
        std::vector<service::SoundSetUp>{setup("报钟", "1,2", 3, 1), setup("报钟-一号技师房", "3", 5, 2),
                                         setup("点钟加钟", "1", 0, 0), setup("技师下钟", "1", 0, 0),
                                         setup("退技师", "1", 0, 0), setup("打扫完毕", "2", 0, 0),
                                         setup("需要打扫", "2", 0, 0), setup("转房", "2", 0, 0),
                                         setup("茶水", "1", 0, 0), setup("茶水-三楼", "3", 0, 0),
                                         setup("呼叫", "1", 0, 0), setup("呼叫-三楼-服务", "3", 0, 0),
                                         setup("提醒", "2,1", 7, 4)});
    // Bracketed names are the placeholders that a call fills. DefaultQueueGoodsID lists the goods
    // that stand for a queue item; announcing one of them as type 0 uses the type 1 template.
    SetParams({{"CallWorkerByNormalGoods", std::string("[工号]号到[房间]上[钟型][项目]")},
               {"CallWorkerByDefineGoods", std::string("[工号]号到[房间][钟型]")},
               {"NamedAddClock", std::string("[工号]在[房间]加钟[项目]")},
               {"EndClockNoWorker", std::string("[工号]下钟")},
               {"DownAndGoOtherRoom", std::string("[工号]下钟去[房间][钟型][项目]")},
               {"DelGoods", std::string("退[工号][房间][项目]")},
               {"EndDepurate", std::string("[房间]打扫完毕")},
               {"CallWorkerByDepurate", std::string("[房间]需要打扫")},
               {"ChangeRoom", std::string("[房间]转到[到房间]")},
               {"TeaAworkToSpeak", std::string("[房间]要[项目][数量]份")},
               {"DefaultQueueGoodsID", std::string("G7,G9")}});
  }

  // The jobs sent after the probe answer.
  std::vector<Job> Jobs(size_t n) {
    // Waits for the n expected jobs and then a little longer, so that a surplus job is also
    // returned and fails the caller's size check.
    EXPECT_TRUE(server_->WaitLines(probe_lines_ + n));
    std::this_thread::sleep_for(30ms);
    auto lines = server_->Lines();
    std::vector<Job> out;
    for (size_t k = probe_lines_; k < lines.size(); ++k) out.push_back(Parse(lines[k]));
    // Moves the mark forward, so that the next call returns only jobs sent after this one.
    probe_lines_ = lines.size();
    return out;
  }
  // Counts without waiting, so the caller has to leave time for jobs to arrive first.
  size_t Sent() { return server_->Lines().size() - probe_lines_; }

  std::unique_ptr<assistantsim::Server> server_;
  size_t probe_lines_ = 0;
};

TEST_F(VoiceTest, TypesFillTheirTemplatesAndPickTheirSoundCards) {
  struct Case {
    int type;
    VoiceParam p;
    int command;
    std::string content;
    std::vector<std::string> cards;
  };
  // The parameters are, in order, the clock type, worker, room, target room, goods and amount. In
  // the second case A2 has no staff room, so the plain "报钟" set-up applies and its cards 1 and 2
  // make two jobs. In the first, A1's staff room WR1 leads to "报钟-一号技师房" and card 3 alone.
  const std::vector<Case> cases = {
      {0, {"点钟", "A1", "R1", "", "G1", 0}, 1, "0082号到208上点钟足浴", {"声卡C"}},  // staff room's set-up first
      {0, {"排钟", "A2", "R2", "", "G9", 0}, 1, "小美号到贵宾九排钟", {"声卡A", "声卡B"}},  // queue item → type 1
      {2, {"", "A1", "R1", "", "G2", 0}, 5, "0082在208加钟龙井茶", {"声卡A"}},
      {3, {"", "A9", "", "", "", 0}, 7, "下钟", {"声卡A"}},  // unknown worker: empty value
      {4, {"轮钟", "A2", "R1", "", "G1", 0}, 1, "小美下钟去208轮钟足浴", {"声卡A"}},
      {5, {"", "A1", "R2", "", "G1", 0}, 19, "退0082贵宾九足浴", {"声卡A"}},
      {6, {"", "", "R1", "", "", 0}, 6, "208打扫完毕", {"声卡B"}},
      {7, {"", "", "R2", "", "", 0}, 4, "贵宾九需要打扫", {"声卡B"}},
      {8, {"", "", "R1", "R2", "", 0}, 12, "208转到贵宾九", {"声卡B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    PlayVoice(c.type, c.p);
    auto jobs = Jobs(c.cards.size());
    // Stops on a different count, because the loop indexes cards by job.
    ASSERT_EQ(jobs.size(), c.cards.size());
    for (size_t k = 0; k < jobs.size(); ++k) {
      EXPECT_EQ(jobs[k]["Command"], std::to_string(c.command));
      EXPECT_EQ(jobs[k]["Content"], c.content);
      EXPECT_EQ(jobs[k]["SoundDevice"], c.cards[k]);
      EXPECT_EQ(jobs[k]["Source"], "1");
      EXPECT_EQ(jobs[k]["IsNewInterface"], "1");
      EXPECT_EQ(jobs[k]["PrintId"], "");
      EXPECT_EQ(jobs[k]["Printer"], "");
    }
  }
}

TEST_F(VoiceTest, JobCarriesTheSetUpsPlaySettingsAndTheCardsComputer) {
  // A2 has no staff room, so this uses the plain "报钟" set-up with cards 1 and 2, time 3 and play
  // type 1, the values checked below.
  PlayVoice(0, {"", "A2", "R1", "", "G1", 0});
  auto jobs = Jobs(2);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0]["Computer"], "前台1");
  EXPECT_EQ(jobs[1]["Computer"], "前台2");
  EXPECT_EQ(jobs[0]["PlaySyc"], "3");
  EXPECT_EQ(jobs[0]["PlayType"], "1");
  EXPECT_EQ(jobs[0]["TopicName"], "");
}

TEST_F(VoiceTest, WorkerAndRoomReadings) {
  SetParams({{"CallWorkerByNormalGoods", std::string("[工号]|[房间]")}, {"RoomChinese", true},
             {"WorkerIDDefaultLength", 3}, {"IsWorkerIDDiscardZero", true}});
  // 0082 loses its leading zeros and is read as 82; the length of 3 adds none back. Room 208 is
  // read digit by digit as 二零八.
  PlayVoice(0, {"", "A1", "R1", "", "", 0});
  EXPECT_EQ(Jobs(1)[0]["Content"], "82|二零八");
  // With the Chinese reading on, the zeros stay although dropping them is also asked for.
  SetParams({{"CallWorkerByNormalGoods", std::string("[工号]")}, {"WorkerIDChinese", true}, {"IsWorkerIDDiscardZero", true}});
  PlayVoice(0, {"", "A1", "", "", "", 0});
  EXPECT_EQ(Jobs(1)[0]["Content"], "零零八二");
  SetParams({{"CallWorkerByNormalGoods", std::string("[工号]")}, {"IsWorkerIDDiscardZero", true}});
  PlayVoice(0, {"", "A3", "", "", "", 0});
  EXPECT_EQ(Jobs(1)[0]["Content"], "82");
  // The last characters, not bytes.
  SetParams({{"CallWorkerByNormalGoods", std::string("[工号]")}, {"WorkerIDDefaultLength", 5}});
  // 技师0082 has six characters, so the last five leave out only 技. Five bytes would have cut into
  // the middle of 师.
  PlayVoice(0, {"", "A4", "", "", "", 0});
  EXPECT_EQ(Jobs(1)[0]["Content"], "师0082");
}

TEST_F(VoiceTest, TeaAnnouncements) {
  SetParams({{"TeaAworkToSpeak", std::string("[房间]要[项目][数量]份")}, {"IsTeaAworkToSpeak", true}});
  // The amount is read digit by digit, so 12 becomes 一二 and not 十二.
  PlayVoice(9, {"", "", "R1", "", "G2", 12});
  auto jobs = Jobs(1);
  EXPECT_EQ(jobs[0]["Content"], "208要龙井茶一二份");
  EXPECT_EQ(jobs[0]["Command"], "20");
  EXPECT_EQ(jobs[0]["SoundDevice"], "声卡C");  // "茶水-三楼"
  PlayVoice(9, {"", "", "R2", "", "G2", 0});  // no floor, amount 0: "[数量]" stays
  EXPECT_EQ(Jobs(1)[0]["Content"], "贵宾九要龙井茶[数量]份");
  // Without the tea parameters a fixed text is sent in place of the template, but the card still
  // comes from the floor's set-up.
  SetParams({});
  PlayVoice(9, {"", "", "R1", "", "G2", 3});
  jobs = Jobs(1);
  EXPECT_EQ(jobs[0]["Content"], "QelRoomcallTeaSmart");
  EXPECT_EQ(jobs[0]["SoundDevice"], "声卡C");
}

TEST_F(VoiceTest, NothingIsSentForSexBookingsUnknownTypesAndMissingSetUps) {
  testkit::LogCapture logs;
  // These words stand where a worker's id would be. The call ends quietly: the expected messages
  // below hold no entry for it.
  for (const char* sex : {"男", "女", "随意"}) PlayVoice(0, {"", sex, "R1", "", "G1", 0});
  PlayVoice(12, {"", "A1", "", "", "", 0});
  // With the parameters cleared, type 3 finds an empty template and is logged like an unsupported
  // type.
  SetParams({});
  PlayVoice(3, {"", "A1", "", "", "", 0});  // empty template
  service::SoundSetUp other;
  other.Type = "提醒", other.Sounds = "1";
  // Replaces the whole list, so "打扫完毕" has neither a set-up for the floor nor a plain one. The
  // message names both parts it looked for.
  data::ShareMap.StoreList(data::kShareSoundSetUp, std::vector<service::SoundSetUp>{other});
  SetParams({{"EndDepurate", std::string("[房间]")}});
  PlayVoice(6, {"", "", "R1", "", "", 0});
  PlayFormatVoice(21, "", {});
  // There is no job to wait for, so this gives a wrongly sent one time to arrive before the count.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Sent(), 0u);
  EXPECT_EQ(logs.Messages(), (std::vector<std::string>{"小岚辅助播报，不支持的播报类型 12", "小岚辅助播报，不支持的播报类型 3",
                                                       "小岚辅助播报，未找到播报声卡信息  prefix:三楼, root:打扫完毕",
                                                       "小岚辅助播报，不支持的播报空内容 "}));
}

TEST_F(VoiceTest, FreeTextAndRoomCalls) {
  // The texts are the room's id and the service. The room fills the placeholder, and its floor
  // with the service picks the set-up.
  PlayFormatVoice(10, "请[房间]服务", {"R1", "服务"});
  auto jobs = Jobs(1);
  EXPECT_EQ(jobs[0]["Command"], "3");
  EXPECT_EQ(jobs[0]["Content"], "请208服务");
  EXPECT_EQ(jobs[0]["SoundDevice"], "声卡C");  // "呼叫-三楼-服务"
  // R2 has no floor and no set-up fits 加水, so the plain "呼叫" with card 1 is used.
  PlayFormatVoice(10, "请[房间]加水", {"R2", "加水"});  // no such set-up: "呼叫"
  EXPECT_EQ(Jobs(1)[0]["SoundDevice"], "声卡A");
  // Sends nothing; a job from this call would make three of the two counted below.
  PlayFormatVoice(10, "x", {"R1"});  // not exactly two texts
  // A first value of 1 sends the text unchanged, with [房间] left in, to the cards of "提醒" in their
  // order 2, 1.
  PlayQelServiceVoice({1, 8, "请到前台[房间]", {"R1"}, {}});
  jobs = Jobs(2);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0]["Command"], "21");
  EXPECT_EQ(jobs[0]["Content"], "请到前台[房间]");
  EXPECT_EQ(jobs[0]["SoundDevice"], "声卡B");
  EXPECT_EQ(jobs[1]["SoundDevice"], "声卡A");
  EXPECT_EQ(jobs[0]["PlaySyc"], "7");
  // With 0 in front, the second value is a type as in PlayVoice, and the last group holds its
  // parameters.
  PlayQelServiceVoice({0, 7, "", {}, {"", "", "R1", "", "", 0}});
  EXPECT_EQ(Jobs(1)[0]["Content"], "208需要打扫");
}

}  // namespace
}  // namespace vdr::voice
