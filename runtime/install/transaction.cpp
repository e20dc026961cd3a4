/*
 * Runs an install as a transaction on neighbouring folders. InstallGame checks the source,
 * destination and free space before it creates the parent folder, takes the lock on that parent,
 * and repeats the destination checks under it. Files are then copied and hashed into the partial
 * folder, and the install marker goes in once the last block is finished. SwapIntoPlace makes the
 * result visible by renaming. After the partial folder exists, a failure goes out through
 * AbandonPartial, which removes it and returns the original Result.
 */
#include "runtime/install/transaction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "platform/file.h"
#include "platform/folder.h"
#include "runtime/install/copy_blocks.h"
#include "runtime/install/recovery.h"
#include "runtime/install/test_hooks.h"
#include "runtime/install/verify.h"

namespace install {
namespace fs = std::filesystem;
namespace {

// Holds the parent folder's lock until InstallGame returns, by whichever path. Copying is deleted
// because a copy would unlock the folder a second time.
class LockHolder {
 public:
  explicit LockHolder(platform::FolderLock lock) : lock_(lock) {}
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  ~LockHolder() { platform::UnlockFolder(lock_); }

 private:
  platform::FolderLock lock_;
};

// Keeps a failure from being reported as 0, which callers read as success, when errno was never
// set.
int ErrorOr(int error, int fallback) { return error != 0 ? error : fallback; }

// Makes the folder and its missing parents up to (not including) root, adding each to made.
int MakeFolders(const fs::path& folder, const fs::path& root, std::set<fs::path>* made) {
  // Parents come first through the recursion, which stops at root or at a folder already in made.
  // For root/a/b it creates a, then b; a later root/a/c creates c alone.
  if (folder == root || made->count(folder) != 0) return 0;
  if (int failed = MakeFolders(folder.parent_path(), root, made)) return failed;
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return ErrorOr(errno, EIO);
  made->insert(folder);
  return 0;
}

// Copies one file into the partial folder; the target is left for AbandonPartial on failure.
Result CopyOne(DiscSource& source, const ReadOrderEntry& pair, const fs::path& target,
               CopyBlocks& blocks, Progress& progress, const ProgressCallback& callback,
               CancelFlag cancel) {
  const int fd = platform::Open(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return ResultForWriteError(ErrorOr(errno, EIO), target.string());
  Result result = CopyAndVerifyFile(source, *pair.entry, *pair.row, fd, target.string(), blocks,
                                    progress, callback, cancel);
  if (!result.ok()) {
    ::close(fd);
    return result;
  }
  // Flushed and closed after its last block, while the next file is read.
  if (BlockFailure failed = FlushAndClose(blocks, fd, target.string()); failed.error != 0) {
    return ResultForWriteError(failed.error, failed.path);
  }
  return result;
}

// Every file on the disk before the install marker is written.
Result FinishCopies(CopyBlocks& blocks) {
  if (BlockFailure failed = FinishBlocks(blocks); failed.error != 0) {
    return ResultForWriteError(failed.error, failed.path);
  }
  return Result();
}

}  // namespace

std::string InstallMarkerText(const Manifest& manifest) {
  const std::string region =
      manifest.region.empty()
          ? std::string()
          : fmt::format("region = \"{}\"  # {}\n", manifest.region, manifest.region_label);
  // ReadInstallMarker finds manifest_version by its place at the start of a line, within the
  // marker's first 4096 bytes and between double quotes, so a change to this text has to keep all
  // three.
  return fmt::format(
      "# Vantrel: a verified install of the game. Written last by the installer,\n"
      "# after every file matched the manifest; FindGameInstall() requires it.\n"
      "manifest_version = \"{}\"\nxex_sha256 = \"{}\"\nfiles = {}\nbytes = {}\n{}",
      manifest.version, manifest.DefaultXex().sha256, manifest.files.size(),
      manifest.total_bytes, region);
}

int WriteInstallMarker(const fs::path& folder, const Manifest* manifest) {
  const std::string text = InstallMarkerText(*manifest);
  // Cleared so that a failed open that sets no errno yields EIO, not a value left from an earlier
  // call.
  errno = 0;
  const int fd = platform::Open(folder / kInstallMarkerName,
                                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return ErrorOr(errno, EIO);
  int failed = WriteAll(fd, text.data(), text.size(), 0);
  if (failed == 0 && ::fsync(fd) != 0) failed = ErrorOr(errno, EIO);
  // The descriptor is closed even after a failed write, but the first error is the one kept. EINTR
  // from close is let pass, since fsync has already reported the data written.
  if (::close(fd) != 0 && failed == 0 && errno != EINTR) failed = ErrorOr(errno, EIO);
  return failed;
}

Result AbandonPartial(const DestinationPaths& paths, Result failure) {
  std::error_code ignored;
  RemoveInstallerFolder(paths.partial, ignored);
  return failure;
}

Result SwapIntoPlace(const DestinationPaths& paths, const Manifest* manifest) {
  std::error_code error;
  const fs::file_status status = fs::status(paths.folder, error);
  bool moved_aside = false;
  // Nothing has to be kept at the destination: a missing folder needs no step, and an empty one is
  // removed to free the name for the rename.
  if (!fs::exists(status) || IsEmptyFolder(paths.folder)) {
    if (fs::is_directory(status)) fs::remove(paths.folder, error);
  } else {
    if (int failed = platform::Rename(paths.folder, paths.previous)) {
      return Result(ResultKind::write_error,
                    fmt::format("Cannot move the previous install at {} aside: {}.",
                                paths.folder.string(), std::strerror(failed)),
                    paths.folder.string());
    }
    moved_aside = true;
    AtPoint("between renames");
  }
  if (int failed = platform::Rename(paths.partial, paths.folder)) {
    if (moved_aside) platform::Rename(paths.previous, paths.folder);
    return Result(ResultKind::write_error,
                  fmt::format("Cannot move the finished install to {}: {}.",
                              paths.folder.string(), std::strerror(failed)),
                  paths.folder.string());
  }
  // Flushes the renames in the parent before the previous install is settled, so that the old copy
  // isn't given up while the swap could still be lost.
  platform::FlushFile(paths.parent);
  if (moved_aside) SettlePreviousInstall(paths, manifest);
  return Result();
}

Result InstallGame(DiscSource& source, const fs::path& destination,
                   const ProgressCallback& callback, CancelFlag cancel, const Manifest* manifest) {
  Progress progress;
  // The check receives the address of the manifest pointer and can change it, so the uses of
  // manifest below have to come after it.
  if (Result complete = CheckSourceBeforeStreaming(source, &manifest, progress, callback);
      !complete.ok()) {
    return complete;
  }
  if (IsCancelled(cancel)) return Cancelled();

  DestinationPaths paths;
  SpacePlan plan;
  if (Result resolved = ResolveDestination(destination, &paths); !resolved.ok()) return resolved;
  if (Result contents = CheckDestinationContents(paths, manifest, false, &plan); !contents.ok()) {
    return contents;
  }
  // Passes the reclaimable bytes along because nothing has been removed yet; the later check
  // passes 0 once the leftover partial folder is gone.
  if (Result space = CheckFreeSpace(paths, &plan, ReclaimableBytes(paths)); !space.ok()) {
    return space;
  }

  std::error_code error;
  fs::create_directories(paths.parent, error);
  if (error) {
    return Result(ResultKind::destination_not_writable,
                  fmt::format("Cannot create {}: {}.", paths.parent.string(), error.message()),
                  paths.parent.string());
  }
  bool busy = false;
  const LockHolder lock(platform::LockFolder(paths.parent, &busy));
  if (busy) {
    return Result(ResultKind::destination_not_writable,
                  fmt::format("Another install into {} is running. Wait for it to finish, then "
                              "try again.",
                              paths.parent.string()),
                  paths.parent.string());
  }

  RestoreAfterInterruptedReinstall(paths, manifest);
  // Checked again because the destination may have changed before the lock was taken, or by the
  // restore just above.
  if (Result contents = CheckDestinationContents(paths, manifest, true, &plan); !contents.ok()) {
    return contents;
  }
  if (EntryExists(paths.partial) && !RemoveInstallerFolder(paths.partial, error)) {
    return Result(ResultKind::destination_not_writable,
                  fmt::format("Cannot remove the unfinished install at {}: {}.",
                              paths.partial.string(), error.message()),
                  paths.partial.string());
  }
  if (Result space = CheckFreeSpace(paths, &plan, 0); !space.ok()) return space;

  // mkdir fails on an entry that is already there, so a folder that appeared since the removal
  // above isn't taken over.
  if (::mkdir(paths.partial.c_str(), 0777) != 0) {
    const std::string why = errno == EEXIST ? "it already exists" : std::strerror(errno);
    return Result(ResultKind::destination_not_writable,
                  fmt::format("Cannot create {}: {}. Choose another folder.",
                              paths.partial.string(), why),
                  paths.partial.string());
  }
  const fs::path partial_marker = paths.partial / kPartialMarkerName;
  const int marker_fd =
      platform::Open(partial_marker, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (marker_fd < 0) {
    return AbandonPartial(paths, ResultForWriteError(ErrorOr(errno, EIO), partial_marker.string()));
  }
  ::close(marker_fd);
  // The folder is the installer's own only once its marker is on the disk with it.
  platform::FlushFile(paths.partial);
  platform::FlushFile(paths.parent);

  const std::unique_ptr<CopyBlocks> blocks = StartCopyRing();
  std::set<fs::path> folders{paths.partial};
  progress.phase = kPhaseCopying;
  for (const ReadOrderEntry& pair : ReadOrder(source, manifest->files)) {
    const fs::path target = paths.partial / fs::path(std::string(pair.row->path));
    if (int failed = MakeFolders(target.parent_path(), paths.partial, &folders)) {
      return AbandonPartial(paths, ResultForWriteError(failed, target.parent_path().string()));
    }
    progress.current_file = pair.row->path;
    Report(callback, progress);
    Result copied = CopyOne(source, pair, target, *blocks, progress, callback, cancel);
    if (!copied.ok()) {
      DropBlocks(*blocks);
      return AbandonPartial(paths, std::move(copied));
    }
    ++progress.files_done;
    AtPoint("file copied");
  }
  // Blocks can still be on their way to the disk after the loop, and a late write failure has to
  // stop the install marker from being written.
  if (Result finished = FinishCopies(*blocks); !finished.ok()) {
    return AbandonPartial(paths, std::move(finished));
  }
  progress.phase = kPhaseDone;
  progress.current_file = {};
  Report(callback, progress);
  // The last point where InstallGame honours a cancel; from here the install runs to its end or to
  // an error.
  if (IsCancelled(cancel)) return AbandonPartial(paths, Cancelled());

  if (int failed = WriteInstallMarker(paths.partial, manifest)) {
    return AbandonPartial(
        paths, ResultForWriteError(failed, (paths.partial / kInstallMarkerName).string()));
  }
  AtPoint("marker written");
  // Goes after the install marker is flushed, so the folder carries at least one of the two
  // markers throughout the change.
  fs::remove(partial_marker, error);
  // Flushing the folders puts their entries on the disk before the rename gives the tree its final
  // name.
  for (const fs::path& folder : folders) platform::FlushFile(folder);

  if (Result swapped = SwapIntoPlace(paths, manifest); !swapped.ok()) {
    return AbandonPartial(paths, std::move(swapped));
  }
  std::fprintf(stderr, "[install] installed %zu files (%s) to %s\n", manifest->files.size(),
               FormatSize(manifest->total_bytes).c_str(), paths.folder.c_str());
  return Result();
}

}  // namespace install
