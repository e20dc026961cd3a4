// What start-up hands on to the rest of main: the command line, the folders and the
// results of the first steps. main fills it in order; everything here is settled by the
// time the game files are chosen.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/paths.h"

namespace runtime {

// The program's name in SDL's metadata, message-box titles and notices.
inline constexpr const char* kDisplayName = "Vantrel: Kelvane";

struct StartupState {
  // The command line as main received it (argc may be 0, argv[0] may lack a folder).
  int argc = 0;
  char** argv = nullptr;

  // DFMNW_HEADLESS begins with "1": no window, no message boxes, the headless loop.
  bool headless = false;

  // Portable mode: empty paths when it is off. write_error is the errno value of the
  // portable data folder's write test (0 when it can be written or portable mode is off).
  paths::PortablePaths portable;
  int write_error = 0;

  // Whether this process holds the data folder's lock (false: the run goes on unlocked).
  bool data_folder_locked = false;

  // settings::Load's result.
  bool settings_loaded = false;
  // 0 first run, 1 updated from a build before versions were recorded, 2 same version
  // (also when the settings didn't load), 3 updated, 4 went back.
  uint8_t version_state = 2;
  // The version recorded by the last run, empty when none (or when the settings didn't load).
  std::string last_version;

  // Whether video output opened its window.
  bool window = false;
};

}  // namespace runtime
