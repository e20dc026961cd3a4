/*
 * Reads the settings file into the store, and falls back to defaults with a notice for the player
 * when it can't. ReadFile checks and reads the bytes; ParseAndFinish then bounds the key depth,
 * parses the text and walks its tables into one slot per setting. Missing, refused, unparsable and
 * good files all end in Finish, which updates the store and g_app under the store mutex and tells
 * the listeners afterwards. The kind of failure also sets the flags that tell saving to move the
 * file aside first or to leave it alone.
 */
#include "settings/load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include <toml++/toml.h>

#include "platform/file.h"
#include "runtime/paths.h"
#include "settings/app_record.h"
#include "settings/environment.h"
#include "settings/key_depth.h"
#include "settings/store_internal.h"

namespace settings {
namespace fs = std::filesystem;
namespace {

// In bytes, and inclusive: both checks in CheckSettingsFile refuse only what is larger.
constexpr std::size_t kMaxFileSize = 1048576;

AppRecord g_app;

// What one Load found besides the setting values.
struct FileRecords {
  std::string last_version;
  std::vector<int32_t> refresh_notices;
  bool rumble_note_closed = false;
};

// The value as the log messages show it; strings keep their quotes, so "1" and 1 can be told
// apart.
std::string TomlNodeText(const toml::node& node) {
  if (const auto* b = node.as_boolean()) return b->get() ? "true" : "false";
  if (const auto* i = node.as_integer()) return fmt::format("{}", i->get());
  if (const auto* f = node.as_floating_point()) return fmt::format("{}", f->get());
  if (const auto* s = node.as_string()) return fmt::format("\"{}\"", s->get());
  if (node.is_table()) return "(a table)";
  if (node.is_array()) return "(an array)";
  return "(a date or time)";
}

// A base-10 whole number: leading white space skipped, trailing text ignored, one digit needed.
bool ReadRate(std::string_view piece, int32_t* rate) {
  std::size_t i = 0;
  while (i < piece.size() && (piece[i] == ' ' || (piece[i] >= '\t' && piece[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) negative = piece[i++] == '-';
  int64_t value = 0;
  bool digit = false;
  for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) {
    digit = true;
    // Further digits are passed over but no longer added, so a long run of them can't overflow:
    // 99999 may still grow to 999999, and there it stops. That is far above the 999 that
    // ReadRefreshNotices accepts, so the cut never turns a bad rate into a good one.
    if (value < 100000) value = value * 10 + (piece[i] - '0');
  }
  if (!digit) return false;
  *rate = static_cast<int32_t>(negative ? -value : value);
  return true;
}

// Pieces that aren't a rate are dropped in silence and the first of equal rates keeps its place:
// "60,144,x,60,1000" gives 60 and 144.
std::vector<int32_t> ReadRefreshNotices(std::string_view text) {
  std::vector<int32_t> rates;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    int32_t rate = 0;
    if (ReadRate(text.substr(start, end - start), &rate) && rate >= 1 && rate <= 999 &&
        std::find(rates.begin(), rates.end(), rate) == rates.end()) {
      rates.push_back(rate);
    }
    // When no comma is left, end is the text's size, so start passes it and the loop ends.
    start = end + 1;
  }
  return rates;
}

// A TOML value as a number for the setting, or not parsed.
Normalized ConvertValue(const Descriptor& d, const toml::node& node) {
  if (const auto* s = node.as_string()) {
    // Quoted values follow the same rules as environment variables, so "on" suits a Bool setting
    // and "2" in quotes still counts as a number.
    const std::string& text = s->get();
    return ParseText(d, text.data(), text.size());
  }
  if (const auto* b = node.as_boolean()) {
    if (d.kind == Kind::Bool) return {b->get() ? 1.0 : 0.0, true};
    // A boolean isn't read as 0 or 1 for the other kinds: true for an Int setting is refused.
    return {0, false};
  }
  double number = 0;
  if (const auto* i = node.as_integer()) {
    number = static_cast<double>(i->get());
  } else if (const auto* f = node.as_floating_point()) {
    number = f->get();
    // TOML has inf and nan as float values, and neither can be clamped or rounded to a meaningful
    // setting.
    if (!std::isfinite(number)) return {0, false};
  } else {
    return {0, false};
  }
  switch (d.kind) {
    case Kind::Bool:
      return {number != 0 ? 1.0 : 0.0, true};
    case Kind::Int:
    case Kind::Float:
      return {number, true};
    case Kind::Choice: {
      if (!(d.min < d.max)) return {0, false};
      double n = RoundHalfAway(number);
      // The same rule as for numbers in ParseText. With choices 2, 4 and 8 and a range of 0 to 8,
      // 7 gives 4 and 20 gives 8, while 1 finds no choice at or below it and is refused.
      n = n > d.max ? d.max : std::max(d.min, n);
      const Choice* best = nullptr;
      for (uint64_t c = 0; c < d.choice_count; ++c) {
        const double v = d.choices[c].value;
        if (v >= d.min && v <= n && (best == nullptr || v > best->value)) best = &d.choices[c];
      }
      if (best == nullptr) return {0, false};
      return {double(best->value), true};
    }
    default:
      // Reached by Key settings: a key is given by name, as a string, so a bare number is refused.
      return {0, false};
  }
}

// Compares both names exactly, including case, so "Display" doesn't match a section called
// "display".
const Descriptor* FindDescriptor(std::string_view section, std::string_view key) {
  for (const Descriptor& d : kDescriptors) {
    if (section == d.section && key == d.key) return &d;
  }
  return nullptr;
}

// Each entry stands alone: one that is unknown or has a bad value is logged and skipped, and the
// rest still count. *count grows only for accepted settings, not for the [app] records handled
// first.
void WalkTable(const toml::table& root, const std::string& file_name,
               FileSlot (&slots)[kSettingCount], std::size_t* count, FileRecords* records) {
  for (const auto& [table_key, table_node] : root) {
    const std::string_view section = table_key.str();
    const toml::table* table = table_node.as_table();
    if (table == nullptr) {
      fmt::print(stderr, "[settings] {}: {} outside a table; ignored\n", file_name, section);
      continue;
    }
    for (const auto& [entry_key, node] : *table) {
      const std::string_view key = entry_key.str();
      const std::string full_key = fmt::format("{}.{}", section, key);
      if (section == "app" && key == "refresh_notices") {
        if (const auto* s = node.as_string()) {
          // The list is one TOML string, such as "60,144"; a TOML array takes the other branch and
          // is ignored.
          records->refresh_notices = ReadRefreshNotices(s->get());
        } else {
          fmt::print(stderr, "[settings] {}: {} = {} isn't a list of rates; ignored\n", file_name,
                     full_key, TomlNodeText(node));
        }
        continue;
      }
      if (section == "app" && key == "xbox_usb_rumble_note") {
        if (const auto* b = node.as_boolean()) {
          records->rumble_note_closed = b->get();
        } else {
          fmt::print(stderr, "[settings] {}: {} = {} isn't true or false; ignored\n", file_name,
                     full_key, TomlNodeText(node));
        }
        continue;
      }
      if (section == "app" && key == "last_version") {
        if (const auto* s = node.as_string()) {
          records->last_version = s->get();
        } else {
          fmt::print(stderr, "[settings] {}: {} = {} isn't a version; ignored\n", file_name,
                     full_key, TomlNodeText(node));
        }
        continue;
      }
      const Descriptor* d = FindDescriptor(section, key);
      if (d == nullptr) {
        fmt::print(stderr, "[settings] {}: unknown key {}; ignored\n", file_name, full_key);
        continue;
      }
      const Normalized converted = ConvertValue(*d, node);
      const std::string name = fmt::format("{}: {} = {}", file_name, full_key, TomlNodeText(node));
      // Called even when the conversion failed, because ApplyTomlValue is what logs the refusal
      // together with what the setting accepts.
      const Normalized checked = ApplyTomlValue(*d, converted.value, converted.ok, name, true);
      if (checked.ok) {
        // A refused or absent key leaves its slot as the caller zeroed it, with the flag false.
        slots[d->id] = {checked.value, true};
        ++*count;
      }
    }
  }
}

// The fill and the [app] record, then the listeners; returns whether the notice is empty.
bool Finish(const fs::path& path, FileCheck check, const FileSlot (&slots)[kSettingCount],
            std::string notice, FileRecords records, bool keep_before_replacing,
            bool never_save_over) {
  std::vector<Id> changed;
  // Taken now because the notice is moved into g_app below, after which its content can't be
  // relied on.
  const bool ok = notice.empty();
  {
    std::lock_guard lock(StoreMutex());
    changed = FillFromFile(slots);
    g_app.file_path = path;
    g_app.load_error = std::move(notice);
    g_app.last_version = std::move(records.last_version);
    g_app.refresh_notices = std::move(records.refresh_notices);
    g_app.rumble_note_closed.store(records.rumble_note_closed, std::memory_order_relaxed);
    g_app.file_existed = check != FileCheck::Missing;
    // A text that didn't parse also arrives as FileCheck::Read, and only its notice tells it from
    // a good one. A missing file has no notice, so Finish returns true for it while file_loaded
    // stays false.
    g_app.file_loaded = check == FileCheck::Read && ok;
    g_app.keep_before_replacing = keep_before_replacing;
    g_app.never_save_over = never_save_over;
  }
  // The lock's scope has ended, so listeners don't run while this call holds the store mutex.
  NotifyListeners(changed);
  return ok;
}

// Writes the bytes that didn't parse to "<path>.bad", replacing what stands there without
// following it: a link planted at that name is removed, not written through. A folder there
// stays, and the copy fails.
bool WriteBadCopy(const fs::path& bad, std::string_view content) {
  // ENOENT only means that no earlier copy was there; any other failure leaves the name occupied,
  // so the copy is given up.
  if (::unlink(bad.c_str()) != 0 && errno != ENOENT) return false;
  // O_EXCL makes the open fail if something has taken the name since the unlink, so an existing
  // file is never written into.
  const int fd = platform::Open(bad, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool written = true;
  std::size_t done = 0;
  while (written && done < content.size()) {
    // A write may take only part of the bytes, so the next one goes on at offset done. An
    // interrupted write is tried again, while a result of zero counts as failure and keeps the
    // loop from spinning.
    const int64_t n = platform::Write(fd, content.data() + done, content.size() - done,
                                      static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so the copy counts as made only once
  // this succeeds too.
  if (::close(fd) != 0) written = false;
  // A partial copy is removed, so that it isn't taken for the player's whole text.
  if (!written) ::unlink(bad.c_str());
  return written;
}

// The road of a text that doesn't parse: defaults, the ".bad" copy, the line and the notice.
// When the copy fails the file is the only copy of the player's edits: it is never saved over.
bool RefuseText(const fs::path& path, std::string_view content, std::string_view description,
                uint64_t line, uint64_t column) {
  const std::string path_text = path.string();
  fs::path bad = path;
  // Appends to the file name itself: "settings.toml" becomes "settings.toml.bad" in the same
  // folder.
  bad += ".bad";
  // Done before either message is built, since both tell the player whether the copy exists.
  const bool copied = WriteBadCopy(bad, content);
  fmt::print(stderr, "[settings] {} doesn't parse: {} (line {}, column {}); defaults (kept as {})\n",
             path_text, description, line, column,
             copied ? bad.string()
                    : std::string("nothing: the copy failed; the file is left as it is and not "
                                  "saved over"));
  std::string notice = fmt::format(
      "{} has a mistake at line {}, column {} ({}). The settings are at their defaults; {}.",
      path_text, line, column, description,
      copied ? fmt::format("the file was kept as {}", bad.string())
             : std::string("the file couldn't be copied aside, so it stays as it is and changes "
                           "won't be saved over it"));
  FileSlot slots[kSettingCount] = {};
  // The zeroed slots and empty records carry nothing over from the text. A failed copy becomes
  // never_save_over, and keep_before_replacing stays false because the bytes are either copied
  // already or not to be replaced.
  return Finish(path, FileCheck::Read, slots, std::move(notice), FileRecords{}, false, !copied);
}

bool ParseAndFinish(const fs::path& path, std::string_view content) {
  // The parser recurses once per level of a dotted key or a table header: a key deep enough
  // to overflow the stack is refused before it runs.
  if (const std::optional<KeyPlace> deep = FindTooDeepKey(content)) {
    return RefuseText(path, content,
                      fmt::format("a key or table header more than {} levels deep", kMaxKeyDepth),
                      deep->line, deep->column);
  }
  FileSlot slots[kSettingCount] = {};
  FileRecords records;
  const std::string path_text = path.string();
  toml::table root;
  try {
    // toml::parse either returns the whole table or throws, so a mistake on the last line means
    // that nothing from the lines before it is used.
    root = toml::parse(content, std::string_view(path_text));
  } catch (const toml::parse_error& error) {
    return RefuseText(path, content, error.description(), error.source().begin.line,
                      error.source().begin.column);
  }
  // An empty file parses to an empty table: zero values from the file, no notice, and a successful
  // load.
  std::size_t count = 0;
  WalkTable(root, path.filename().string(), slots, &count, &records);
  fmt::print(stderr, "[settings] {}: {} value{} from the file\n", path_text, count,
             count == 1 ? "" : "s");
  return Finish(path, FileCheck::Read, slots, std::string(), std::move(records), false, false);
}

}  // namespace

AppRecord& App() { return g_app; }

// Puts each field back to the value it has before the first Load.
void ResetAppRecordForTesting() {
  std::lock_guard lock(StoreMutex());
  g_app.file_path.clear();
  g_app.load_error.clear();
  g_app.last_version.clear();
  g_app.refresh_notices.clear();
  g_app.rumble_note_closed.store(false);
  g_app.file_existed = false;
  g_app.file_loaded = false;
  g_app.keep_before_replacing = false;
  g_app.never_save_over = false;
}

fs::path FilePath() { return paths::DataFolder() / "settings.toml"; }

// An empty *reason is the sign of success throughout: each failure fills it, and the end of the
// function turns it into Refused. On Missing and Refused the content comes back empty.
FileCheck CheckSettingsFile(const fs::path& path, std::string* content, std::string* reason) {
  content->clear();
  reason->clear();
  // A link to a folder, a device or a pipe is refused without opening what it names.
  struct stat link {};
  struct stat named {};
  // lstat looks at the link itself and stat at what it names. A link to a regular file passes, and
  // one whose target is gone fails the stat and is left to the open below.
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
      ::stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
    *reason = S_ISDIR(named.st_mode) ? "it's a folder" : "it isn't a regular file";
    return FileCheck::Refused;
  }
  // Non-blocking, so that a named pipe in the file's place can't stall the start.
  const int fd = platform::Open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (fd < 0) {
    // Only an absent file counts as Missing, the normal state before a first save; one that exists
    // but can't be opened, for lack of access for instance, is refused with a reason.
    if (errno == ENOENT) return FileCheck::Missing;
    *reason = errno == EISDIR ? "it's a folder" : std::strerror(errno);
    return FileCheck::Refused;
  }
  platform::FileStat info;
  // Asks about the open descriptor, not the path, so the answer concerns the same file that is
  // read below.
  if (platform::StatDescriptor(fd, &info) != 0) {
    *reason = std::strerror(errno);
  } else if (info.is_folder) {
    *reason = "it's a folder";
  } else if (!info.is_regular) {
    *reason = "it isn't a regular file";
  } else if (info.size > kMaxFileSize) {
    *reason = fmt::format("it's {} KB, too big for a settings file", info.size / 1024);
  } else {
    char buffer[4096];
    for (;;) {
      // The bytes gathered so far are the offset of the next read, so short reads join up without
      // a gap and an interrupted one can simply be repeated.
      const int64_t n = platform::Read(fd, buffer, sizeof buffer,
                                       static_cast<int64_t>(content->size()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *reason = std::strerror(errno);
        break;
      }
      if (n == 0) break;
      content->append(buffer, static_cast<std::size_t>(n));
      // Checked again while reading, because the file may have grown since its size was taken.
      if (content->size() > kMaxFileSize) {
        *reason = "it's too big for a settings file";
        break;
      }
    }
  }
  ::close(fd);
  if (!reason->empty()) {
    // A read that failed midway has left part of the file here, which mustn't be parsed as if it
    // were the whole.
    content->clear();
    return FileCheck::Refused;
  }
  return FileCheck::Read;
}

// Loads text already in memory. The path isn't read, but it names the file in messages, goes into
// g_app.file_path and decides where the ".bad" copy lands if the text doesn't parse.
bool LoadText(const fs::path& path, std::string_view content) {
  return ParseAndFinish(path, content);
}

bool ReadFile(const fs::path& path) {
  std::string content;
  std::string reason;
  const FileCheck check = CheckSettingsFile(path, &content, &reason);
  if (check == FileCheck::Missing) {
    fmt::print(stderr, "[settings] no {} yet: defaults\n", path.string());
    FileSlot slots[kSettingCount] = {};
    // Having no file is no error: the empty notice makes this return true, and with nothing on
    // disk to protect both saving flags stay false.
    return Finish(path, check, slots, std::string(), FileRecords{}, false, false);
  }
  if (check == FileCheck::Refused) {
    fmt::print(stderr, "[settings] can't read {}: {}; defaults\n", path.string(), reason);
    // A file that is there but couldn't be read (too big, no access, a read error) is the
    // player's: the next save moves it aside instead of writing over it. A folder or a device
    // in its place, or named by a link in its place, is no player's file.
    struct stat info {};
    // stat follows links, so a link to a regular file is kept as well. If the stat itself fails,
    // nothing is moved aside.
    const bool keep = ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    FileSlot slots[kSettingCount] = {};
    return Finish(path, check, slots,
                  fmt::format("Couldn't read {}: {}. The settings are at their defaults.",
                              path.string(), reason),
                  FileRecords{}, keep, false);
  }
  return ParseAndFinish(path, content);
}

bool Load() { return ReadFile(FilePath()); }

}  // namespace settings
