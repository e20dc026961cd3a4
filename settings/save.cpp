/*
 * Turns the stored values and the [app] records into the text of settings.toml and puts it on disk
 * through WriteAtomically. Save and WriteFile build the whole text anew from the descriptors,
 * while RecordVersion and RecordRefreshNotice go through RewriteAppTable, which keeps the rest of
 * the file and replaces its [app] table. Each of these writes holds g_file_mutex from start to end
 * and takes the store mutex in short blocks to copy data in or out, so the store isn't locked
 * during disk work. The order is file mutex first, store mutex second; the reverse could deadlock.
 */
#include "settings/save.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "settings/app_record.h"
#include "settings/environment.h"
#include "settings/load.h"
#include "settings/store_internal.h"
#include "settings/value_text.h"
#include "settings/write_target.h"

namespace settings {
namespace fs = std::filesystem;
namespace {

// Held for the whole of every file write, before the store mutex.
std::mutex g_file_mutex;

// The line about unknown keys holds because SettingsText writes nothing but the entries of
// kDescriptors.
constexpr const char* kHeader =
    "# Vantrel settings, written by the game's settings menu. Hand edits\n"
    "# are fine while the game is closed; unknown keys are dropped on the next\n"
    "# save. The environment variable after an option overrides it for one run\n"
    "# without changing this file.\n";

// Stands in for the file's content when a record has to be written and no file exists yet. It is
// comments alone, so the new file sets no option.
constexpr const char* kShortHeader =
    "# Vantrel settings. The settings menu writes every option here when one\n"
    "# changes; until then each one keeps its default.\n";

// None of these characters needs escaping in a TOML string, so AppBlockText can put an accepted
// version between quotes unchanged.
bool IsVersionCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '+' || c == '-' || c == '.';
}

// Writes a table header only when the section changes from one descriptor to the next, so a
// section's descriptors must be neighbours in kDescriptors. The order A, B, A would give two [A]
// headers, which TOML forbids.
std::string SettingsText(const double (&values)[kSettingCount]) {
  std::string text = kHeader;
  std::string_view previous_section;
  for (const Descriptor& d : kDescriptors) {
    if (previous_section != d.section) {
      text += fmt::format("\n[{}]\n", d.section);
      previous_section = d.section;
    } else {
      text += "\n";
    }
    std::string range = RangeText(d);
    if (!range.empty() && range[0] >= 'a' && range[0] <= 'z') range[0] -= 'a' - 'A';
    std::string note;
    // Descriptors in the kFirstKey to kLastKey range get no note about a variable or a restart.
    if (!(d.id >= ids::kFirstKey && d.id <= ids::kLastKey)) {
      note = fmt::format(" ({}{})", d.env_var != nullptr ? d.env_var : "",
                         d.restart ? "; applies at the next launch" : "");
    }
    text += fmt::format("# {}: {}\n# {}.{}\n", d.label, d.help, range, note);
    // Values are looked up by id, not by position in kDescriptors, so the table's order shapes
    // only the file.
    text += fmt::format("{} = {}\n", d.key, ValueToml(d, values[d.id]));
  }
  return text;
}

// The file a Load refused is the player's: move it aside before the first save replaces it.
std::string KeepRefusedFile(const fs::path& path) {
  bool keep = false;
  {
    std::lock_guard lock(StoreMutex());
    // Both parts matter: a write to some other path must not move the refused file aside.
    keep = App().keep_before_replacing && App().file_path == path;
  }
  if (!keep) return {};
  const fs::path target = WriteTarget(path);
  fs::path bad = target;
  bad += ".bad";
  // Only a regular file is the player's to keep: never a folder or a device that a link in
  // the file's place names.
  struct stat info {};
  // lstat looks at the name itself, so a symbolic link counts as not regular here.
  const bool regular = ::lstat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  // ENOENT also stands for "nothing here to keep", which lets the save go on and clears the flag
  // below.
  const int error = !regular ? ENOENT : std::rename(target.c_str(), bad.c_str()) == 0 ? 0 : errno;
  // With a reason returned, WriteFile skips its write, so the player's text isn't replaced before
  // a copy of it exists.
  if (error != 0 && error != ENOENT) {
    return fmt::format("can't keep {} as {}: {}", target.string(), bad.string(),
                       std::strerror(error));
  }
  if (error == 0) {
    fmt::print(stderr, "[settings] kept {} as {}: it couldn't be read, and saving replaces it\n",
               target.string(), bad.string());
  }
  std::lock_guard lock(StoreMutex());
  // Cleared so that the next save doesn't rename the file just written over the ".bad" copy.
  App().keep_before_replacing = false;
  return {};
}

// The common part of the two records: the file as it is without its [app] table, then the
// new [app] table. `what` starts the log lines ("the version isn't recorded").
bool RewriteAppTable(std::string_view what, std::string_view version,
                     const std::vector<int32_t>& rates) {
  // Both callers already hold g_file_mutex, so no other write from here can slip in between
  // reading the file and replacing it. They must not hold the store mutex, which is locked again
  // below.
  fs::path path;
  {
    std::lock_guard lock(StoreMutex());
    path = App().file_path.empty() ? FilePath() : App().file_path;
  }
  std::string content;
  std::string reason;
  const FileCheck check = CheckSettingsFile(path, &content, &reason);
  if (check == FileCheck::Missing) {
    content = kShortHeader;
  } else if (check == FileCheck::Refused) {
    fmt::print(stderr, "[settings] {}: can't read {}: {}\n", what, path.string(), reason);
    return false;
  }
  // The old table goes before the new one is appended, so the file ends up with a single [app].
  const std::string text = StripAppTable(content) + AppBlockText(version, rates);
  reason = WriteAtomically(path, text);
  if (!reason.empty()) {
    fmt::print(stderr, "[settings] {}: {}\n", what, reason);
    return false;
  }
  std::lock_guard lock(StoreMutex());
  // The file on disk now exists and was readable, so later records pass the check for a file that
  // existed but didn't load.
  App().file_existed = true;
  App().file_loaded = true;
  if (App().file_path.empty()) App().file_path = path;
  return true;
}

}  // namespace

// Builds each part on its own and leaves out those with nothing to say; with all three empty there
// is no header either. The text starts with a newline, which sets it off from whatever it is
// appended to.
std::string AppBlockText(std::string_view version, const std::vector<int32_t>& rates) {
  std::string version_part;
  // A version that is empty, longer than 64 characters or has another character is left out
  // instead of escaped: "1.4.0-b2" is written, "1.4 b2" isn't because of its space.
  if (!version.empty() && version.size() <= 64 &&
      std::all_of(version.begin(), version.end(), IsVersionCharacter)) {
    version_part = fmt::format(
        "# The Vantrel version that ran last (the game keeps this up to date).\n{} = \"{}\"\n",
        "last_version", version);
  }
  // The rates become one comma-separated string: 60 and 144 give refresh_notices = "60,144".
  std::string joined;
  for (std::size_t i = 0; i < rates.size(); ++i) {
    if (i > 0) joined += ",";
    joined += fmt::format("{}", rates[i]);
  }
  std::string rates_part;
  if (!joined.empty()) {
    rates_part = fmt::format(
        "# Screen refresh rates (Hz) the refresh-rate notice was closed for: it isn't shown for "
        "them again.\n{} = \"{}\"\n",
        "refresh_notices", joined);
  }
  std::string rumble_part;
  // An atomic flag, so it can be read without the store mutex, which neither caller holds at this
  // point.
  if (App().rumble_note_closed.load(std::memory_order_relaxed)) {
    rumble_part = fmt::format(
        "# The \"no rumble over USB\" note for an Xbox controller on a Mac was closed: it isn't "
        "shown again.\n{} = true\n",
        "xbox_usb_rumble_note");
  }
  if (version_part.empty() && rates_part.empty() && rumble_part.empty()) return {};
  return fmt::format("\n[{}]\n{}{}{}", "app", version_part, rates_part, rumble_part);
}

// Works line by line without parsing TOML: it drops the [app] header and what follows until
// another line opens with a bracket. "[a]\nx = 1\n\n[app]\ny = 2\n" becomes "[a]\nx = 1\n".
// Trailing blank lines go too, since AppBlockText brings its own; otherwise each record would add
// one more.
std::string StripAppTable(std::string_view text) {
  std::string result;
  bool cutting = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The newline stays part of the line, so kept lines are copied unchanged; a last line without
    // one ends at the end of the text.
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(start, end - start);
    start = end;
    std::size_t first = 0;
    while (first < line.size() && (line[first] == ' ' || line[first] == '\t')) ++first;
    const bool opens = first < line.size() && line[first] == '[';
    bool is_app_header = false;
    if (opens) {
      const std::size_t close = line.find(']', first + 1);
      if (close != std::string_view::npos) {
        std::string_view name = line.substr(first + 1, close - first - 1);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        // The name must match whole, so [ app ] is cut but [app.x] is kept, and as a header it
        // also ends the cutting.
        is_app_header = name == "app";
      }
    }
    if (is_app_header) {
      cutting = true;
      continue;
    }
    if (opens) cutting = false;
    if (!cutting) result += line;
  }
  while (result.size() >= 2 && result.ends_with("\n\n")) result.pop_back();
  return result;
}

bool WriteFile(const fs::path& path) {
  std::lock_guard file_lock(g_file_mutex);
  bool keep_as_it_is = false;
  {
    std::lock_guard lock(StoreMutex());
    keep_as_it_is = App().never_save_over && App().file_path == path;
  }
  if (keep_as_it_is) {
    // The changes stay in force for the run; the load notice already says they aren't saved.
    fmt::print(stderr,
               "[settings] not saved: {} didn't parse and couldn't be copied aside, so it stays "
               "as it is\n",
               path.string());
    return false;
  }
  double values[kSettingCount];
  {
    std::lock_guard lock(StoreMutex());
    InitBeforeLoad("settings were saved");
    // One snapshot serves both the text and, after the write, the saved values.
    std::copy(std::begin(Locked().stored), std::end(Locked().stored), values);
  }
  std::string text = SettingsText(values);
  {
    std::string version;
    std::vector<int32_t> rates;
    {
      std::lock_guard lock(StoreMutex());
      version = App().last_version;
      rates = App().refresh_notices;
    }
    text += AppBlockText(version, rates);
  }
  // Must come before the write: afterwards the name would hold the new text, and that would be
  // moved aside.
  std::string reason = KeepRefusedFile(path);
  if (reason.empty()) reason = WriteAtomically(path, text);
  {
    std::lock_guard lock(StoreMutex());
    if (!reason.empty()) {
      App().load_error = fmt::format("Couldn't save the settings: {}.", reason);
    } else {
      App().load_error.clear();
      // Takes the snapshot, not the current stored values. An option set while the file was being
      // written still differs from its saved value, so HasUnsavedChanges keeps reporting it.
      std::copy(std::begin(values), std::end(values), Locked().saved);
      if (App().file_path.empty()) App().file_path = path;
      if (App().file_path == path) {
        // The text names every option, so from now on SetDeviceDefault treats each as the file's
        // and leaves its stored value alone.
        std::fill(std::begin(Locked().in_file), std::end(Locked().in_file), true);
      }
    }
  }
  if (!reason.empty()) {
    fmt::print(stderr, "[settings] {}\n", reason);
  } else {
    fmt::print(stderr, "[settings] saved {}\n", path.string());
  }
  return reason.empty();
}

bool Save() {
  fs::path path;
  {
    std::lock_guard lock(StoreMutex());
    path = App().file_path;
  }
  // The store mutex is released by now, as it must be: WriteFile locks it again and it isn't
  // recursive.
  if (path.empty()) path = FilePath();
  return WriteFile(path);
}

bool RecordVersion(std::string_view version) {
  std::lock_guard file_lock(g_file_mutex);
  std::vector<int32_t> rates;
  {
    std::lock_guard lock(StoreMutex());
    // The usual case of an unchanged version costs no disk access.
    if (App().last_version == version) return true;
    // A file that was there but couldn't be loaded is left untouched, since its content isn't
    // known to be usable.
    if (App().file_existed && !App().file_loaded) {
      fmt::print(stderr, "[settings] the version isn't recorded: settings.toml didn't load\n");
      return false;
    }
    rates = App().refresh_notices;
  }
  if (!RewriteAppTable("the version isn't recorded", version, rates)) return false;
  std::lock_guard lock(StoreMutex());
  // Set only after the write succeeded, so a failed record is tried again on the next call.
  App().last_version = std::string(version);
  return true;
}

bool RecordRefreshNotice(int32_t rate) {
  std::lock_guard file_lock(g_file_mutex);
  std::string version;
  std::vector<int32_t> rates;
  {
    std::lock_guard lock(StoreMutex());
    auto& notices = App().refresh_notices;
    if (std::find(notices.begin(), notices.end(), rate) != notices.end()) return true;
    // Added before the write, so RefreshNoticeRecorded answers true for this rate even when the
    // file can't be written.
    notices.push_back(rate);
    if (App().file_existed && !App().file_loaded) {
      fmt::print(stderr,
                 "[settings] the refresh notice's {} Hz isn't recorded: settings.toml didn't "
                 "load\n",
                 rate);
      return false;
    }
    version = App().last_version;
    rates = notices;
  }
  return RewriteAppTable(fmt::format("the refresh notice's {} Hz isn't recorded", rate), version,
                         rates);
}

bool RefreshNoticeRecorded(int32_t rate) {
  std::lock_guard lock(StoreMutex());
  const auto& notices = App().refresh_notices;
  return std::find(notices.begin(), notices.end(), rate) != notices.end();
}

bool RumbleNoteClosed() { return App().rumble_note_closed.load(std::memory_order_relaxed); }

std::string LastVersion() {
  std::lock_guard lock(StoreMutex());
  return App().last_version;
}

// Also becomes 1 once RewriteAppTable has written the file.
uint8_t VersionState() {
  std::lock_guard lock(StoreMutex());
  return App().file_existed ? 1 : 0;
}

// Holds a failed save's message as well; the next successful WriteFile clears it.
std::string LoadErrorText() {
  std::lock_guard lock(StoreMutex());
  return App().load_error;
}

}  // namespace settings
