// The base-data loading frame: the download rule every base list follows, the store of
// whole downloaded lists (ShareMap), the seven data checksums and InitBaseData.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/result/result.h"
#include "vodaderav/service/client.h"
#include "vodaderav/service/refresh_failure.h"
#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::data {

// --- shop identity used for every download -------------------------------------------------
// A client made with the tenant id as decimal text and the shop code.
service::ShopClient ShopClientNow();
// The shop id passed to the list downloads.
std::string CurShopIDNow();

// --- download rule ------------------------------------------------------------------------
// How a failed refresh of one list is logged.
struct DownloadWord {
  std::string word;                                   // e.g. "Room"
  qellog::Level refresh_level = qellog::Level::Error;
  std::string refresh_text;                           // "" → "更新基础数据 <word> 出现异常："

  DownloadWord(const char* w) : word(w) {}  // NOLINT: a bare word is the common case
  DownloadWord(std::string w, qellog::Level level, std::string text)
      : word(std::move(w)), refresh_level(level), refresh_text(std::move(text)) {}
};

// One cloud call under the download rule. At start-up (isFirst) a failure logs the retry
// line once and calls again up to 10 more times at once; the 11th failure logs the fatal
// line and ends the process. On refresh a failure logs the refresh text and answers
// nothing.
template <class T>
std::optional<T> Download(const DownloadWord& w, bool isFirst, const std::function<Result<T>()>& call) {
  Result<T> r = call();
  if (!r.ok() && isFirst) {
    qellog::Infof("更新基础数据 " + w.word + " 出现异常%s 尝试修复访问机制", r.ErrorText());
    for (int i = 0; i < 10 && !r.ok(); ++i) r = call();
    if (!r.ok()) qellog::Fatal("更新基础数据 " + w.word + " 出现异常：" + r.ErrorText());
  }
  if (!r.ok()) {
    const std::string text =
        (w.refresh_text.empty() ? "更新基础数据 " + w.word + " 出现异常：" : w.refresh_text) + r.ErrorText();
    qellog::Write(w.refresh_level, text, nullptr, std::source_location::current());
    service::FirstRefreshFailure::Record(text);
    return std::nullopt;
  }
  return std::move(r).value();
}

// --- ShareMap: whole lists under fixed keys ----------------------------------------------
// A list is replaced whole, only by a successful non-empty download; readers get a
// shared, never-changed list.
class ShareStore {
 public:
  template <class T>
  using List = std::shared_ptr<const std::vector<T>>;

  // Replaces the list under `key` when `items` is not empty; answers whether it did.
  template <class T>
  bool StoreList(const std::string& key, std::vector<T> items) {
    if (items.empty()) return false;
    auto p = std::make_shared<const std::vector<T>>(std::move(items));
    std::lock_guard lock(mu_);
    slots_[key] = Slot{std::type_index(typeid(T)), std::shared_ptr<const void>(p, p.get())};
    return true;
  }

  // The list under `key` (an empty list when none is stored).
  template <class T>
  List<T> GetList(const std::string& key) const {
    static const NoDestroy<List<T>> kEmpty(std::make_shared<const std::vector<T>>());
    std::lock_guard lock(mu_);
    auto it = slots_.find(key);
    if (it == slots_.end() || it->second.type != std::type_index(typeid(T))) return *kEmpty;
    return std::static_pointer_cast<const std::vector<T>>(it->second.list);
  }

  void Clear() {
    std::lock_guard lock(mu_);
    slots_.clear();
  }

 private:
  struct Slot {
    std::type_index type = std::type_index(typeid(void));
    std::shared_ptr<const void> list;
  };
  mutable std::mutex mu_;
  std::map<std::string, Slot> slots_;
};
inline NoDestroy<ShareStore> ShareMapHolder;
inline ShareStore& ShareMap = *ShareMapHolder;
// The fixed keys.
inline constexpr const char* kShareRoom = "room";
inline constexpr const char* kShareSeat = "seat";
inline constexpr const char* kShareRoomFloor = "room-floor";
inline constexpr const char* kShareCall = "call";
inline constexpr const char* kShareWorker = "worker";
inline constexpr const char* kShareWorkerRoom = "worker-room";
inline constexpr const char* kShareMinisterHeadship = "minister-headship";
inline constexpr const char* kShareSoundSetUp = "sound_setup";
inline constexpr const char* kShareGoodsCategory = "goods_category";
inline constexpr const char* kShareGoodsDetail = "goods_detail";
inline constexpr const char* kShareGoodsPlus = "goods_plus";

// --- checksums -------------------------------------------------------------------------------
inline std::atomic<int64_t> TeaHashValue{0};
inline std::atomic<int64_t> GoodsHashValue{0};
inline std::atomic<int64_t> ServeHashValue{0};
inline std::atomic<int64_t> PriceTimeHashValue{0};
inline std::atomic<int64_t> RoomHashValue{0};
inline std::atomic<int64_t> CallHashValue{0};
inline std::atomic<int64_t> CardHashValue{0};

// "基础数据效验值【茶水：%d】【药水：%d】…【操作卡：%d】" with the seven checksums.
std::string ChecksumLine();

// --- loading ---------------------------------------------------------------------------------
// All base data in the fixed order (terminals and channels only at start-up), then the
// checksum line.
void InitBaseData(bool isFirst);

}  // namespace vdr::data
