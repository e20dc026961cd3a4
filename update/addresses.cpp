/*
 * Joins the repository macro to fixed text as adjacent string literals while compiling, so the
 * returned views point at static storage and stay valid throughout.
 */
#include "update/addresses.h"

#ifndef VANTREL_UPDATE_REPOSITORY
#error "VANTREL_UPDATE_REPOSITORY comes from update/CMakeLists.txt"
#endif

namespace update {

std::string_view ReleaseEndpoint() {
  return "https://api.github.com/repos/" VANTREL_UPDATE_REPOSITORY "/releases/latest";
}

std::string_view ReleasesPage() {
  return "https://github.com/" VANTREL_UPDATE_REPOSITORY "/releases/";
}

std::string_view LatestReleasePage() {
  return "https://github.com/" VANTREL_UPDATE_REPOSITORY "/releases/latest";
}

}  // namespace update
