#pragma once

// What earlier sessions left in the logs folder, looked at once at start: an empty pending
// report is a session that ended without quitting, a written one is a report whose rename
// didn't happen, and a crash report newer than the last one announced is news for the player
// (".crash-seen" holds the name of that last one).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace diag {

struct PendingMarker {
  std::filesystem::path path;
  std::string session;
  bool written;  // its size could be read and isn't 0
};

// Other sessions' ".crash-pending-<session>" files, in listing order.
std::vector<PendingMarker> ListPendingMarkers(const std::filesystem::path& folder,
                                              std::string_view session);

// Reports earlier sessions; announce says whether a session that simply stopped is worth a
// line (not on a first run or the first run after an update).
void CheckEarlierSessions(bool announce);
// The same over a given folder and session, for tests.
void CheckEarlierSessionsIn(const std::filesystem::path& folder, std::string_view session,
                            bool announce);

}  // namespace diag
