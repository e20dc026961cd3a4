// The bug report (see bug_report.h).

#include "diagnostics/bug_report.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "diagnostics/png_writer.h"
#include "diagnostics/scrub.h"
#include "diagnostics/session_log.h"
#include "diagnostics/system_summary.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "runtime/build_info.h"
#include "runtime/cpu/guest_thread.h"
#include "runtime/paths.h"
#include "settings/load.h"
#include "ui/startup_screens.h"

namespace diag {
namespace {

// SaveBugReport moves this to Saving, and the report thread ends it at Saved or Failed. Both
// endings write the status text before they store the state, so a reader who sees the end state
// and then asks for the text gets the matching message.
std::atomic<int> g_state{kBugReportIdle};
std::mutex g_status_lock;
std::string g_status;
// Just the cause, such as a strerror text, while g_status holds the whole sentence with the
// folder. Both are guarded by g_status_lock.
std::string g_error;
// Set, replaced and released only on the UI thread; a report keeps its own reference.
std::optional<std::shared_future<video::CapturedFrame>> g_held;

constexpr std::string_view kShotLine = "screenshot.png  the game as it was when the menu opened";
constexpr std::string_view kShotUnderMenuLine =
    "screenshot.png  the game under the menu (it was blank as the menu opened)";
constexpr std::string_view kNoShotLine = "(no screenshot: the game showed no frame to capture)";

// One text file waiting for the archive. The content is still raw here; AddFileToZip scrubs it on
// the way in.
struct Entry {
  std::string name;
  std::string content;
  std::time_t time = 0;
};

// The whole file, opened without following a link; nothing when it can't be read.
std::optional<std::string> ReadWhole(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. The type is checked on
  // the open descriptor, so the file checked is the file read even if the name is replaced in
  // between.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // Read straight into the string; a file that grows meanwhile is read to its new end.
  std::string bytes(static_cast<std::size_t>(status.st_size) + 1, '\0');
  std::size_t have = 0;
  for (;;) {
    // The buffer starts one byte larger than the file. A 100-byte file leaves one byte spare, so
    // the next read returns 0 and ends the loop without growing. The extra byte also matters for a
    // size of 0: doubling 0 stays 0, and a zero-length read would look like the end of the file.
    if (have == bytes.size()) bytes.resize(bytes.size() * 2);
    ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    // A real read error drops the whole file; part of one is never returned.
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  // Cuts off the zero bytes that were never read into.
  bytes.resize(have);
  ::close(fd);
  return bytes;
}

// The fallback is used when the file can't be looked up, for example because it was deleted after
// it was read.
std::time_t WriteTime(const std::filesystem::path& path, std::time_t fallback) {
  platform::FileStat status;
  if (platform::StatPath(path, &status) != 0) return fallback;
  return static_cast<std::time_t>(status.write_time_seconds);
}

std::filesystem::path DataFolderForReports() {
  const paths::PortablePaths& portable = paths::PortableRecord();
  return portable.root.empty() ? paths::UserDataFolder() : portable.data;
}

std::string NameOf(const std::filesystem::path& path) { return path.filename().string(); }

// The folder a report tries first, and whether DFMNW_BUG_REPORT_DIR chose it.
std::filesystem::path FirstFolder() {
  // A folder named here is returned without any check, so a bad one only shows when the write
  // fails. An empty value counts as unset in this function.
  const char* named = std::getenv("DFMNW_BUG_REPORT_DIR");
  if (named && *named) return named;
  const char* test_desktop = std::getenv("DFMNW_TEST_DESKTOP");
  std::filesystem::path desktop = test_desktop && *test_desktop
                                      ? std::filesystem::path(test_desktop)
                                      : platform::KnownFolder(platform::kKnownFolderDesktop);
  platform::FileStat status;
  // The desktop has to exist, be a folder and pass the write probe; otherwise the data folder
  // becomes the first choice.
  if (!desktop.empty() && platform::StatPath(desktop, &status) == 0 && status.is_folder &&
      platform::ProbeFolderWritable(desktop, false) == 0) {
    return desktop;
  }
  return DataFolderForReports();
}

// Ends a report as failed. The folder is scrubbed because the message goes to the status text and
// the toast, and both strings change under one lock so that neither is left from an earlier
// report.
void Fail(const std::filesystem::path& folder, const std::string& error) {
  const std::string message = fmt::format("Couldn't save the bug report in {}: {}",
                                          ScrubUserPaths(folder.string()), error);
  std::fprintf(stderr, "[bugreport] %s\n", message.c_str());
  {
    std::lock_guard<std::mutex> lock(g_status_lock);
    g_status = message;
    g_error = error;
  }
  g_state.exchange(kBugReportFailed);
  ui::ShowToast(message, 12);
}

}  // namespace

int BugReportState() { return g_state.load(); }

std::string BugReportStatus() {
  std::lock_guard<std::mutex> lock(g_status_lock);
  return g_status;
}

std::string BugReportError() {
  std::lock_guard<std::mutex> lock(g_status_lock);
  return g_error;
}

// Clears the error as well, so a new report or a success doesn't keep the last failure's cause.
void SetBugReportStatus(std::string text) {
  std::lock_guard<std::mutex> lock(g_status_lock);
  g_status = std::move(text);
  g_error.clear();
}

// Only starts the capture and keeps its future; the waiting is left to the report thread. A shared
// future lets this holder and a report each own a reference to the same result.
void HoldMenuScreenshot() { g_held = video::CaptureFrame().share(); }

void DropMenuScreenshot() { g_held.reset(); }

void SaveBugReport() {
  // A second press during a save is dropped. The state leaves Saving only when the report thread
  // finishes.
  if (g_state.load() == kBugReportSaving) return;
  g_state.exchange(kBugReportSaving);
  SetBugReportStatus("Saving...");
  std::fprintf(stderr, "[bugreport] Save Bug Report\n");
  const bool held = g_held.has_value();
  // The held future is copied, not moved: the same picture can serve another report, and
  // DropMenuScreenshot can't take it from a running one.
  std::shared_future<video::CapturedFrame> picture =
      held ? *g_held : video::CaptureFrame().share();
  // Taken at the press, so the file name and the README carry that moment and not the end of the
  // waiting.
  std::string stamp = FormatSessionStamp();
  // Nothing joins this thread, so it gets its arguments by value and must not touch g_held.
  std::thread(BugReportThread, std::move(picture), held, std::move(stamp)).detach();
}

// Every handled failure (no future, three seconds without a result, a broken promise) gives an
// empty Picture, which IsBlank counts as blank. A report that has to capture again can wait here
// twice, so up to about six seconds.
Picture WaitForPicture(const std::shared_future<video::CapturedFrame>& future) {
  Picture picture;
  if (!future.valid() || future.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
    return picture;
  }
  try {
    const video::CapturedFrame& frame = future.get();
    picture.pixels = frame.rgb;
    picture.width = frame.width;
    picture.height = frame.height;
  } catch (const std::future_error&) {
    // get() throws when the promise was destroyed without delivering a frame.
    return Picture{};
  }
  return picture;
}

// Blank means one flat colour, not just black. Every 97th pixel is compared with the first,
// channel by channel: against a first value of 10, a sample of 18 still counts as the same and 19
// doesn't. At a width of 1280, steps of 97 don't divide the row, so the samples shift columns from
// row to row.
bool IsBlank(const Picture& picture) {
  const std::vector<std::uint8_t>& p = picture.pixels;
  if (p.size() < 3) return true;
  for (std::size_t at = 0; at + 3 <= p.size(); at += 97 * 3) {
    for (int c = 0; c < 3; ++c) {
      if (std::abs(int(p[at + c]) - int(p[c])) > 8) return false;
    }
  }
  return true;
}

// Halves both sides until the width is at most 2560: 3840x2160 becomes 1920x1080, and 5120x2880
// stops at 2560x1440. The pixels must hold width * height * 3 bytes, which BugReportThread checks
// before the call. The height test keeps a halving from reaching zero rows.
Picture ShrinkForReport(Picture picture) {
  while (picture.width > 2560 && picture.height >= 2) {
    const std::uint32_t width = picture.width / 2, height = picture.height / 2;
    // Uses the full old width even when it is odd, so each row starts at the right byte. An odd
    // last column or row is simply left out.
    const std::size_t old_row = std::size_t(picture.width) * 3;
    std::vector<std::uint8_t> smaller(std::size_t(width) * height * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint8_t* top = picture.pixels.data() + std::size_t(2 * y) * old_row;
      const std::uint8_t* bottom = top + old_row;
      std::uint8_t* out = smaller.data() + std::size_t(y) * width * 3;
      for (std::uint32_t x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c) {
          // The first byte of a 2x2 block for this channel; its right neighbour is three bytes on.
          // Adding 2 before dividing by 4 rounds to nearest: 10, 11, 11 and 11 sum to 43, and 45 /
          // 4 gives 11 where 43 / 4 would give 10.
          const std::size_t left = std::size_t(2 * x) * 3 + c;
          out[x * 3 + c] = static_cast<std::uint8_t>(
              (top[left] + top[left + 3] + bottom[left] + bottom[left + 3] + 2) / 4);
        }
      }
    }
    picture.pixels = std::move(smaller);
    picture.width = width;
    picture.height = height;
  }
  return picture;
}

// Regular files in the logs folder whose names have this prefix and suffix, sorted by name. A
// folder that can't be opened gives an empty list, the same as one with no matches.
std::vector<std::filesystem::path> ListLogFiles(std::string_view prefix, std::string_view suffix) {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path folder = LogsFolder();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return files;
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    // The length test has to come before the suffix compare: with a shorter name the subtraction
    // there would wrap around. It also stops prefix and suffix from sharing characters, so
    // "crash-" and ".txt" need at least 10.
    if (name.empty() || name.front() == '.' || name.size() < prefix.size() + suffix.size() ||
        name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    // The entry itself must be a regular file: a link named like a log could otherwise put
    // any file of the machine into an archive the player sends away.
    struct stat status {};
    if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode)) {
      continue;
    }
    // The name is copied because the entry's buffer may be reused by the next readdir.
    files.push_back(folder / std::string(name));
  }
  ::closedir(dir);
  // readdir promises no order, so sorting keeps the archive's order steady.
  std::sort(files.begin(), files.end());
  return files;
}

// Only ever clears ok, so one failed entry stays remembered through all later ones and
// WriteFileViaPartial then refuses the archive.
void AddFileToZip(bool& ok, ZipWriter& zip, std::string_view name, std::string_view text,
                  std::time_t time) {
  if (!zip.AddFile(name, ScrubUserPaths(text), time)) ok = false;
}

// Returns an empty string on success and the reason otherwise. The bytes go to a ".partial" file
// in the same folder and are renamed at the end, so the final name never shows a half-written
// archive.
std::string WriteFileViaPartial(bool archive_complete, const std::vector<std::uint8_t>& bytes,
                                const std::filesystem::path& folder,
                                const std::filesystem::path& final_path) {
  if (!archive_complete) return "the archive couldn't be built";
  std::filesystem::path partial = final_path;
  partial += ".partial";
  std::error_code ignored;
  // The result can be ignored: if the folder is still missing, the open below fails and gives the
  // reason.
  std::filesystem::create_directories(folder, ignored);
  const int fd = platform::Open(partial, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::strerror(errno);
  int error = 0;
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than asked, so the loop goes on from what was accepted.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      // No progress and no errno; reported as a full disk, since trying again could loop forever.
      error = ENOSPC;
      break;
    } else if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  // Some filesystems report a failed write only at close, so this is checked before the rename. An
  // earlier error is kept, as it is nearer the cause.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) error = platform::Rename(partial, final_path);
  if (error == 0) return {};
  platform::Remove(partial);
  return std::strerror(error);
}

// KB is rounded up, so 1 byte shows as 1 KB. 1,048,575 bytes still show as 1024 KB, and one byte
// more shows as 1.0 MB.
std::string ReportSizeText(std::uint64_t bytes) {
  if (bytes > 1'048'575) return fmt::format("{:.1f} MB", double(bytes) / 1'048'576.0);
  return fmt::format("{} KB", (bytes + 1023) / 1024);
}

// Collects the entries and their README lines side by side, builds the archive in memory, then
// tries one or two folders. Each return leaves the state at Saved or Failed; if it stayed at
// Saving, SaveBugReport would ignore every later press.
void BugReportThread(std::shared_future<video::CapturedFrame> future, bool held,
                     std::string save_stamp) {
  cpu::NameCurrentThread("dfmnw-bugreport");
  const auto started = std::chrono::steady_clock::now();

  // 1-3: the picture; a held one that came out blank is replaced by a fresh capture when
  // that one shows something.
  Picture picture = WaitForPicture(future);
  std::string_view shot_line = kShotLine;
  // Only a held picture gets a second try, as the other kind was captured at the press. If the new
  // one is blank too, the first is kept with its own README line.
  if (held && IsBlank(picture)) {
    Picture again = WaitForPicture(video::CaptureFrame().share());
    if (!IsBlank(again)) {
      picture = std::move(again);
      shot_line = kShotUnderMenuLine;
    }
  }
  std::fprintf(stderr, "[bugreport] saving (screenshot %ux%u)\n", picture.width, picture.height);
  const std::time_t now = std::time(nullptr);

  std::vector<Entry> entries;
  std::vector<std::string> readme;
  entries.push_back({"system.txt", DescribeSystem(), now});
  readme.emplace_back("system.txt      this computer, the game install, and the settings in effect now");

  const std::filesystem::path settings_file = settings::FilePath();
  if (std::optional<std::string> bytes = ReadWhole(settings_file)) {
    entries.push_back({"settings.toml", std::move(*bytes), WriteTime(settings_file, now)});
    readme.emplace_back("settings.toml   the saved settings");
  } else {
    readme.emplace_back("(no settings.toml: every setting is at its default)");
  }

  std::vector<std::uint8_t> png;
  // The encoder and ShrinkForReport trust the stated size, so a buffer too short for it is treated
  // as no picture. png then stays empty, which picks the no-screenshot line and leaves the image
  // out of the archive.
  if (picture.width != 0 && picture.height != 0 && !picture.pixels.empty() &&
      picture.pixels.size() >= std::size_t(picture.width) * picture.height * 3) {
    Picture stored = ShrinkForReport(std::move(picture));
    png = EncodePng(stored.pixels.data(), stored.width, stored.height);
  }
  readme.emplace_back(png.empty() ? kNoShotLine : shot_line);

  const std::vector<std::filesystem::path> logs = ListLogFiles("", ".log");
  for (const std::filesystem::path& log : logs) {
    if (std::optional<std::string> bytes = ReadWhole(log)) {
      entries.push_back({"logs/" + NameOf(log), std::move(*bytes), WriteTime(log, now)});
    }
  }
  readme.push_back(fmt::format("logs/           the last {} sessions' logs ({}.log is this one)",
                               logs.size(), SessionName()));
  if (LogReachedCap()) {
    entries.push_back(
        {fmt::format("logs/{}-latest.txt", SessionName()), RecentLogLines(2000), now});
    readme.push_back(fmt::format(
        "                ({}.log reached its size cap: {}-latest.txt has the last lines)",
        SessionName(), SessionName()));
  }

  // Index 0 is crashes and 1 is hangs, in the order of kinds. Only reports that could be read are
  // counted, so the README's numbers match the archive.
  std::size_t counts[2] = {0, 0};
  const char* kinds[2][2] = {{"crash-", ".txt"}, {"hang-", ".txt"}};
  for (int kind = 0; kind < 2; ++kind) {
    for (const std::filesystem::path& report : ListLogFiles(kinds[kind][0], kinds[kind][1])) {
      if (std::optional<std::string> bytes = ReadWhole(report)) {
        entries.push_back({"reports/" + NameOf(report), std::move(*bytes), WriteTime(report, now)});
        ++counts[kind];
      }
    }
  }
  readme.push_back(counts[0] + counts[1] == 0
                       ? std::string("(no crash or hang reports)")
                       : fmt::format("reports/        what the game wrote when it crashed ({}) "
                                     "or hung ({})",
                                     counts[0], counts[1]));

  // Composed after the entries are gathered because it lists what was found, yet added to the
  // archive first.
  std::string readme_text = fmt::format(
      "Vantrel (DFM: Kelvane, Xbox 360): bug report\nSaved {} (session {}, {:.0f} s in)\n"
      "Build: Vantrel {}\n\nIn here:\n",
      save_stamp, SessionName(), SessionSeconds(), build::BuildLine());
  for (const std::string& line : readme) readme_text += "  " + line + "\n";
  readme_text +=
      "\nPaths in your user folder are shown as %USERPROFILE%. Nothing was sent anywhere: send\n"
      "this file with a few words on what you were doing and what went wrong.\n";

  ZipWriter zip;
  bool ok = true;
  AddFileToZip(ok, zip, "README.txt", readme_text, now);
  for (const Entry& entry : entries) AddFileToZip(ok, zip, entry.name, entry.content, entry.time);
  // The picture is stored as encoded: scrubbing would change its bytes.
  if (!png.empty() && !zip.AddFile("screenshot.png", png.data(), png.size(), now)) ok = false;
  const std::vector<std::uint8_t>& archive = zip.Finish();

  const std::filesystem::path first = FirstFolder();
  std::string file_name = fmt::format("vantrel-kelvane-bug-report-v{}-{}", build::Version(),
                                      save_stamp);
  // An empty slug adds nothing, so the name doesn't end in a stray dash.
  if (*build::Slug()) file_name += std::string("-") + build::Slug();
  file_name += ".zip";

  std::filesystem::path saved = first / file_name;
  std::string error = WriteFileViaPartial(ok, archive, first, saved);
  if (!error.empty()) {
    const std::filesystem::path data = DataFolderForReports();
    // A folder set through the variable is final, and if the data folder was already the first
    // choice there is nowhere else to go.
    if (std::getenv("DFMNW_BUG_REPORT_DIR") || data == first) {
      Fail(first, error);
      return;
    }
    std::fprintf(stderr, "[bugreport] couldn't save in %s (%s); trying the data folder\n",
                 first.c_str(), error.c_str());
    // The finished archive is written again as it is; only the folder changes.
    saved = data / file_name;
    if (!WriteFileViaPartial(ok, archive, data, saved).empty()) {
      // When both folders fail, the message gives the first one and its error.
      Fail(first, error);
      return;
    }
  }

  const std::string size_text = ReportSizeText(archive.size());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::fprintf(stderr, "[bugreport] saved %s (%zu files, %s, %.1f s)\n", saved.c_str(),
               zip.entries().size(), size_text.c_str(), seconds);
  // The log line above has the real path; the status and the toast get the scrubbed one.
  const std::string shown = ScrubUserPaths(saved.string());
  SetBugReportStatus("Saved to " + shown);
  g_state.exchange(kBugReportSaved);
  ui::ShowToast(fmt::format("Bug report saved: {} ({}). Send it along with what happened.",
                            shown, size_text),
                15);
}

}  // namespace diag
