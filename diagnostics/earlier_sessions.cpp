// The check of earlier sessions at start.

#include "diagnostics/earlier_sessions.h"

#include <cstdio>
#include <fstream>
#include <system_error>

#include "diagnostics/session_log.h"
#include "ui/startup_screens.h"

namespace diag {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPendingPrefix = ".crash-pending-";
constexpr double kToastSeconds = 15;

bool IsCrashReport(const std::string& name) {
  // Pending markers begin with a dot, so they don't count as reports until they are renamed.
  return name.size() > 5 && name.starts_with("crash-") && name.ends_with(".txt");
}

}  // namespace

// A folder that can't be read gives an empty list, not an exception. The running session's own
// marker is left out, since the caller renames or removes whatever is listed.
std::vector<PendingMarker> ListPendingMarkers(const fs::path& folder, std::string_view session) {
  std::vector<PendingMarker> markers;
  std::error_code ec;
  const std::string own = std::string(kPendingPrefix) + std::string(session);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() < kPendingPrefix.size() || !name.starts_with(kPendingPrefix) || name == own) {
      continue;
    }
    std::error_code size_error;
    const auto size = fs::file_size(it->path(), size_error);
    markers.push_back({it->path(), name.substr(kPendingPrefix.size()), !size_error && size != 0});
  }
  return markers;
}

// Markers are settled before the search for the newest report, so one renamed here can be the one
// announced. The list is complete before the first rename or removal, so the folder isn't changed
// while it is being read. A rename that fails leaves its marker for the next start. announce
// silences only the line about sessions without a report.
void CheckEarlierSessionsIn(const fs::path& folder, std::string_view session, bool announce) {
  std::error_code ec;
  for (const PendingMarker& marker : ListPendingMarkers(folder, session)) {
    if (marker.written) {
      // A report written before its rename: it is a crash report like any other.
      fs::rename(marker.path, folder / ("crash-" + marker.session + ".txt"), ec);
      continue;
    }
    fs::remove(marker.path, ec);
    if (announce) {
      std::fprintf(stderr,
                   "[crash] an earlier session (%s) ended without quitting: it was stopped from "
                   "outside (killed, the system shutting down, the power going) or crashed too "
                   "hard to write a report; there is no report to send\n",
                   marker.session.c_str());
    }
  }
  PruneFiles(folder, "crash-", ".txt", 5);

  // The newest by the sessions' order, so "<stamp>-2" counts as after "<stamp>".
  std::string newest;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (IsCrashReport(name) && (newest.empty() || SessionFileOlder(newest, name, ".txt"))) {
      newest = name;
    }
  }
  if (newest.empty()) return;

  std::string seen;
  if (std::ifstream in(folder / ".crash-seen"); in) std::getline(in, seen);
  // Without a readable .crash-seen, seen stays empty and differs from any report name, so the
  // report is announced.
  if (seen == newest) return;

  std::fprintf(stderr, "[crash] an earlier session crashed: %s\n",
               (folder / newest).string().c_str());
  ui::ShowToast(
      "The game crashed last time and saved a crash report. To send it: Settings (F1, or Back + "
      "Start) > Advanced > Save Bug Report.",
      kToastSeconds);
  // Replaces the old name, so the file holds the single line read above. If the write fails, the
  // same report is announced again at the next start.
  std::ofstream out(folder / ".crash-seen", std::ios::trunc);
  out << newest << '\n';
}

void CheckEarlierSessions(bool announce) {
  CheckEarlierSessionsIn(LogsFolder(), SessionName(), announce);
}

}  // namespace diag
