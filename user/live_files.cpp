/*
 * Feeds scripted input from two files into the running game. Command lines become timed steps
 * merged into a pad's list, and the lines done are remembered by count, so that file is meant to
 * grow only at its end. The input file holds a present state instead: a changed file replaces the
 * stored values, which ApplyLiveInput lays over a pad state. The poll functions take their paths
 * from the switches once, at the first call.
 */
#include "user/live_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "user/button_names.h"
#include "user/input_switches.h"
#include "user/script_text.h"

namespace input {
namespace {

// Values above 1 as a float reads them count as full.
constexpr double kFullAbove = 1.0000000596046448;
constexpr std::size_t kLongestInputLine = 511;

bool ReadWhole(const std::string& path, std::string* text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text->clear();
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    // A signal can interrupt the read before data comes, so it is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text->append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return true;
}

void HandleCommandLine(std::string_view line, std::array<VirtualPad, kVirtualPadCount>& pads,
                       double now) {
  const std::size_t colon = line.find(':');
  long number = 0;
  if (colon != std::string_view::npos) {
    const std::string prefix(line.substr(0, colon));
    // strtol gives 0 for a prefix without a number, and a line without a colon leaves 0 too, so
    // both end in the range check below.
    number = std::strtol(prefix.c_str(), nullptr, 10);
  }
  if (number < 1 || number > kVirtualPadCount) {
    std::fprintf(stderr, "[input] DFMNW_VIRTUAL_PAD_LIVE: no pad in \"%.*s\"\n",
                 static_cast<int>(line.size()), line.data());
    return;
  }
  VirtualPad& pad = pads[number - 1];
  // Only the first colon ends the pad number; later ones belong to the items. At time 12.5 the
  // items "A" are parsed as "12.500:A".
  const std::string_view items = line.substr(colon + 1);
  // The first item takes the time now.
  std::vector<VirtualPadStep> steps =
      ParseVirtualPadSteps(fmt::format("{:.3f}:{}", now, items), pad.number);
  SortStepsByTime(steps.begin(), steps.end());
  pad.steps.insert(pad.steps.end(), std::make_move_iterator(steps.begin()),
                   std::make_move_iterator(steps.end()));
  // Steps before pad.next keep their places, so the index stays right after new steps are merged
  // in behind it.
  SortStepsByTime(pad.steps.begin() + static_cast<std::ptrdiff_t>(pad.next), pad.steps.end());
  std::fprintf(stderr, "[input] DFMNW_VIRTUAL_PAD_LIVE at %.1f s: pad %ld: %.*s\n", now, number,
               static_cast<int>(items.size()), items.data());
}

// atof reads "nan": such a value counts as 0, as unreadable numbers do.
int16_t StickValue(double value) {
  if (std::isnan(value)) value = 0;
  if (value > kFullAbove) return 32767;
  // The lower limit applies before scaling, so -1 and below give -32767. The cast drops the
  // fraction: 0.5 becomes 16383.
  return static_cast<int16_t>(std::clamp(std::max(value, -1.0) * 32767.0, -32768.0, 32767.0));
}

uint8_t TriggerValue(double value) {
  if (std::isnan(value)) value = 0;
  if (value > kFullAbove) return 255;
  // Adding 0.5 before the floor rounds to the nearest: 0.5 gives 127.5 + 0.5 = 128.
  return static_cast<uint8_t>(std::floor(std::max(value, 0.0) * 255.0 + 0.5));
}

}  // namespace

void ReadLiveCommands(LiveCommandFile& file, std::array<VirtualPad, kVirtualPadCount>& pads,
                      double now) {
  struct stat info;
  if (file.path.empty() || stat(file.path.c_str(), &info) != 0) return;
  if (info.st_size == file.seen_size) return;
  // If text is appended between stat and the read, the next pass sees another size, reads again
  // and skips the lines already handled.
  file.seen_size = info.st_size;
  std::string text;
  if (!ReadWhole(file.path, &text)) return;
  // Only complete lines count: a last line without its line feed waits for a later reading.
  const std::size_t last_feed = text.rfind('\n');
  if (last_feed == std::string::npos) return;
  std::string_view complete = std::string_view(text).substr(0, last_feed + 1);
  std::size_t line_number = 0;
  while (!complete.empty()) {
    const std::size_t feed = complete.find('\n');
    const std::string_view line = complete.substr(0, feed);
    // The text ends with a line feed, so the search above always finds one and feed + 1 stays in
    // range.
    complete.remove_prefix(feed + 1);
    // Empty lines and lines naming no pad count as well, because lines_handled is a position in
    // the file. With 2 handled and 3 present, only the third acts.
    if (line_number++ < file.lines_handled) continue;
    if (!line.empty()) HandleCommandLine(line, pads, now);
  }
  // The count never goes down: if 5 lines shrink to 2, it stays 5 and the next line to act is the
  // sixth.
  file.lines_handled = std::max(file.lines_handled, line_number);
}

LiveInputValues ParseLiveInputLine(std::string_view line) {
  LiveInputValues values;
  constexpr std::string_view kSeparators = " \t\r\n";
  while (!line.empty()) {
    const std::size_t begin = line.find_first_not_of(kSeparators);
    if (begin == std::string_view::npos) break;
    line.remove_prefix(begin);
    // The last token has no separator after it; min turns npos into the rest of the line.
    const std::size_t end = std::min(line.find_first_of(kSeparators), line.size());
    const std::string_view token = line.substr(0, end);
    line.remove_prefix(end);
    const std::size_t equals = token.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    const std::string_view key = token.substr(0, equals);
    const std::string_view value = token.substr(equals + 1);
    if (key == "LX") {
      values.lx = StickValue(ReadNumber(value));
      // The flag tells "LX=0", which centres the axis, from a line without LX, which leaves it
      // alone.
      values.lx_set = true;
    } else if (key == "LY") {
      values.ly = StickValue(ReadNumber(value));
      values.ly_set = true;
    } else if (key == "LT") {
      values.left_trigger = TriggerValue(ReadNumber(value));
    } else if (key == "RT") {
      values.right_trigger = TriggerValue(ReadNumber(value));
    } else if (key == "BTN") {
      for (std::string_view name : SplitItems(value)) values.buttons |= ButtonBitsByName(name);
    }
  }
  return values;
}

bool ReadLiveInputFile(LiveInputFile& file, LiveInputValues& stored) {
  struct stat info;
  if (file.path.empty() || stat(file.path.c_str(), &info) != 0) return false;
  const uint64_t written_ns = static_cast<uint64_t>(info.st_mtim.tv_sec) * 1'000'000'000u +
                              static_cast<uint64_t>(info.st_mtim.tv_nsec);
  const uint64_t stamp = static_cast<uint64_t>(info.st_size) ^ written_ns;
  // An empty optional equals no stamp, so the first look always goes on to read.
  if (file.seen_stamp == stamp) return false;
  file.seen_stamp = stamp;
  std::FILE* stream = std::fopen(file.path.c_str(), "re");
  if (stream == nullptr) return false;
  char line[kLongestInputLine + 1];
  const bool got = std::fgets(line, sizeof line, stream) != nullptr;
  std::fclose(stream);
  if (!got) return false;
  const LiveInputValues values = ParseLiveInputLine(line);
  // Locked only for the copy, so file access and parsing don't hold up other users of the mutex.
  std::lock_guard lock(StateMutex);
  stored = values;
  return true;
}

void ApplyLiveInput(const LiveInputValues& values, PadState& state) {
  state.buttons |= values.buttons;
  state.left_trigger = std::max(state.left_trigger, values.left_trigger);
  state.right_trigger = std::max(state.right_trigger, values.right_trigger);
  if (values.lx_set) state.lx = values.lx;
  if (values.ly_set) state.ly = values.ly;
}

void PollLiveCommands(double now) {
  static LiveCommandFile file = [] {
    LiveCommandFile made;
    made.path = CurrentSwitches().virtual_pad_live;
    return made;
  }();
  if (!file.path.empty()) ReadLiveCommands(file, VirtualPads(), now);
}

void PollLiveInput() {
  static LiveInputFile file = [] {
    LiveInputFile made;
    made.path = CurrentSwitches().input_file;
    return made;
  }();
  // Call this without StateMutex held: ReadLiveInputFile locks it, and a std::mutex can't be
  // locked twice by one thread.
  if (!file.path.empty()) ReadLiveInputFile(file, LiveInput());
}

LiveInputValues& LiveInput() {
  static LiveInputValues values;
  return values;
}

}  // namespace input
