/*
 * Checks the game's files by reading them. VerifyAgainstManifest streams the source through the
 * copy routine without a target and stops at the first file that fails. ReadInstallMarker tells
 * which manifest version an installed folder was verified against: ReadRegularFileHead fetches the
 * start of the marker and MarkerVersion picks the value out of it, with nullopt when either step
 * fails.
 */
#include "runtime/install/verify.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.h"
#include "runtime/paths.h"

namespace install {
namespace {

constexpr std::size_t kMarkerReadLimit = 4096;
constexpr std::string_view kVersionKey = "manifest_version";

}  // namespace

Result VerifyAgainstManifest(DiscSource& source, const ProgressCallback& callback,
                             CancelFlag cancel, const Manifest* manifest) {
  Progress progress;
  if (Result complete = CheckSourceBeforeStreaming(source, &manifest, progress, callback);
      !complete.ok()) {
    return complete;
  }

  CopyBuffer buffer = MakeCopyBuffer();
  progress.phase = kPhaseVerifying;
  for (const ReadOrderEntry& pair : ReadOrder(source, manifest->files)) {
    progress.current_file = pair.row->path;
    Report(callback, progress);
    // A descriptor of -1 and an empty target name leave the read and the comparison with the
    // manifest row, with no file written.
    Result checked = CopyAndVerifyFile(source, *pair.entry, *pair.row, -1, {}, buffer.get(),
                                       progress, callback, cancel);
    if (!checked.ok()) return checked;
    ++progress.files_done;
  }
  progress.phase = kPhaseDone;
  progress.current_file = {};
  Report(callback, progress);
  return Result();
}

std::filesystem::path DefaultGameFolder() { return paths::DataFolder() / "game"; }

std::optional<std::string> ReadRegularFileHead(const std::filesystem::path& path,
                                               std::size_t limit) {
  // Non-blocking, so that a named pipe in the file's place can't hang the caller.
  const int fd = platform::Open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  platform::FileStat status;
  std::optional<std::string> text;
  if (platform::StatDescriptor(fd, &status) == 0 && status.is_regular) {
    std::string bytes(limit, '\0');
    std::size_t got = 0;
    bool failed = false;
    while (got < limit) {
      const std::int64_t n = platform::Read(fd, bytes.data() + got, limit - got,
                                            static_cast<std::int64_t>(got));
      if (n < 0 && errno == EINTR) continue;
      // An error discards the bytes already read, whereas an end of file keeps them: a 200-byte
      // file read with a limit of 4096 yields 200 bytes.
      if (n < 0) failed = true;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (!failed) {
      bytes.resize(got);
      text = std::move(bytes);
    }
  }
  ::close(fd);
  return text;
}

std::optional<std::string> MarkerVersion(std::string_view text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // A last line without a newline leaves rest empty, which ends the loop after it.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.size() < kVersionKey.size() || line.substr(0, kVersionKey.size()) != kVersionKey) {
      continue;
    }
    const std::size_t first = line.find('"');
    const std::size_t last = line.rfind('"');
    // A matching line without two quotes ends the search, and later lines aren't tried. For
    // manifest_version = "1.2" the quotes are at 19 and 23, giving 1.2.
    if (first == std::string_view::npos || first == last) return std::nullopt;
    return std::string(line.substr(first + 1, last - first - 1));
  }
  return std::nullopt;
}

std::optional<std::string> ReadInstallMarker(const std::filesystem::path& folder) {
  const std::optional<std::string> text = ReadRegularFileHead(folder / kInstallMarkerName,
                                                              kMarkerReadLimit);
  if (!text) return std::nullopt;
  return MarkerVersion(*text);
}

}  // namespace install
