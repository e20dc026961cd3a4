// The install transaction: the sample installed from its image and its folder (every file
// checked by sha256sum, the marker's exact text, the progress reports, the closing line); a
// table of failures, each with its kind and text and what it leaves on disk; and the
// transaction's own cases: a lock held by another process, an unfinished copy left behind,
// a reinstall over a player's file, an empty folder, a manifest without a region.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/folder.h"
#include "runtime/install/transaction.h"
#include "runtime/install/verify.h"
#include "tests/runtime/install/install_test_util.h"
#include "tests/runtime/install/made_game.h"
#include "tests/support/child_process.h"
#include "tests/support/program_child.h"

namespace install {
namespace {

namespace fs = std::filesystem;
using install_test::Open;
using install_test::SampleBuild;
using install_test::TempFolder;
using install_test::WriteText;

// sha256sum -c over the manifest's rows in the folder: the outside check of every file.
bool AllFilesMatch(const fs::path& folder, const Manifest& manifest) {
  // The list goes beside the folder, not in it, so the check adds nothing to the install. Files
  // the manifest doesn't name are not looked at, which is why a folder that also holds a player's
  // file can still match.
  const fs::path list = folder.parent_path() / (folder.filename().string() + ".sums");
  std::string text;
  // One row is the hash, two spaces and the path, the form sha256sum reads back. The paths are
  // relative, so the command below has to change into the folder first.
  for (const ManifestFile& row : manifest.files) text += fmt::format("{}  {}\n", row.sha256, row.path);
  WriteText(list, text);
  const std::string command =
      fmt::format("cd '{}' && sha256sum --quiet -c '{}' >/dev/null 2>&1", folder.string(),
                  list.string());
  // Zero means that the cd worked and that each listed file was there with the right hash; a
  // missing file or folder gives a nonzero status just as a wrong hash does.
  const int status = std::system(command.c_str());
  fs::remove(list);
  return status == 0;
}

std::string ShaOfFile(const fs::path& path) {
  return install_test::Sha256Of(test_support::ReadWholeFile(path));
}

// Names in the folder that end in ".partial" or ".previous".
std::vector<std::string> Siblings(const fs::path& parent) {
  // The iterator throws when the parent doesn't exist, so a caller that can't be sure of the
  // parent checks for it first. Folders below the parent are not searched.
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(parent)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".partial") || name.ends_with(".previous")) names.push_back(name);
  }
  return names;
}

class SampleInstall : public testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test's body, so a sample that isn't built shows
  // up as this one message rather than as a string of failed installs.
  void SetUp() override {
    ASSERT_TRUE(fs::exists(SampleBuild() / "folder" / "default.xex")) << "the sample isn't built";
  }
};

TEST_F(SampleInstall, FromImageAndFolderWithMarkerProgressAndLine) {
  const Manifest& manifest = SupportedManifest();
  for (const fs::path& from : {SampleBuild() / "sample.iso", SampleBuild() / "folder"}) {
    SCOPED_TRACE(from.string());
    TempFolder temp;
    // Neither "Games" nor "Driftmoor" exists yet, so the install has to make the parent as well as
    // the folder.
    const fs::path destination = temp / "Games" / "Driftmoor";
    std::unique_ptr<DiscSource> source;
    ASSERT_TRUE(Open(from, &source).ok());
    std::vector<Progress> reports;
    std::vector<std::string> names;
    testing::internal::CaptureStderr();
    const Result result = InstallGame(
        *source, destination,
        [&](const Progress& p) {
          reports.push_back(p);
          // The name is kept as a string of its own, so the comparison of orders further down
          // doesn't depend on how long the text behind the report lasts.
          names.emplace_back(p.current_file);
        },
        nullptr, &manifest);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(ResultKindName(result.kind), std::string("none")) << result.message;
    EXPECT_TRUE(AllFilesMatch(destination, manifest));
    // The whole text is compared, so a change in the marker's wording, key order or line breaks
    // fails here. With a region it has seven lines: two of comment and five of values.
    EXPECT_EQ(test_support::ReadWholeFile(destination / kInstallMarkerName),
              fmt::format("# Vantrel: a verified install of the game. Written last by the "
                          "installer,\n# after every file matched the manifest; FindGameInstall() "
                          "requires it.\nmanifest_version = \"{}\"\nxex_sha256 = \"{}\"\nfiles = "
                          "8\nbytes = 213741\nregion = \"usa\"  # USA\n",
                          manifest.version, manifest.DefaultXex().sha256));
    EXPECT_FALSE(fs::exists(destination / kPartialMarkerName));
    EXPECT_TRUE(Siblings(destination.parent_path()).empty());
    // Sizes in the closing line count 1,000 bytes to the KB: 213,741 bytes give 213.7, where 1,024
    // would give 208.7. The comparison also shows that nothing else was written to standard error.
    EXPECT_EQ(log, "[install] installed 8 files (213.7 KB) to " + destination.string() + "\n");

    // The least a run can report is one checking, one copying and one done; the loop below relies
    // on the first and the last being the other two phases.
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front().phase, kPhaseChecking);
    EXPECT_EQ(reports.front().files_total, 8u);
    EXPECT_EQ(reports.back().phase, kPhaseDone);
    EXPECT_EQ(reports.back().bytes_done, 213741u);
    EXPECT_EQ(reports.back().files_done, 8u);
    EXPECT_TRUE(reports.back().current_file.empty());
    std::vector<std::string> files;
    for (std::size_t i = 1; i + 1 < reports.size(); ++i) {
      EXPECT_EQ(reports[i].phase, kPhaseCopying);
      EXPECT_GE(reports[i].bytes_done, reports[i - 1].bytes_done);
      // Reports in a row for one file count once, so a large file may report many times. A file
      // that came back after another would be listed twice and fail the comparison with the read
      // order.
      if (files.empty() || files.back() != names[i]) files.push_back(names[i]);
    }
    // The expected order is worked out from the source by ReadOrder, so it may differ between the
    // image and the folder and from the order of the manifest's rows.
    std::vector<std::string> order;
    for (const ReadOrderEntry& pair : ReadOrder(*source, manifest.files)) {
      order.emplace_back(pair.row->path);
    }
    EXPECT_EQ(files, order);
  }
}

struct FailureCase {
  // One row of the failure table. Its message is a function because the text can depend on the
  // damaged file, whose hash is known only after after_open has run. An empty after_open means
  // that the source stays whole.
  const char* name;
  // Damages the copied source (or holds a cancel flag); runs after the source is opened.
  std::function<void(const fs::path& disc, std::atomic<bool>& cancel)> after_open;
  bool cancel_from_callback;
  ResultKind kind;
  std::function<std::string(const fs::path& disc)> message;
  // This matters for the fresh destination only; the other one's parent is there before the
  // install starts.
  bool folder_made;  // whether the destination's parent was made
};

TEST_F(SampleInstall, FailuresLeaveAnInstallAtTheDestinationUntouched) {
  const Manifest& manifest = SupportedManifest();
  const std::string victim(manifest.files[1].path);
  const FailureCase cases[] = {
      {"a flipped byte in a data file",
       [&](const fs::path& disc, std::atomic<bool>&) {
         // One flipped bit leaves the file's size as it was, so only the hash can give the damage
         // away.
         std::string bytes = test_support::ReadWholeFile(disc / victim);
         bytes[7] ^= 1;
         WriteText(disc / victim, bytes);
       },
       false, ResultKind::corrupt_file,
       [&](const fs::path& disc) {
         // The hash in the expected text is taken from the damaged file on disk, apart from the
         // installer's own reckoning.
         return fmt::format("{} does not match the original disc: its SHA-256 is {}, expected {}. "
                            "The dump is damaged; dump the disc again.",
                            victim, ShaOfFile(disc / victim), manifest.files[1].sha256);
       },
       true},
      {"a source file cut short after the source was opened",
       [&](const fs::path& disc, std::atomic<bool>&) { fs::resize_file(disc / victim, 10); },
       false, ResultKind::read_error,
       [&](const fs::path&) {
         return fmt::format("Cannot read {} from the source: the data ends early (the file is "
                            "truncated, or changed while being read). If the disc image is on a "
                            "removable drive, check that it is still connected.",
                            victim);
       },
       true},
      {"cancel set before the call",
       [](const fs::path&, std::atomic<bool>& cancel) { cancel = true; }, false,
       ResultKind::cancelled, [](const fs::path&) { return "Installation cancelled."; }, false},
      {"cancel set from the callback during the copy", nullptr, true, ResultKind::cancelled,
       [](const fs::path&) { return "Installation cancelled."; }, true},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    const fs::path disc = temp / "disc";
    // Each case damages a copy of its own, so neither the built sample nor the next case sees the
    // change.
    fs::copy(SampleBuild() / "folder", disc, fs::copy_options::recursive);
    std::unique_ptr<DiscSource> source;
    ASSERT_TRUE(Open(disc, &source).ok());
    std::atomic<bool> cancel{false};
    // The damage is done once for both destinations, and after the source was opened. Done once
    // per destination, the flipped bit would be flipped back for the second install, which would
    // then succeed.
    if (c.after_open) c.after_open(disc, cancel);

    // An existing install where this one would go, and one in a fresh parent.
    const fs::path installed = temp / "installed" / "game";
    WriteText(installed / kInstallMarkerName, "manifest_version = \"old\"\n");
    WriteText(installed / "default.xex", "old");
    const fs::path fresh = temp / "fresh" / "game";
    for (const fs::path& destination : {installed, fresh}) {
      SCOPED_TRACE(destination.string());
      std::uint64_t cancelled_at = 0;
      std::uint64_t last_done = 0;
      ProgressCallback callback = [&](const Progress& p) {
        last_done = p.bytes_done;
        // The first copying report with two files done sets the flag. The exchange gives back the
        // old value, so later reports can't move cancelled_at.
        if (c.cancel_from_callback && p.phase == kPhaseCopying && p.files_done == 2 &&
            !cancel.exchange(true)) {
          cancelled_at = p.bytes_done;
        }
      };
      // Sets the flag for this destination. In the callback case after_open is empty, so the flag
      // left true by the first destination is cleared and the second run gets as far as its own
      // cancel. In the case cancelled before the call it stays true for both.
      cancel = c.after_open && cancel.load();
      testing::internal::CaptureStderr();
      const Result result = InstallGame(*source, destination, callback, &cancel, &manifest);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      EXPECT_EQ(ResultKindName(result.kind), ResultKindName(c.kind)) << result.message;
      EXPECT_EQ(result.message, c.message(disc));
      if (c.kind == ResultKind::corrupt_file) {
        EXPECT_EQ(result.detail, ShaOfFile(disc / victim));
      }
      if (c.cancel_from_callback) {
        // After the flag is set, the reported bytes may grow by one copy buffer at most: the copy
        // has to look at the flag between buffers, not only between files.
        EXPECT_LE(last_done - cancelled_at, kCopyBufferSize);
      }
      // A cancel set before the call must stop the install before it makes the fresh parent; the
      // other failures come during the copy, when the parent is already made.
      EXPECT_EQ(fs::exists(destination.parent_path()), c.folder_made || destination == installed);
      if (fs::exists(destination.parent_path())) {
        EXPECT_TRUE(Siblings(destination.parent_path()).empty());
      }
      // The earlier install must keep both its file and its marker; the fresh destination must not
      // appear at all, not even as an empty folder.
      if (destination == installed) {
        EXPECT_EQ(test_support::ReadWholeFile(installed / "default.xex"), "old");
        EXPECT_EQ(ReadInstallMarker(installed), "old");
      } else {
        EXPECT_FALSE(fs::exists(fresh));
      }
    }
  }
}

// Either rename of the swap made to fail by a path under a regular file: the messages, and
// the earlier install in place afterwards.
TEST(SwapIntoPlace, ARenameThatFailsLeavesTheEarlierInstallInPlace) {
  struct SwapCase {
    const char* name;
    bool partial_under_file;  // else the previous folder's path is under the file
    std::string message;      // "{D}" stands for the destination
  };
  // A path that runs through a regular file fails with "Not a directory" for root too, whom
  // permission bits would not stop, so the messages are the same whoever runs the test.
  const SwapCase cases[] = {
      {"moving the earlier install aside fails", false,
       "Cannot move the previous install at {D} aside: Not a directory."},
      {"moving the copy into place fails, and the earlier install is moved back", true,
       "Cannot move the finished install to {D}: Not a directory."},
  };
  for (const SwapCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    DestinationPaths paths;
    paths.parent = temp.path();
    paths.folder = temp / "game";
    paths.partial = temp / "game.partial";
    paths.previous = temp / "game.previous";
    WriteText(paths.folder / kInstallMarkerName, "manifest_version = \"old\"\n");
    WriteText(paths.folder / "default.xex", "old");
    WriteText(paths.partial / "default.xex", "new");
    // One of the two paths is now pointed below this file. With the previous folder's path there,
    // the first rename fails; with the partial's there, the first succeeds and the second fails,
    // so the swap has to undo the first.
    WriteText(temp / "file", "a regular file");
    (c.partial_under_file ? paths.partial : paths.previous) =
        temp / "file" / (c.partial_under_file ? "game.partial" : "game.previous");
    const Result result = SwapIntoPlace(paths, &SupportedManifest());
    std::string message = c.message;
    // Each message must hold "{D}": without it find gives npos and replace throws.
    message.replace(message.find("{D}"), 3, paths.folder.string());
    EXPECT_EQ(ResultKindName(result.kind), ResultKindName(ResultKind::write_error));
    EXPECT_EQ(result.message, message);
    EXPECT_EQ(result.subject, paths.folder.string());
    EXPECT_EQ(test_support::ReadWholeFile(paths.folder / "default.xex"), "old");
    EXPECT_EQ(ReadInstallMarker(paths.folder), "old");
    // In the second case the earlier install had been moved to this path, so its absence shows
    // that it was moved back and not copied.
    EXPECT_FALSE(fs::exists(temp / "game.previous"));
    if (!c.partial_under_file) {  // the finished copy is left for the caller to remove
      EXPECT_EQ(test_support::ReadWholeFile(paths.partial / "default.xex"), "new");
    }
  }
}

// A small game of the test's own, installed from its folder.
class MadeInstall : public testing::Test {
 protected:
  void Make(std::string_view region = "usa") {
    // The files add up to 5,000 + 60 + 70,000 + 0 = 75,060 bytes, the total the marker test
    // expects. One file is empty and one lies two folders down, so both are covered by each
    // install.
    made_ = install_test::MakeGameFolder(
        temp_ / "disc",
        {{"default.xex", 5000}, {"DFM/ZDIR.BIN", 60}, {"DFM/A.BIN", 70000}, {"DFM/B/C.BIN", 0}},
        region, "USA");
    ASSERT_TRUE(Open(temp_ / "disc", &source_).ok());
  }
  // Make has to run first, as the source and the manifest come from it. The install gets no
  // progress callback and no cancel flag, and what it logs is kept for the tests' failure
  // messages.
  Result Install(const fs::path& destination) {
    testing::internal::CaptureStderr();
    Result result = InstallGame(*source_, destination, {}, nullptr, &made_->manifest);
    log_ = testing::internal::GetCapturedStderr();
    return result;
  }

  // Members are destroyed in reverse order, so the source goes before the folder it was opened
  // from.
  TempFolder temp_;
  std::unique_ptr<install_test::MadeManifest> made_;
  std::unique_ptr<DiscSource> source_;
  std::string log_;
};

TEST_F(MadeInstall, RefusedAtOnceWhileAnotherHoldsTheParent) {
  Make();
  const fs::path parent = temp_ / "Games";
  fs::create_directory(parent);
  // The child sends one byte through ready once it has tried for the lock; it then holds the lock
  // until release is closed.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    bool busy = false;
    const platform::FolderLock lock = platform::LockFolder(parent, &busy);
    const char ok = lock != platform::kNoFolderLock ? 'y' : 'n';
    if (::write(ready[1], &ok, 1) != 1) _exit(1);
    char ignored;
    // The read ends when the last write end of release is closed. The child closed its own copy
    // above; had it kept that, it would wait for itself for ever.
    while (::read(release[0], &ignored, 1) > 0) {
    }
    // Leaves without running destructors or the rest of the test run, which belong to the parent
    // process.
    _exit(0);
  }
  ::close(release[0]);
  char ok = 0;
  // Waits for the child's answer, so the install below can't start before the lock is held.
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  const Result result = Install(parent / "game");
  ::close(release[1]);
  test_support::CollectChild(child, ready[0], ready[1]);
  EXPECT_EQ(result.kind, ResultKind::destination_not_writable);
  EXPECT_EQ(result.message, "Another install into " + parent.string() +
                                " is running. Wait for it to finish, then try again.");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(parent)) {
    names.push_back(entry.path().filename().string());
  }
  // The refused install left neither a game folder nor a partial one. The lock file stays behind
  // and is expected.
  EXPECT_EQ(names, std::vector<std::string>{platform::kFolderLockFileName});
  // A holder in this process refuses it the same way.
  bool busy = false;
  const platform::FolderLock held = platform::LockFolder(parent, &busy);
  ASSERT_NE(held, platform::kNoFolderLock);
  // The message names the parent and not the destination, so an install to "other" gives the same
  // text as the one to "game".
  EXPECT_EQ(Install(parent / "other").message, result.message);
  platform::UnlockFolder(held);
  // And once it is released the install goes ahead.
  EXPECT_TRUE(Install(parent / "game").ok());
}

TEST_F(MadeInstall, TransactionCases) {
  Make();
  const fs::path game = temp_ / "game";

  // An unfinished copy of an earlier run is removed and the install starts over.
  WriteText(temp_ / "game.partial" / kPartialMarkerName, "");
  // Had the leftover copy been taken up again, this file's wrong content would fail the hash check
  // below.
  WriteText(temp_ / "game.partial" / "DFM" / "A.BIN", "half");
  ASSERT_TRUE(Install(game).ok()) << log_;
  EXPECT_TRUE(AllFilesMatch(game, made_->manifest));
  EXPECT_TRUE(Siblings(temp_.path()).empty());

  // A reinstall keeps the player's own file and leaves no ".previous".
  WriteText(game / "mods" / "livery.txt", "mine");
  // A file the manifest lists is replaced by the disc's copy, while the one under "mods", which it
  // doesn't list, has to be carried over.
  WriteText(game / "DFM" / "A.BIN", "an old copy");
  ASSERT_TRUE(Install(game).ok()) << log_;
  EXPECT_EQ(test_support::ReadWholeFile(game / "mods" / "livery.txt"), "mine");
  EXPECT_TRUE(AllFilesMatch(game, made_->manifest));
  EXPECT_TRUE(Siblings(temp_.path()).empty());
  EXPECT_EQ(ReadInstallMarker(game), made_->manifest.version);

  // An empty existing folder is replaced.
  const fs::path empty = temp_ / "empty";
  fs::create_directory(empty);
  ASSERT_TRUE(Install(empty).ok()) << log_;
  EXPECT_TRUE(AllFilesMatch(empty, made_->manifest));
}

TEST_F(MadeInstall, MarkerOfAManifestWithoutARegionHasSixLines) {
  Make("");
  ASSERT_TRUE(Install(temp_ / "game").ok()) << log_;
  const std::string marker = test_support::ReadWholeFile(temp_ / "game" / kInstallMarkerName);
  // Two comment lines, then the version, the executable's hash, the file count and the byte count;
  // the region's line is left out altogether, not written empty.
  EXPECT_EQ(std::count(marker.begin(), marker.end(), '\n'), 6);
  EXPECT_TRUE(marker.ends_with(fmt::format("files = 4\nbytes = {}\n", 75060)));
  EXPECT_EQ(marker.find("region"), std::string::npos);
}

}  // namespace
}  // namespace install
