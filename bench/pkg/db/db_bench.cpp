// Store speed: saves of a 2 KB record (each one durable transaction) and the waiting-job
// query over 10,000 assistant jobs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "pkg/db/db.h"
#include "pkg/db/model.h"
#include "pkg/db/qel_service.h"
#include "qellib/common/clock/clock.h"

namespace {

using namespace vdr;

// A fresh database in its own temporary directory for one benchmark.
struct TempDb {
  std::filesystem::path dir;
  TempDb() {
    // The process id keeps concurrent runs apart, and the object's address separates instances
    // within one process.
    dir = std::filesystem::temp_directory_path() / ("vdrbench-" + std::to_string(getpid()) + "-" +
                                                   std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(dir);
    // Setup takes no handle back: the table objects and Db() find the database through shared
    // state, so a TempDb must exist before they are used.
    if (!db::Setup(false, (dir / "usbcan.db").string()).ok()) std::abort();
  }
  ~TempDb() {
    // The database is closed before its directory goes, and the error_code overload keeps a failed
    // removal from throwing out of the destructor.
    db::Close();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_SaveRecord2KB(benchmark::State& state) {
  TempDb tmp;
  const std::string value(2048, 'x');
  auto table = db::DataModelTable();
  int64_t n = 0;
  for (auto _ : state) {
    // The counter makes each saved value differ from the one before; its digits come on top of the
    // 2048 bytes, so the first is 2049 long.
    auto st = table.Save("usbcan-config", {"", value + std::to_string(n++)});
    if (!st.ok()) state.SkipWithError(st.ErrorText().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
// Wall time is measured because waiting for the disk uses no CPU time.
BENCHMARK(BM_SaveRecord2KB)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GetWaitOver10000Jobs(benchmark::State& state) {
  TempDb tmp;
  db::QelServiceTable jobs;
  const auto now = clock::Now();
  // 10,000 jobs over the last three days; a few dozen fall in the waiting window.
  auto d = db::Db();
  // One transaction around all the inserts spares a commit per row; the filling stays outside the
  // timed loop.
  auto st = d->Transaction([&](const db::Database::TxExec& exec) -> Status {
    for (int i = 0; i < 10000; ++i) {
      db::QelServiceModel m;
      m.ID = "JOB-" + std::to_string(i);
      m.MsgType = "打印";
      m.Computer = "PC" + std::to_string(i % 7);
      // Jobs lie 26 s apart going back: i = 9999 is 259,974 s old, just over three days.
      m.ReceiveDateTime = db::TimeText(now - std::chrono::seconds(26 * i));
      m.State = i % 3 == 0 ? 1 : 0;
      m.Value = std::string(300, 'v');
      const auto& t = db::QelServiceTableDef();
      db::Values args;
      // Values are bound by position, so the column list in the INSERT must match the order and
      // number of t.columns.
      for (const auto& c : t.columns) args.push_back(c.get(m));
      auto r = exec("INSERT INTO \"QelServiceDATA\" (\"id\",\"msgType\",\"command\",\"value\",\"computer\","
                    "\"receiveDateTime\",\"endDateTime\",\"state\",\"clientName\",\"topicName\",\"printID\","
                    "\"isMoneySaveCard\",\"cardPassword\") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)",
                    args);
      if (!r.ok()) return r.error();
    }
    return {};
  });
  if (!st.ok()) state.SkipWithError(st.ErrorText().c_str());
  size_t rows = 0;
  for (auto _ : state) {
    auto r = jobs.GetWait();
    if (!r.ok()) state.SkipWithError(r.ErrorText().c_str());
    rows = r.value().size();
    benchmark::DoNotOptimize(rows);
  }
  // The row count of the last query, which shows whether the time was spent on a query that found
  // jobs.
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_GetWaitOver10000Jobs)->Unit(benchmark::kMicrosecond);

}  // namespace
