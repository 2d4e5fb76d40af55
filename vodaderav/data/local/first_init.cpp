/*
 * Prepares the local records at start-up, one after another. For each synced record it first
 * creates a missing row, then loads it with the caller's sync flag and publishes the result. A
 * failed step is logged and the next one still runs, so one bad record does not hold back the
 * others.
 */
#include "vodaderav/data/local/first_init.h"

#include "qellib/common/jsonx/jsonx.h"
#include "vodaderav/data/local/config.h"
#include "vodaderav/data/local/module_online.h"
#include "vodaderav/data/local/qel_service.h"
#include "vodaderav/data/local/room_state_work.h"
#include "vodaderav/data/local/switch_template.h"
#include "vodaderav/data/local/tea_appraise.h"
#include "vodaderav/data/local/touch_smart.h"

namespace vdr::local {

void FirstInitData(bool isSyncServer) {
  {
    ConfigService s;
    // Must come before the load, so that a first start has a row to read.
    s.InitData(CreateConfig());
    auto loaded = s.GetConfig(isSyncServer);
    if (!loaded.status.ok()) qellog::Errorf("读取 Config 配置发生错误：%s", loaded.status.ErrorText());
    // Published even after an error, because Loaded carries a usable record beside its status.
    PublishConfig(std::move(loaded.record));
  }
  {
    TouchSmartConfigService s;
    s.InitData(CreateTouchSmartConfig());
    auto loaded = s.Get(isSyncServer);
    if (!loaded.status.ok())
      qellog::Errorf("读取 TouchSmartConfig 配置发生错误：%s", loaded.status.ErrorText());
    PublishSmartConfig(std::move(loaded.record));
  }
  {
    RoomStateWorkConfigService s;
    s.InitData(CreateRoomStateWorkConfig());
    auto loaded = s.Get(isSyncServer);
    if (!loaded.status.ok())
      qellog::Errorf("读取 RoomStateWorkConfig 配置发生错误：%s", loaded.status.ErrorText());
    PublishRoomStateWork(std::move(loaded.record));
  }
  {
    SwitchTemplateService s;
    s.InitData(createSwitchTemplate());
    auto loaded = s.GetTemplate(isSyncServer);
    if (loaded.ok()) {
      PublishSwitchTemplate(std::move(loaded.value()));
    } else {
      qellog::Errorf("读取 SwitchTemplate 配置发生错误：%s", loaded.ErrorText());
      // This load answers either a template or an error, with no record beside the error, so the
      // defaults are published instead.
      PublishSwitchTemplate(createSwitchTemplate());
    }
  }
  if (auto st = QelService().DeleteByDay(3); !st.ok())
    qellog::Errorf("检测删除小岚辅助超过%d天的数据发生错误：%s", 3, st.ErrorText());
  TeaAppraiseService().InitData(TeaAppraiseList{{}, Instant::Now()});
  SmartModuleOnlineService().InitModuleOnline();
}

}  // namespace vdr::local
