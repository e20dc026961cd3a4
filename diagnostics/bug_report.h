#pragma once
// The bug report: "Save Bug Report" in the settings menu gathers a read-me, the system
// summary, the saved settings file, a screenshot of the game, the recent session logs and the
// crash and hang reports into one ZIP archive on the desktop (or the folder
// DFMNW_BUG_REPORT_DIR names, or the data folder). Nothing is sent anywhere. Every text is
// scrubbed of the player's user folder before it is stored. The work runs on
// "dfmnw-bugreport"; the menu reads the outcome through BugReportState and BugReportStatus.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/zip_writer.h"
#include "video/frame_capture.h"

namespace diag {

// Bug-report states.
inline constexpr int kBugReportIdle = 0;
inline constexpr int kBugReportSaving = 1;
inline constexpr int kBugReportSaved = 2;
inline constexpr int kBugReportFailed = 3;

// The menu's action (UI thread only): starts a report unless one is being saved.
void SaveBugReport();

// The menu opened: ask for the next presented picture and hold it, releasing an older one.
void HoldMenuScreenshot();
// The menu closed: release the held picture.
void DropMenuScreenshot();

int BugReportState();
std::string BugReportStatus();
// The last failure's error text alone, without the folder (whose name may hold ": " too);
// empty unless the state is failed.
std::string BugReportError();
// Sets the status and clears the error; a failure sets its error after it.
void SetBugReportStatus(std::string text);

// The body of "dfmnw-bugreport".
void BugReportThread(std::shared_future<video::CapturedFrame> picture, bool held,
                     std::string save_stamp);

struct Picture {
  std::vector<std::uint8_t> pixels;  // red, green, blue; rows from the top
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Waits at most 3 s; a time-out or a broken promise gives an empty picture.
Picture WaitForPicture(const std::shared_future<video::CapturedFrame>& future);

// Whether every 97th pixel is within 8 of pixel 0 in red, green and blue.
bool IsBlank(const Picture& picture);

// Halves the picture while it is wider than 2560 and at least 2 high (2×2 averages, rounded).
Picture ShrinkForReport(Picture picture);

// The logs folder's regular files (not links to them) whose names don't begin with '.',
// begin with the prefix and end with the suffix; in ascending order of path.
std::vector<std::filesystem::path> ListLogFiles(std::string_view prefix, std::string_view suffix);

// Scrubs the text and adds it; a refused entry clears `ok`.
void AddFileToZip(bool& ok, ZipWriter& zip, std::string_view name, std::string_view text,
                  std::time_t time);

// Writes the bytes to the final path through "<final>.partial"; an empty text means success.
std::string WriteFileViaPartial(bool archive_complete, const std::vector<std::uint8_t>& bytes,
                                const std::filesystem::path& folder,
                                const std::filesystem::path& final_path);

// "{:.1f} MB" above 1,048,575 bytes, else "{} KB" rounded up.
std::string ReportSizeText(std::uint64_t bytes);

}  // namespace diag
