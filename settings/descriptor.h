// The descriptors of the 126 settings: kinds, pages, choices and the fixed catalogue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace settings {

using Id = uint8_t;
inline constexpr std::size_t kSettingCount = 126;

enum class Kind : uint8_t { Bool = 0, Int = 1, Float = 2, Choice = 3, Key = 4 };

enum class Page : uint8_t {
  Display = 0,
  Graphics = 1,
  Audio = 2,
  Input = 3,
  Wheel = 4,
  Controls = 5,
  Game = 6,
  Advanced = 7,
};

// One offered value of a choice setting.
struct Choice {
  int32_t value;      // the number held for the setting
  const char* key;    // the word in settings.toml and the environment
  const char* label;  // what the settings menu shows
};

struct Descriptor {
  uint8_t id;
  Page page;
  Kind kind;
  uint8_t restart;      // after Load, the value in force stays for the run
  uint8_t hidden;       // not a row of the settings menu
  uint8_t not_offered;  // the value in force is always the effective default
  const char* section;
  const char* key;
  const char* label;
  const char* help;
  const char* env_var;  // nullptr: no environment override
  int32_t env_part;     // 0 whole value; 1 or 2: the first or second of "WxH"
  double default_value;
  double min;
  double max;
  double step;
  const char* unit;  // nullptr or "%" / "px"
  const Choice* choices;
  uint64_t choice_count;
};

// The catalogue, in id order (catalogue.cpp).
extern const Descriptor kDescriptors[kSettingCount];

struct TableView {
  const Descriptor* first;
  std::size_t count;
};

inline TableView Table() { return {kDescriptors, kSettingCount}; }
inline const Descriptor& Get(Id id) { return kDescriptors[id]; }

// "Display" ... "Advanced"; the empty text above 7.
std::string_view PageName(Page page);

// Ids of the settings that other code names directly.
namespace ids {
inline constexpr Id kFullscreen = 0;
inline constexpr Id kVsync = 1;
inline constexpr Id kFrameRate = 2;
inline constexpr Id kAntiAliasing = 5;
inline constexpr Id kUpscaling = 6;
inline constexpr Id kAspectRatio = 7;
inline constexpr Id kBrightness = 8;
inline constexpr Id kDisplayGamma = 9;
inline constexpr Id kCoolerColors = 10;
inline constexpr Id kHdr = 11;
inline constexpr Id kHdrFormat = 12;
inline constexpr Id kHdrStrength = 13;
inline constexpr Id kHdrPaperWhite = 14;
inline constexpr Id kSharpening = 15;
inline constexpr Id kAnisotropicFiltering = 16;
inline constexpr Id kShadowResolution = 19;
inline constexpr Id kWindowWidth = 20;
inline constexpr Id kWindowHeight = 21;
inline constexpr Id kStickDeadzone = 25;
inline constexpr Id kTriggerDeadzone = 26;
inline constexpr Id kVibration = 27;
inline constexpr Id kWheelEnabled = 28;
inline constexpr Id kSteeringRange = 29;
inline constexpr Id kInvertSteering = 30;
inline constexpr Id kSteeringDeadzone = 31;
inline constexpr Id kSteeringResponse = 32;
inline constexpr Id kForceFeedback = 33;
inline constexpr Id kCenteringForce = 34;
inline constexpr Id kSteerAxis = 35;  // then throttle, brake and clutch axes: 36-38
inline constexpr Id kThrottleRest = 39;  // then full; brake and clutch rest and full: 41-44
inline constexpr Id kSteerLeft = 45;
inline constexpr Id kSteerRight = 46;
inline constexpr Id kWheelButtonA = 47;  // the twelve wheel buttons: 47-58
inline constexpr Id kWheelSettingsVersion = 59;
inline constexpr Id kFirstKey = 60;
inline constexpr Id kLastKey = 107;
inline constexpr Id kLanguage = 125;
}  // namespace ids

}  // namespace settings
