/*
 * Reads the sound files and the sound set-ups of a shop through two independent requests, keeping
 * no state between them.
 */
#include "vodaderav/service/sound.h"

#include "qellib/common/jsonx/jsonx.h"
#include "vodaderav/service/endpoints.h"

namespace vdr::service {

Result<std::vector<Sound>> SoundService::GetAllSoundByShop(const std::string& shopID) const {
  return GetData<std::vector<Sound>>(GetEndpoints().Server + "/api/k7/sound/get?shopid=" + http::Escape(shopID));
}

// The query key is spelled shopID here but shopid in the request above.
Result<std::vector<SoundSetUp>> SoundService::GetAllSoundSetUpByShop(const std::string& shopID) const {
  return GetData<std::vector<SoundSetUp>>(GetEndpoints().Server + "/api/k7/sound/setup/get?shopID=" +
                                          http::Escape(shopID));
}

}  // namespace vdr::service
