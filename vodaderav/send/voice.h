// Voice templates: which may sound (a site setting), and their rendering with the
// caller's parameters into the clip list a terminal plays.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vodaderav/send/voice_records.h"

namespace vdr::send {

inline constexpr int64_t kVoiceTemplateCount = 32;

// Parameter types of GetSound.
inline constexpr int64_t kVoiceParamNumber = 0;  // spoken as a number ("15" → 1, ten, 5)
inline constexpr int64_t kVoiceParamChars = 1;   // spoken character by character

// Enables templates from voice.available of "usbcan-config" (8 hexadecimal digits; bit i
// from the left enables template i, bit 4 also template 31) and, when isPlayArtificer is
// off, replaces clip 0x3B by 0x39 in every template it enables. Never disables.
void InitVoiceConfig();
// Test hook: every template disabled and as built in again, as before the first
// InitVoiceConfig.
void ResetVoiceTemplatesForTest();

// The template rendered with its parameters; an unknown id gives a voice that is not
// available.
Voice GetSound(int64_t template_id, const std::vector<int64_t>& types, const std::vector<std::string>& texts);

// Renders and sends one template to `address`.
void TransmitSound(uint8_t address, int64_t template_id, const std::vector<int64_t>& types,
                   const std::vector<std::string>& texts);

// Character rendering: 0-9 and A-Z (upper-cased) as their clip codes, others skipped.
std::vector<uint8_t> createStringVoice(std::string_view text);
// Number rendering of up to four characters, the Chinese way (tens, hundreds, thousands);
// longer texts are rendered character by character.
std::vector<uint8_t> createNumberVoice(std::string_view text);

// The clip list of a template as it stands now (tests, diagnostics).
std::vector<uint8_t> TemplateClips(int64_t template_id);
bool TemplateAvailable(int64_t template_id);

}  // namespace vdr::send
