// Records and helpers of the console, dimming, room-lamp and switch-panel commands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vdr::send {

// One scene as sent to a console; every number goes out as its low byte. For the state
// command the four bit sets are a scene's switch states, for the enable command its
// switch enables.
struct CenterConsoleModelSet {
  uint8_t Index = 0;
  std::string Name;
  uint8_t OneByte = 0;
  uint8_t TwoByte = 0;
  uint8_t ThreeByte = 0;
  uint8_t FourByte = 0;
  uint8_t BRight = 0;  // dimming channels 1-4
  uint8_t BRightTwo = 0;
  uint8_t BRightThree = 0;
  uint8_t BRightFour = 0;
  uint8_t Degrees = 0;  // temperature
  uint8_t BrightTwoEnable = 0;
  uint8_t BrightThreeEnable = 0;
  uint8_t BrightFourEnable = 0;
  uint8_t GradientLight = 0;
  uint8_t GradientLightTwo = 0;
  uint8_t GradientLightThree = 0;
  uint8_t GradientLightFour = 0;
};

// One dimming order: `Type` non-zero sets the one channel `Way`; 0 sets all four with
// their gradient times.
struct BrightGradientSet {
  uint8_t Type = 0;
  uint8_t Way = 0;
  uint8_t BRight = 0;
  uint8_t BRightOne = 0;
  uint8_t BRightTwo = 0;
  uint8_t BRightThree = 0;
  uint8_t BRightFour = 0;
  uint8_t Time = 0;
  uint8_t TimeOne = 0;
  uint8_t TimeTwo = 0;
  uint8_t TimeThree = 0;
  uint8_t TimeFour = 0;
};

// "RRGGBB" → RGB565 ((r>>3)<<11 | (g>>2)<<5 | b>>3). An empty text is 0. A part that is
// missing or does not read as a hexadecimal byte counts as 0, so a malformed text gives a
// dark component rather than a wrong colour in another component.
uint16_t ColorToRGB565(std::string_view rrggbb);

}  // namespace vdr::send
