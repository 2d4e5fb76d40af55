/*
 * Sets up the workflow venue on a cloud and renders bills and clocks as the JSON list text the
 * query operations return. LoadWorkflowVenue layers two fixture directories and then the patched
 * shop parameters. AnswerBills and AnswerClocks render their lists when called and hand them to
 * AnswerByKey, so those replies stay fixed whatever operations follow. BillsText and ClocksText
 * depend only on their arguments, so a caller with changing state can render it afresh for each
 * request.
 */
#include "tools/fakecloud/workflow_venue.h"

#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "qellib/common/clock/clock.h"
#include "tools/fakecloud/operating.h"

namespace vdr::fakecloud::workflow {
namespace {

// Used both as the route and, with ".json" added, as the file path below the workflow directory,
// so the leading slash is needed.
constexpr const char* kShopParameterPath = "/api/k7/shop/parameter/get";

// The key the bill and clock queries ask for, from the operationValue text.
std::string AskedKey(const std::string& value, const char* field) {
  auto j = nlohmann::json::parse(value, nullptr, false);
  if (!j.is_object()) return "";
  for (auto it = j.begin(); it != j.end(); ++it) {
    std::string k = it.key(), want = field;
    if (k.size() != want.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; ++i) same = std::tolower(k[i]) == std::tolower(want[i]);
    // Only a text value counts; a key sent as a JSON number is passed over and ends as "".
    if (same && it->is_string()) return it->get<std::string>();
  }
  return "";
}

// The operation answers the list kept for the key it is asked about; others get "[]".
void AnswerByKey(FakeCloud& cloud, int code, const char* field, std::map<std::string, std::string> lists) {
  // Handler copies share one read-only map, so concurrent requests need no lock here. `field` is
  // kept as a bare pointer and must outlive the handler, as the string literals passed below do.
  auto shared = std::make_shared<const std::map<std::string, std::string>>(std::move(lists));
  cloud.HandleOperation(code, [shared, field](const RecordedRequest&, const std::string& value) {
    auto it = shared->find(AskedKey(value, field));
    return Reply{200, OperationReplyText(200, 200, it == shared->end() ? "[]" : it->second)};
  });
}

}  // namespace

Status SetShopParameters(FakeCloud& cloud, const std::string& venuesDir, const std::string& overrides) {
  // Starts from the fixture on disk, not from the cloud's current route, so overrides of an
  // earlier call do not carry over.
  std::ifstream in(venuesDir + "/workflow" + kShopParameterPath + ".json", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto base = nlohmann::ordered_json::parse(ss.str(), nullptr, false);
  auto patch = nlohmann::ordered_json::parse(overrides, nullptr, false);
  if (base.is_discarded() || !base.contains("data")) return Error("fakecloud: the workflow venue's shop parameters do not read");
  // The text must be a JSON object; "{}" is valid and changes nothing.
  if (!patch.is_object()) return Error("fakecloud: shop parameter overrides are not a JSON object: " + overrides);
  // Overrides apply at the top level of data: a new key is added, and a nested object replaces the
  // old one whole instead of merging with it. A null is stored as null and does not remove the
  // key.
  for (auto it = patch.begin(); it != patch.end(); ++it) base["data"][it.key()] = it.value();
  cloud.SetJSON("GET", kShopParameterPath, base.dump());
  return {};
}

// The order matters: later loads replace earlier routes, so workflow fixtures win over demo ones,
// and the patched parameters go last to replace the fixture just loaded. The first failure ends
// the sequence, leaving what was loaded before it in place.
Status LoadWorkflowVenue(FakeCloud& cloud, const std::string& venuesDir, const std::string& shopParameters) {
  if (auto st = cloud.LoadVenue(venuesDir + "/demo"); !st.ok()) return st;
  if (auto st = cloud.LoadVenue(venuesDir + "/workflow"); !st.ok()) return st;
  return SetShopParameters(cloud, venuesDir, shopParameters);
}

// A negative argument gives a past time: at 11:03:30, -5 yields 10:58:30 of the same day.
std::string LocalDateTime(int minutesFromNow) {
  const std::time_t t = clock::SystemClock::to_time_t(clock::Now() + std::chrono::minutes(minutesFromNow));
  std::tm tm{};
  // localtime_r fills the caller's struct; std::localtime would share a static one between the
  // server's connection threads.
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string ClocksText(const std::vector<Clock>& clocks) {
  // Starting from array() makes an empty input print as "[]"; a default-constructed value would
  // print as "null". Times not yet set are sent as empty strings, not left out.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& c : clocks)
    list.push_back({{"id", c.ID},
                    {"consumeId", c.ConsumeID},
                    {"receiveId", c.ReceiveID},
                    {"isNamed", c.IsNamed},
                    {"workerId", c.WorkerID},
                    {"workerShowId", c.WorkerShowID},
                    {"enterDatetime", c.EnterDatetime},
                    {"startDatetime", c.StartDatetime},
                    {"endDatetime", c.EndDatetime},
                    {"goodsID", c.GoodsID},
                    {"goodsName", c.GoodsName},
                    {"roomId", c.RoomID},
                    {"roomShowId", c.RoomShowID},
                    {"handbrandId", c.HandbrandID},
                    {"handbrandShowId", c.HandbrandShowID},
                    {"goodsStartTimes", c.GoodsStartTimes},
                    {"amount", c.Amount},
                    {"consumeDelay", 0}});
  return list.dump();
}

void AnswerClocks(FakeCloud& cloud, std::map<std::string, std::vector<Clock>> byWorker) {
  std::map<std::string, std::string> lists;
  for (auto& [worker, clocks] : byWorker) {
    for (auto& c : clocks) {
      // Fills in the map key for clocks that name no worker; an id already set is kept, even if it
      // differs from the key. The map was taken by value, so the caller's clocks do not change.
      if (c.WorkerID.empty()) c.WorkerID = worker;
    }
    lists[worker] = ClocksText(clocks);
  }
  AnswerByKey(cloud, 31, "workerID", std::move(lists));
}

namespace {
nlohmann::ordered_json LinesJSON(const Bill& b) {
  nlohmann::ordered_json lines = nlohmann::ordered_json::array();
  for (const auto& l : b.Consumes) {
    nlohmann::ordered_json workers = nlohmann::ordered_json::array();
    // A line without a worker still carries consumeWorkers, as an empty array.
    if (!l.WorkerID.empty()) {
      // The worker entry's id is derived from the line's, so line "7" gets "CW7".
      workers.push_back({{"id", "CW" + l.ID}, {"consumeId", l.ID}, {"receiveId", b.ID}, {"headshipType", 0},
                         {"workerId", l.WorkerID}});
      if (!l.WorkerShowID.empty()) workers.back()["workerShowId"] = l.WorkerShowID;
    }
    nlohmann::ordered_json line = {{"id", l.ID},
                                   {"goodsId", l.GoodsID},
                                   {"goodsType1ID", l.GoodsType1ID},
                                   {"amount", l.Amount},
                                   {"startDatetime", l.StartDatetime},
                                   {"endDatetime", l.EndDatetime},
                                   {"receiveId", b.ID},
                                   {"consumeWorkers", workers}};
    // The goods name and length are left out when unset, so a reader can tell "not given" from an
    // empty name or a zero length.
    if (!l.GoodsName.empty()) line["goodsName"] = l.GoodsName;
    if (l.StartTimes > 0) line["startTimes"] = l.StartTimes;
    lines.push_back(line);
  }
  return lines;
}
}  // namespace

// Each bill carries its lines nested under consumes, and a bill without lines gets an empty array
// there. The shop id is the same for all bills.
std::string BillsText(const std::vector<Bill>& bills) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& b : bills)
    list.push_back({{"id", b.ID},
                    {"roomShowId", b.RoomShowID},
                    {"handbrandShowId", b.HandbrandShowID},
                    {"groupId", b.GroupID},
                    {"roomId", b.RoomID},
                    {"handbrandId", b.HandbrandID},
                    {"version", b.Version},
                    {"shopId", "1001"},
                    {"consumes", LinesJSON(b)}});
  return list.dump();
}

void AnswerBills(FakeCloud& cloud, std::map<std::string, std::vector<Bill>> byKey) {
  std::map<std::string, std::string> lists;
  // Lists are matched on keyID alone and the request's key type is not looked at, so room,
  // wristband and bill ids share this one map and must not collide.
  for (const auto& [key, bills] : byKey) lists[key] = BillsText(bills);
  AnswerByKey(cloud, 30, "keyID", std::move(lists));
}

// The refusal text goes into resultCodeDes with resultCode 400, while HTTP status, envelope code
// and errorCode stay 200. Each request of that code gets the same refusal.
void RefuseOperation(FakeCloud& cloud, int code, const std::string& text) {
  AnswerOperation(cloud, code, 400, 200, text);
}

}  // namespace vdr::fakecloud::workflow
