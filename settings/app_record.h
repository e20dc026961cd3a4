// The [app] records of settings.toml and what the last Load found, shared by loading and
// saving. Guarded by the store mutex, except the rumble flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace settings {

struct AppRecord {
  std::filesystem::path file_path;  // what the last Load read
  std::string load_error;           // the notice for the player, or empty
  std::string last_version;
  std::vector<int32_t> refresh_notices;
  std::atomic<bool> rumble_note_closed{false};
  bool file_existed = false;
  bool file_loaded = false;
  // The file was refused at Load (too big or unreadable): the next save moves it aside first.
  bool keep_before_replacing = false;
  // The file didn't parse and couldn't be copied aside: it holds the player's only copy of
  // their edits, so nothing is saved over it for the rest of the run.
  bool never_save_over = false;
};

AppRecord& App();
void ResetAppRecordForTesting();

}  // namespace settings
