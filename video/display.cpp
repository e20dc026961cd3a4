/*
 * Keeps the record of the display's refresh rate and derives from it the vblank multiple, the log
 * lines and the notice. RefreshFitText reads the window's mode and hands it to NoteDisplay, which
 * updates g_refresh under g_display_mutex; readers take a copy through CurrentDisplayRefresh.
 * MaybeRefreshNotice works by polling: it gathers facts from that copy, the presenter, the input
 * and the UI, and DecideRefreshNotice then refuses, waits or shows. g_lines and g_notice have no
 * lock and must stay on the main thread. ParseWindowAtText stands apart and turns a text into
 * timed window steps.
 */
#include "video/display.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "patches/patches.h"
#include "platform/clock.h"
#include "runtime/cpu/guest_clock.h"
#include "settings/save.h"
#include "settings/store.h"
#include "ui/startup_screens.h"
#include "user/input.h"
#include "video/present_thread.h"
#include "video/presenter.h"
#include "video/video_output.h"
#include "video/video_state.h"

namespace video {
namespace {

constexpr double kNsPerSecond = 1e9;

// The display record: the present thread reads it, so it has its own mutex.
std::mutex g_display_mutex;
DisplayRefresh g_refresh;

// Main thread only.
struct DisplayLines {
  bool option_parsed = false;
  RefreshMultipleOption option;
  double vblank_line_rate = 0;  // the rate last written to the vblank line
  bool seen = false;            // the display line was written at least once
  int display = 0;
  int width = 0;
  int height = 0;
  double rate = 0;
};
DisplayLines g_lines;

RefreshNoticeState g_notice;

// Whatever isn't 2 or 3 reads as "4th", so call it for multiples 2 to 4 only.
const char* Ordinal(int multiple) {
  return multiple == 2 ? "2nd" : multiple == 3 ? "3rd" : "4th";
}

// The rate a test pretends, else the mode's, else 0.
double RateOf(const sdl::DisplayMode* mode) {
  // The pretended rate wins even when there is no mode, so a test doesn't depend on what the real
  // display reports.
  const float pretended = TestDisplayHz();
  if (pretended > 0) return pretended;
  return mode != nullptr ? mode->refresh_rate : 0.0;
}

// The whole number is the key a notice is handled and recorded under: 74.97 and 75.03 Hz both
// become 75, so a small wobble in the reported rate doesn't bring the notice back.
int32_t RoundRate(double rate) { return static_cast<int32_t>(std::lround(rate)); }

std::string PlaceText(const RefreshNoticeFacts& facts) {
  if (facts.place == RefreshNoticeFacts::kDesktop) return "a desktop";
  return facts.externalScreen ? "Game Mode, a monitor or TV" : "Game Mode, the built-in screen";
}

// Read once, and by its first character. '1' overrides an earlier dismissal, but the waits in
// NotYetReason still apply.
int32_t NoticeMode() {
  static const int32_t mode = [] {
    const char* value = std::getenv("DFMNW_REFRESH_NOTICE");
    if (value != nullptr && value[0] == '0') return static_cast<int32_t>(RefreshNoticeFacts::kNever);
    if (value != nullptr && value[0] == '1') return static_cast<int32_t>(RefreshNoticeFacts::kAlways);
    return static_cast<int32_t>(RefreshNoticeFacts::kDefault);
  }();
  return mode;
}

bool ExternalScreen() {
  static const bool external = [] {
    const char* value = std::getenv("DFMNW_REFRESH_NOTICE_SCREEN");
    return value != nullptr && std::strcmp(value, "external") == 0;
  }();
  return external;
}

// The first reason the notice has to wait, or null when it may be shown.
const char* NotYetReason(const RefreshNoticeFacts& facts) {
  // The order of these checks decides which reason gets logged when several hold.
  if (!facts.fixedGridMeasured) return "no fixed refresh grid measured yet (variable refresh shows none)";
  if (facts.secondsSinceRateChange < 5 || facts.secondsOnGrid < 5) return "the rate isn't settled yet";
  // Before the first picture this fact is still 0, so it waits here too.
  if (facts.secondsSinceFirstPicture < 30) return "starting up";
  // The run length is 0 while pictures have stopped coming, which reads as loading.
  if (facts.secondsOfPictureRun < 5) return "loading";
  if (facts.secondsSinceMovieFrame < 2) return "a movie is playing";
  if (facts.anotherPanelOpen) return "another panel is open";
  if (facts.controlsIdleSeconds < 3) return "the controls are in use (playing)";
  return nullptr;
}

// Limits the log: at most four lines for a rate, and none when the reason equals the last one
// logged. The reasons A, A, B, A give three lines.
void NoteNotYet(RefreshNoticeState& state, int32_t rate, const RefreshNoticeFacts& facts,
                const char* reason) {
  // A new rate starts its count afresh, and clearing the last reason lets the same reason be
  // logged again for it.
  if (state.notYetRate != rate) {
    state.notYetRate = rate;
    state.notYetLogged = 0;
    state.lastNotYetReason.clear();
  }
  if (state.notYetLogged >= 4 || state.lastNotYetReason == reason) return;
  ++state.notYetLogged;
  state.lastNotYetReason = reason;
  std::fprintf(stderr, "[video] refresh notice for %d Hz (%s): not yet: %s (%.0f s in)\n", rate,
               PlaceText(facts).c_str(), reason, facts.secondsSinceFirstPicture);
}

}  // namespace

// Null and unknown texts such as "5" or "2x" stay automatic. NoteDisplay treats kOn just like
// kAutomatic; kOff and kForced are the modes that change the multiple.
RefreshMultipleOption ParseRefreshMultiple(const char* text) {
  RefreshMultipleOption option;
  if (text == nullptr) return option;
  if (std::strcmp(text, "0") == 0) option.mode = RefreshMultipleOption::kOff;
  if (std::strcmp(text, "1") == 0) option.mode = RefreshMultipleOption::kOn;
  if (std::strcmp(text, "2") == 0 || std::strcmp(text, "3") == 0 || std::strcmp(text, "4") == 0) {
    option.mode = RefreshMultipleOption::kForced;
    option.forced = text[0] - '0';
  }
  return option;
}

// Each band is 60 Hz times the multiple, give or take 2.5 percent: 119.88 Hz gives 2, while 75 and
// 144 Hz fall between bands and give 0.
int FindRefreshMultiple(double rate) {
  if (rate >= 58.5 && rate <= 61.5) return 1;
  if (rate >= 117 && rate <= 123) return 2;
  if (rate >= 175.5 && rate <= 184.5) return 3;
  if (rate >= 234 && rate <= 246) return 4;
  return 0;
}

std::string RefreshMultipleText(const RefreshMultipleOption& option, double rate, int multiple) {
  // Tested before the rate, so a forced multiple gets its line even when the rate is unknown or
  // fits no band.
  if (multiple >= 2) {
    return fmt::format(
        "a {:.2f} Hz display{}: the guest vblank locks to every {} refresh once presents measure "
        "it, and new frames are held for their refresh (DFMNW_REFRESH_MULTIPLE=0: as v0.1.6)",
        rate, option.mode == RefreshMultipleOption::kForced ? " (DFMNW_REFRESH_MULTIPLE)" : "",
        Ordinal(multiple));
  }
  if (option.mode == RefreshMultipleOption::kOff || rate <= 0 || FindRefreshMultiple(rate) > 0) {
    return {};
  }
  const double x = rate / 60;
  if (rate < 58.5) {
    return fmt::format(
        "a {:.2f} Hz display is slower than 60 Hz: the guest vblank free-runs at 60 Hz, and some "
        "frames are never shown ({:.2f} refreshes a frame)",
        rate, x);
  }
  if (rate > 246) {
    return fmt::format(
        "a {:.2f} Hz display is faster than the lock's 240 Hz: the guest vblank free-runs at 60 "
        "Hz, and frames stay on screen for about {:.2f} refreshes each",
        rate, x);
  }
  // A frame can only stay for whole refreshes, so the count switches between the two neighbours of
  // the average: 144 Hz gives 2.40, hence 2 or 3, and 75 Hz gives 1.25, hence 1 or 2.
  const int whole = static_cast<int>(std::floor(x));
  return fmt::format(
      "a {:.2f} Hz display is no whole multiple of 60 Hz: the guest vblank free-runs at 60 Hz, "
      "and each frame stays on screen for {} or {} refreshes ({:.2f} a frame); at 60 or 120 Hz, "
      "or with variable refresh, frames show evenly",
      rate, whole, whole + 1, x);
}

float TestDisplayHz() {
  static const float hz = [] {
    const char* value = std::getenv("DFMNW_TEST_DISPLAY_HZ");
    // Text that is no number parses as 0, the same as unset.
    return value != nullptr ? static_cast<float>(std::strtod(value, nullptr)) : 0.0f;
  }();
  return hz;
}

void NoteDisplay(const sdl::DisplayMode* mode) {
  // The switch is parsed on the first call and kept. RefreshFitText carries it over when it
  // rebuilds g_lines.
  if (!g_lines.option_parsed) {
    g_lines.option = ParseRefreshMultiple(std::getenv("DFMNW_REFRESH_MULTIPLE"));
    g_lines.option_parsed = true;
  }
  const double rate = RateOf(mode);
  int multiple;
  if (g_lines.option.mode == RefreshMultipleOption::kOff) {
    multiple = 1;
  } else if (g_lines.option.mode == RefreshMultipleOption::kForced) {
    // Taken as given, without looking at the rate: "2" on a 75 Hz display still puts 2 in force.
    multiple = g_lines.option.forced;
  } else {
    multiple = FindRefreshMultiple(rate);
    // A rate outside the bands comes back as 0; the record holds 1 instead, so its multiple stays
    // within 1 to 4.
    if (multiple < 2) multiple = 1;
  }
  {
    // The fields change under one lock, so a reader can't pair a new rate with an old multiple.
    // The log line below is written after the lock is released.
    std::lock_guard lock(g_display_mutex);
    g_refresh.multiple = multiple;
    // Stamped only on a real change, because the notice waits for the rate to settle; repeated
    // calls with the same rate don't restart that wait.
    if (rate != g_refresh.rate) {
      g_refresh.rate = rate;
      g_refresh.rateChangedNs = platform::MonotonicNs();
    }
    // 144 Hz is kept here as 144, while 120 Hz and 50 Hz both give 0. The multiple in force plays
    // no part, so a forced one doesn't hide an off-grid rate.
    g_refresh.offGridRate = rate >= 58.5 && FindRefreshMultiple(rate) == 0 ? rate : 0;
    g_refresh.periodNs = rate > 0 ? kNsPerSecond / rate : 0;
  }
  if (rate != g_lines.vblank_line_rate) {
    const std::string text = RefreshMultipleText(g_lines.option, rate, multiple);
    if (!text.empty()) std::fprintf(stderr, "[vblank] %s\n", text.c_str());
    // Updated even when there was nothing to say, so going from 75 to 60 and back to 75 Hz writes
    // the 75 Hz line again.
    g_lines.vblank_line_rate = rate;
  }
}

void RefreshFitText(const char* reason) {
  SDL_Window* window = detail::State().window;
  if (window == nullptr || !HasWindow()) return;
  const int display = sdl::DisplayForWindow(window);
  const std::optional<sdl::DisplayMode> mode = sdl::CurrentDisplayMode(display);
  NoteDisplay(mode ? &*mode : nullptr);
  const double rate = RateOf(mode ? &*mode : nullptr);
  {
    std::lock_guard lock(g_display_mutex);
    g_refresh.periodNs = rate > 0 ? kNsPerSecond / rate : 0;
  }
  const int width = mode ? mode->width : 0;
  const int height = mode ? mode->height : 0;
  // The first call gets through by `seen`, even if the display's values equal the zeros g_lines
  // starts with.
  if (g_lines.seen && display == g_lines.display && width == g_lines.width &&
      height == g_lines.height && rate == g_lines.rate) {
    return;
  }
  // Positional, so the order has to match the fields of DisplayLines. It carries over the parsed
  // option and the vblank line's rate, which NoteDisplay has just set; dropping them would parse
  // the switch and write that line again.
  g_lines = DisplayLines{g_lines.option_parsed, g_lines.option, g_lines.vblank_line_rate, true,
                         display, width, height, rate};
  std::string suffix;
  const int multiple = FindRefreshMultiple(rate);
  // Comes first because an unknown rate of 0 also gives multiple 0 and would be described as 0.00
  // refreshes a frame. A multiple of 1 matches no branch and adds no suffix.
  if (rate <= 0) {
    suffix = "; its refresh rate is unknown";
  } else if (multiple == 0) {
    suffix = fmt::format(
        "; the game runs at 60 fps, {:.2f} of these refreshes a frame: whole refreshes each, so "
        "they can come unevenly unless G-SYNC/FreeSync is on ([perf] \"repeated\" counts the "
        "long ones)",
        rate / 60);
  } else if (multiple >= 2) {
    suffix = fmt::format(
        "; the game runs at 60 fps, {} of these refreshes a frame: even once the guest vblank "
        "locks to them (the [vblank] lines; it needs present timing)",
        multiple);
  }
  const char* name = sdl::DisplayName(display);
  std::fprintf(stderr, "[video] display %s: %dx%d at %.2f Hz%s (%s)%s\n",
               name != nullptr ? name : "?", width, height, rate,
               TestDisplayHz() > 0 ? " (DFMNW_TEST_DISPLAY_HZ)" : "", reason, suffix.c_str());
}

DisplayRefresh CurrentDisplayRefresh() {
  std::lock_guard lock(g_display_mutex);
  return g_refresh;
}

std::string RefreshNoticeText(const RefreshNoticeFacts& facts) {
  std::string text = fmt::format(
      "This screen is running at {} Hz, which doesn't divide 60 fps evenly, so motion can "
      "stutter. ",
      RoundRate(facts.rate));
  if (facts.place == RefreshNoticeFacts::kDesktop) {
    text += "For smooth play, set it to 60 or 120 Hz in your display settings, or turn on "
            "variable refresh (FreeSync, G-SYNC, Adaptive-Sync) if the screen has it.";
  } else if (!facts.externalScreen) {
    text += "For smooth play, set Refresh Rate to 60 Hz in Quick Access > Performance. Turn on "
            "Use per-game profile there and Steam keeps it for this game.";
  } else {
    text += "For smooth play, set the screen to 60 or 120 Hz in Steam's display settings, or "
            "turn on variable refresh if it has it.";
  }
  return text;
}

// A refusal and a shown notice both set rateHandled, which ends the matter for this rate in
// MaybeRefreshNotice. A "not yet" leaves it unset, so the next pass tries again.
void DecideRefreshNotice(RefreshNoticeState& state, int32_t rate, const RefreshNoticeFacts& facts) {
  const char* refused = nullptr;
  if (facts.noticeMode == RefreshNoticeFacts::kNever) {
    refused = "DFMNW_REFRESH_NOTICE=0";
  } else if (facts.noticeMode != RefreshNoticeFacts::kAlways && facts.dismissedBefore) {
    refused = "dismissed before for this rate (settings.toml [app] refresh_notices)";
  }
  if (refused != nullptr) {
    state.rateHandled = rate;
    std::fprintf(stderr, "[video] refresh notice for %d Hz: not shown: %s\n", rate, refused);
    return;
  }
  if (const char* reason = NotYetReason(facts)) {
    NoteNotYet(state, rate, facts, reason);
    return;
  }
  // The callback captures the rate by value because it may run after this function has returned.
  // The rate goes into the settings there, so showing the notice doesn't by itself count as a
  // dismissal.
  const bool shown = ui::ShowNotice("Screen refresh rate", RefreshNoticeText(facts),
                                    [rate](const char*) {
                                      if (settings::RecordRefreshNotice(rate)) {
                                        std::fprintf(stderr,
                                                     "[video] refresh notice for %d Hz: recorded "
                                                     "in settings.toml (not shown again for it)\n",
                                                     rate);
                                      }
                                    });
  if (!shown) return;  // another screen came up: tried again later
  state.rateHandled = rate;
  const std::string grid = fmt::format("frames on a fixed {:.2f} Hz grid for {:.0f} s", facts.rate,
                                       facts.secondsOnGrid);
  std::fprintf(stderr, "[video] refresh notice for %d Hz: shown (%s; %.0f s in, the controls idle %.1f s, %s)\n",
               rate, PlaceText(facts).c_str(), facts.secondsSinceFirstPicture,
               facts.controlsIdleSeconds, grid.c_str());
}

void NoteFixedGrid(RefreshNoticeFacts& facts, int64_t gridValidSince, int64_t now) {
  facts.fixedGridMeasured = gridValidSince != 0;
  // The start and the current time are read separately, so a grid that became valid in between
  // could give a negative age; it is clamped to 0. A start at 5 s and now at 12.5 s give 7.5.
  facts.secondsOnGrid =
      gridValidSince != 0 ? static_cast<double>(std::max<int64_t>(now - gridValidSince, 0)) / kNsPerSecond : 0;
}

void MaybeRefreshNotice() {
  const int64_t now = platform::MonotonicNs();
  // At most one pass per half second. Without a window it returns before the time is stored, so no
  // interval is used up.
  if (now - g_notice.lastDecisionNs < 500'000'000 || !HasWindow()) return;
  g_notice.lastDecisionNs = now;
  const DisplayRefresh refresh = CurrentDisplayRefresh();
  const int32_t rate = RoundRate(refresh.rate);
  // One handled rate is remembered, not a list: after 75 Hz and then 144 Hz were handled, a return
  // to 75 Hz is decided anew, and a recorded dismissal is what stops it then.
  if (rate == g_notice.rateHandled) return;
  // Passes rates like 75 or 144 Hz. An unknown rate of 0, slower displays and those near a
  // multiple of 60 Hz leave here, unhandled and without a line.
  if (refresh.rate < 58.5 || FindRefreshMultiple(refresh.rate) != 0) return;

  RefreshNoticeFacts facts;
  facts.rate = refresh.rate;
  facts.secondsSinceRateChange = static_cast<double>(now - refresh.rateChangedNs) / kNsPerSecond;
  facts.place = IsGameMode() ? RefreshNoticeFacts::kGameMode : RefreshNoticeFacts::kDesktop;
  facts.externalScreen = IsGameMode() && ExternalScreen();
  NoteFixedGrid(facts, OtherRateGridValidSince(), cpu::HostMonotonicNs());
  // Without timing no grid can be measured, so waiting would never end; the rate is marked handled
  // at once, unless a test pretends one.
  if (!PresentTimingUsable()) {
    if (TestDisplayHz() <= 0) {
      g_notice.rateHandled = rate;
      std::fprintf(stderr,
                   "[video] refresh notice for %d Hz: not shown: no present timing on this device "
                   "(VK_KHR_present_wait), so a fixed refresh rate can't be told from variable "
                   "refresh\n",
                   rate);
      return;
    }
    // A pretended rate stands for a display whose grid holds since the rate came.
    facts.fixedGridMeasured = true;
    facts.secondsOnGrid = facts.secondsSinceRateChange;
  }
  facts.dismissedBefore = settings::RefreshNoticeRecorded(rate);
  facts.noticeMode = NoticeMode();
  const PictureTimes pictures = PresenterPictureTimes();
  // Left at 0 until a first picture exists, which NotYetReason reads as still starting up.
  if (pictures.first != 0) facts.secondsSinceFirstPicture = static_cast<double>(now - pictures.first) / kNsPerSecond;
  // A run counts only while its pictures still come.
  if (pictures.lastPicture != 0 && now - pictures.lastPicture <= 250'000'000)
    facts.secondsOfPictureRun = static_cast<double>(now - pictures.runStart) / kNsPerSecond;
  const int64_t movie = patches::LastMovieFrameTime();
  // With no movie frame so far the time has to be infinite: the default of 0 would look like a
  // movie playing and hold the notice back for good.
  facts.secondsSinceMovieFrame =
      movie != 0 ? static_cast<double>(now - movie) / kNsPerSecond : HUGE_VAL;
  facts.controlsIdleSeconds = input::IdleSeconds();
  facts.anotherPanelOpen = ui::HasScreen() || ui::IsSettingsOpen();
  DecideRefreshNotice(g_notice, rate, facts);
}

std::vector<WindowAtStep> ParseWindowAt() {
  return ParseWindowAtText(std::getenv("DFMNW_WINDOW_AT"));
}

// "5:1280x720,10:full" gives a 1280 by 720 step at 5 s and a kFullscreen step at 10 s. An entry
// that doesn't parse is skipped and the rest still count. Steps keep the text's order; they aren't
// sorted by time.
std::vector<WindowAtStep> ParseWindowAtText(const char* text) {
  std::vector<WindowAtStep> steps;
  if (text == nullptr) return steps;
  const std::string list(text);
  size_t start = 0;
  while (start < list.size()) {
    const size_t comma = list.find(',', start);
    const std::string entry =
        list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // An empty entry ends the list instead of being skipped: "5:full,,9:windowed" yields the first
    // step alone.
    if (entry.empty()) break;
    WindowAtStep step;
    // One more than the 15 letters the scan below may store, which leaves room for the terminator.
    char word[16] = {};
    if (std::sscanf(entry.c_str(), "%lf:%dx%d", &step.seconds, &step.width, &step.height) == 3 &&
        step.width > 0 && step.height > 0) {
      steps.push_back(step);
    } else if (std::sscanf(entry.c_str(), "%lf:%15[a-z]", &step.seconds, word) == 2 &&
               (std::strcmp(word, "full") == 0 || std::strcmp(word, "windowed") == 0)) {
      // The negative constants can't clash with a real size, as the branch above accepts only
      // widths and heights over 0.
      step.width = std::strcmp(word, "full") == 0 ? WindowAtStep::kFullscreen : WindowAtStep::kWindowed;
      step.height = 0;
      steps.push_back(step);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return steps;
}

}  // namespace video
