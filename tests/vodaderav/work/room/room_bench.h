// The workflow bench with the room rule's own helpers: registered staff cards, the room
// "801" of terminal 5, live contexts and the rule made as the dispatch makes it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"
#include "tests/vodaderav/work/helpers/workflow_bench.h"
#include "tools/fakecloud/operating.h"
#include "vodaderav/data/load_frame.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/work/helpers/lookups.h"
#include "vodaderav/data/worker.h"
#include "vodaderav/work/rules/smart_key_values.h"

namespace vdr::work::testing {

class RoomBench : public WorkflowBench {
 protected:
  void SetUp() override {
    WorkflowBench::SetUp();
    data::ShareMap.Clear();
    room->ShowID = "801";
    service::RoomInfo r = *room;
    data::ShareMap.StoreList(data::kShareRoom, std::vector<service::RoomInfo>{r});
    data::WorkerMap.Clear();
    data::HandBrandMap.Clear();
  }

  // Registers a staff card "K<job number>" of that card type.
  std::shared_ptr<Worker> Card(int cardType, const std::string& jobNumber, const std::string& rights = "") {
    service::Worker w;
    w.ArchivesID = "A" + jobNumber;
    w.ID = jobNumber;
    w.CardID = "K" + jobNumber;
    w.CardType = cardType;
    w.PopedomvVlue = rights;
    w.HeadshipName = "技师";
    w.ShopID = "S12";
    data::WorkerMap.Store(w.CardID, w);
    auto list = *data::ShareMap.GetList<service::Worker>(data::kShareWorker);
    list.push_back(w);
    data::ShareMap.StoreList(data::kShareWorker, list);
    return getWorkerInfo(w.CardID);
  }
  // Registers a wristband card "W<show>".
  void Band(const std::string& id, const std::string& show) {
    service::HandBrand h;
    h.ID = id;
    h.ShowID = show;
    data::HandBrandMap.Store("W" + show, h);
  }

  // A stored context of terminal 5 at `key`, live for `live` (zero: expired at once).
  SmartOperate Live(int key, std::shared_ptr<CardInfo> card, std::chrono::seconds live = std::chrono::seconds(16)) {
    auto op = NewOperate(5, room, std::move(card));
    if (live.count() > 0)
      op.SetWorkerUseExpired(key, live);
    else
      op.WorkKeyValue = key;
    saveOperate(op);
    return op;
  }
  static std::shared_ptr<CardInfo> BandCard(const std::string& id = "H8", const std::string& show = "A08") {
    auto h = std::make_shared<HandBrand>();
    h->ID = id;
    h->ShowID = show;
    return initHandBrandCard(h);
  }

  // The bench clock moved on.
  void Advance(clock::Duration d) { clock_->Set(clock_->Now() + d); }
  // The pauses taken so far, in order ("pause 50ms").
  std::vector<std::string> Pauses() {
    std::vector<std::string> out;
    for (const auto& e : EventList())
      if (e.rfind("pause ", 0) == 0) out.push_back(e);
    return out;
  }

  std::unique_ptr<LogeRule> Rule(int64_t kind = kKindRoom) {
    data::Smart s = *data::GetSmartByAddress(5);
    s.Type = kind;
    return NewLoge(s, 5);
  }
};

inline std::shared_ptr<const events::CommandList> Values(events::CommandData d) {
  return std::make_shared<events::CommandList>(events::CommandList{std::move(d)});
}

// The room bench's own short name, beside the workflow bench's.
namespace bench_names {
using testing::Values;
}  // namespace bench_names

}  // namespace vdr::work::testing
