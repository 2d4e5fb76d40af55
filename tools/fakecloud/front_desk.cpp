/*
 * Keeps bills and clocks in memory and lets the operation endpoint read and change them.
 * ServeFrontDesk reads the venue's base data once into Names, builds one Desk and registers a
 * handler per operation code; the handlers share that Desk. A handler parses the operationValue
 * text and calls its step. Open stores bills, Book stores clocks that refer to a bill by id, and
 * ClockTimes stamps those clocks, so the two queries show the changes on their next call. The
 * venue's routes must be in place before installation, because the names are not read again.
 */
#include "tools/fakecloud/front_desk.h"

#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/fakecloud/operating.h"
#include "tools/fakecloud/workflow_venue.h"

namespace vdr::fakecloud {
namespace {

using nlohmann::json;
using workflow::Bill;
using workflow::Clock;

// The casts are needed because std::tolower is undefined for negative values, which UTF-8 bytes
// become where char is signed.
bool SameFold(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The result points into `j` and is valid only while `j` lives. A value that failed to parse is
// not an object, so it yields nullptr like a missing key.
const json* Find(const json& j, const std::string& key) {
  if (!j.is_object()) return nullptr;
  for (auto it = j.begin(); it != j.end(); ++it)
    if (SameFold(it.key(), key)) return &*it;
  return nullptr;
}

// Field `key` of a request record, any letter case; JSON numbers come back as their text.
std::string Field(const json& j, const std::string& key) {
  const json* v = Find(j, key);
  if (v == nullptr) return "";
  if (v->is_string()) return v->get<std::string>();
  // Lets a code sent as 9 or as "9" compare equal to "9" in the steps below.
  if (v->is_number()) return v->dump();
  return "";
}

// The data list of one of the venue's GET routes ([] when it has none).
json VenueList(FakeCloud& cloud, const std::string& path) {
  RecordedRequest q;
  q.method = "GET";
  q.path = path;
  // Parsing without exceptions gives a discarded value for bad text, which the object check below
  // turns into an empty list.
  auto body = json::parse(cloud.Serve(q).body, nullptr, false);
  if (!body.is_object() || !body.contains("data") || !body["data"].is_array()) return json::array();
  return body["data"];
}

struct Goods {
  std::string name, type1;
  double startTimes = 0;
};

// What the terminals show of the venue's base data, by id.
struct Names {
  std::map<std::string, std::string> roomShow, bandShow, workerShow;
  std::map<std::string, Goods> goods;
};

Names ReadNames(FakeCloud& cloud) {
  Names n;
  for (const auto& r : VenueList(cloud, "/api/k7/room/get")) n.roomShow[Field(r, "id")] = Field(r, "showId");
  for (const auto& b : VenueList(cloud, "/api/k7/handbrand/get")) n.bandShow[Field(b, "id")] = Field(b, "showId");
  // Requests name a worker by archivesId, while the terminals show the record's id, so the map
  // goes from the first to the second.
  for (const auto& w : VenueList(cloud, "/api/k7/worker/get")) n.workerShow[Field(w, "archivesId")] = Field(w, "id");
  for (const auto& g : VenueList(cloud, "/api/k7/goods/ts/detail/get")) {
    Goods d{Field(g, "goodsName"), Field(g, "goodsType1ID"), 0};
    // Without a numeric length startTimes stays 0, and the bill text then leaves the field out.
    if (g.contains("startTimes") && g["startTimes"].is_number()) d.startTimes = g["startTimes"].get<double>();
    n.goods[Field(g, "goodsID")] = d;
  }
  return n;
}

// An id the venue does not list is shown as itself, so the display field is not lost.
std::string ShownOr(const std::map<std::string, std::string>& m, const std::string& id) {
  auto it = m.find(id);
  return it == m.end() ? id : it->second;
}

// Each public step locks mu_ for its whole run. The mutex is not recursive, so the private helpers
// rely on the caller's lock and must not take it themselves.
class Desk {
 public:
  explicit Desk(Names names) : names_(std::move(names)) {}

  Reply Open(const json& req) {
    std::lock_guard lock(mu_);
    Bill b;
    // The number comes from the list size: the first bill gets 1000 + 0 + 1, "B1001". Ids stay
    // unique only as long as bills are never removed.
    b.ID = "B" + std::to_string(1000 + bills_.size() + 1);
    b.RoomID = Field(req, "roomId");
    // An empty id skips the lookup, since a base-data record without an id would be stored under
    // the empty key and lend its number to a bill with no room.
    b.RoomShowID = b.RoomID.empty() ? "" : ShownOr(names_.roomShow, b.RoomID);
    b.HandbrandID = Field(req, "handbrandId");
    b.HandbrandShowID = b.HandbrandID.empty() ? "" : ShownOr(names_.bandShow, b.HandbrandID);
    b.GroupID = Field(req, "groupId");
    bills_.push_back(b);
    return Done(b.ID);
  }

  Reply Bills(const json& req) {
    std::lock_guard lock(mu_);
    const std::string type = Field(req, "keyType"), key = Field(req, "keyID");
    std::vector<Bill> found;
    for (const auto& b : bills_) {
      // Any other key type, a missing one included, compares with the bill's own id.
      const std::string& of = SameFold(type, "RoomId")        ? b.RoomID
                              : SameFold(type, "HandBrandId") ? b.HandbrandID
                                                              : b.ID;
      // The empty-key test keeps a query without a key from matching bills opened without a room
      // or wristband.
      if (!key.empty() && of == key) found.push_back(WithLines(b));
    }
    return Done(workflow::BillsText(found));
  }

  Reply Book(const json& req) {
    std::lock_guard lock(mu_);
    const Bill* bill = FindBill(Field(req, "receiveId"));
    if (bill == nullptr) return Refused("没有找到接待单 " + Field(req, "receiveId"));
    const std::string worker = Field(req, "workerID"), goodsId = Field(req, "goodsId");
    Clock c;
    // The clock and its consumption line take the same number, so the first booking makes "CW1"
    // and "C1". Like bill ids, this depends on clocks_ only growing.
    const std::string n = std::to_string(clocks_.size() + 1);
    c.ID = "CW" + n;
    c.ConsumeID = "C" + n;
    // Room and wristband are copied from the bill, so clock queries and the room-wide end work
    // without looking the bill up again.
    c.ReceiveID = bill->ID;
    c.RoomID = bill->RoomID;
    c.RoomShowID = bill->RoomShowID;
    c.HandbrandID = bill->HandbrandID;
    c.HandbrandShowID = bill->HandbrandShowID;
    c.GoodsID = goodsId;
    const auto g = names_.goods.find(goodsId);
    c.GoodsName = g == names_.goods.end() ? goodsId : g->second.name;
    c.GoodsStartTimes = g == names_.goods.end() ? 0 : g->second.startTimes;
    const auto* amount = Find(req, "amount");
    // Only a positive JSON number counts: 2 stays 2, while 0, -1, the text "2" or no amount gives
    // 1.
    c.Amount = amount != nullptr && amount->is_number() && amount->get<double>() > 0 ? amount->get<double>() : 1;
    c.IsNamed = Field(req, "clockType") == "2" ? 1 : 0;
    c.WorkerID = worker;
    c.WorkerShowID = ShownOr(names_.workerShow, worker);
    // The start and end times are left unset, which is what marks the clock as waiting.
    c.EnterDatetime = workflow::LocalDateTime(0);
    clocks_.push_back(c);
    return Done("");
  }

  Reply Clocks(const json& req) {
    std::lock_guard lock(mu_);
    const std::string worker = Field(req, "workerID");
    std::vector<Clock> found;
    for (const auto& c : clocks_)
      if (c.WorkerID == worker) found.push_back(c);
    return Done(workflow::ClocksText(found));
  }

  Reply ClockTimes(const json& req) {
    std::lock_guard lock(mu_);
    // Read once, so clocks ended together in a room carry the same time.
    const std::string mode = Field(req, "mode"), now = workflow::LocalDateTime(0);
    if (mode == "9") {
      const std::string room = Field(req, "roomID");
      for (auto& c : clocks_)
        if (c.RoomID == room && c.EndDatetime.empty()) {
          // A clock that was still waiting gets equal start and end times, so no clock ends
          // without a start. The step succeeds even if the room has no open clock.
          if (c.StartDatetime.empty()) c.StartDatetime = now;
          c.EndDatetime = now;
        }
      return Done("");
    }
    Clock* c = FindClock(Field(req, "consumeWorkerID"));
    if (c == nullptr) return Refused("没有找到该钟 " + Field(req, "consumeWorkerID"));
    if (mode == "0" || mode == "10") {
      if (!c->EndDatetime.empty()) return Refused("该钟已经下钟");
      // A repeated start keeps the first time; ending below treats a repeat the same way.
      if (c->StartDatetime.empty()) c->StartDatetime = now;
    } else if (mode == "1") {
      if (c->StartDatetime.empty()) return Refused("该钟还未起钟");
      if (c->EndDatetime.empty()) c->EndDatetime = now;
    }
    // A mode not handled above also lands here and leaves the clock as it was.
    return Done("");
  }

 private:
  static Reply Done(const std::string& payload) { return Reply{200, OperationReplyText(200, 200, payload)}; }
  // A refusal is still HTTP 200 in an accepted envelope; only resultCode 400 inside the data tells
  // it from success.
  static Reply Refused(const std::string& text) { return Reply{200, OperationReplyText(400, 200, text)}; }

  const Bill* FindBill(const std::string& id) const {
    for (const auto& b : bills_)
      if (b.ID == id) return &b;
    return nullptr;
  }
  // The pointer goes into clocks_ and would dangle after a push_back, so use it only under the
  // same lock.
  Clock* FindClock(const std::string& id) {
    for (auto& c : clocks_)
      if (c.ID == id) return &c;
    return nullptr;
  }
  // The bill with one consumption line per clock booked on it.
  Bill WithLines(Bill b) const {
    // Works on a copy: lines are rebuilt from clocks_ for each query and the stored bill gets
    // none, so repeated queries do not pile up duplicates.
    for (const auto& c : clocks_) {
      if (c.ReceiveID != b.ID) continue;
      workflow::Line l;
      l.ID = c.ConsumeID;
      l.GoodsID = c.GoodsID;
      const auto g = names_.goods.find(c.GoodsID);
      if (g != names_.goods.end()) l.GoodsType1ID = g->second.type1;
      l.Amount = c.Amount;
      l.StartDatetime = c.StartDatetime;
      l.EndDatetime = c.EndDatetime;
      l.WorkerID = c.WorkerID;
      l.WorkerShowID = c.WorkerShowID;
      l.GoodsName = c.GoodsName;
      l.StartTimes = c.GoodsStartTimes;
      b.Consumes.push_back(l);
    }
    return b;
  }

  const Names names_;
  std::mutex mu_;
  std::vector<Bill> bills_;
  std::vector<Clock> clocks_;
};

}  // namespace

void ServeFrontDesk(FakeCloud& cloud) {
  // The handlers hold the Desk through shared_ptr, which keeps it alive after this function
  // returns.
  auto desk = std::make_shared<Desk>(ReadNames(cloud));
  using Step = Reply (Desk::*)(const json&);
  const std::vector<std::pair<int, Step>> steps{
      {0, &Desk::Open}, {30, &Desk::Bills}, {2, &Desk::Book}, {31, &Desk::Clocks}, {9, &Desk::ClockTimes}};
  for (const auto& [code, step] : steps) {
    cloud.HandleOperation(code, [desk, step = step](const RecordedRequest&, const std::string& value) {
      // Text that does not parse reaches the step as a discarded value, whose fields all read as
      // empty.
      return ((*desk).*step)(json::parse(value, nullptr, false));
    });
  }
  AnswerOperation(cloud, 12, 200, 200, "{}");
}

}  // namespace vdr::fakecloud
