// The three built-in addresses of the update check, made from the repository that the build
// names (VANTREL_UPDATE_REPOSITORY in update/CMakeLists.txt, "owner/name").
#pragma once

#include <string_view>

namespace update {

// The REST resource of the repository's latest release:
// "https://api.github.com/repos/<owner>/<name>/releases/latest".
std::string_view ReleaseEndpoint();
// "https://github.com/<owner>/<name>/releases/": every download page the check offers begins
// with it.
std::string_view ReleasesPage();
// The releases page followed by "latest": the default download page and the fallback.
std::string_view LatestReleasePage();

}  // namespace update
