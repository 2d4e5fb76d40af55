// Sounds and the sound set-ups of the spoken announcements.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qellib/common/concurrent/concurrent_map.h"
#include "vodaderav/service/sound.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::data {

// Sound AutoID → sound; never removed.
inline NoDestroy<concurrent::ConcurrentMap<std::string, service::Sound>> SoundMapHolder;
inline concurrent::ConcurrentMap<std::string, service::Sound>& SoundMap = *SoundMapHolder;
// Sounds and set-ups, one try each.
void InitSound();
// The set-up of an event (type "root-prefix" first, else the last "root", or the first
// "root" when there is no prefix) and its sounds in order.
std::pair<std::optional<service::SoundSetUp>, std::vector<service::Sound>> GetPlaySound(const std::string& prefixField,
                                                                                           const std::string& rootField);
std::optional<service::SoundSetUp> GetSoundSetUp(const std::string& type);

}  // namespace vdr::data
