// Switching portable mode on and off with a stand-in game copier: what is copied and left
// out, every refusal before anything is copied, what a failure leaves behind, and the
// sentences in their order. The real copier (a checked install) is the command line's test.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/folder.h"
#include "runtime/install/manifest.h"
#include "runtime/install/portable_mode.h"
#include "runtime/install/transaction.h"
#include "runtime/install/verify.h"
#include "tests/runtime/install/own_folders.h"
#include "tests/support/unprivileged_child.h"

namespace {

using namespace install;
using install_test::SampleBuild;
using install_test::WriteText;
namespace fs = std::filesystem;

// A file that can't be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The sample's files with the install marker: a current install.
void MakeInstalledGame(const fs::path& folder) {
  // Makes the parent alone: the recursive copy creates the folder itself and puts the sample's
  // files straight into it.
  fs::create_directories(folder.parent_path());
  fs::copy(fs::absolute(SampleBuild() / "folder"), folder, fs::copy_options::recursive);
  // A failed ASSERT leaves this helper, not the test that called it, which then goes on with a
  // folder that isn't a current install.
  ASSERT_EQ(WriteInstallMarker(folder, &SupportedManifest()), 0);
}

// The start-up lock of a data folder, held as a running copy of the program holds it.
class HeldLock {
 public:
  // The lock is held by the test's own process, so the tests that use it rely on a second lock
  // from the same process being refused as well. As a side effect the data folder and its logs
  // folder exist afterwards.
  explicit HeldLock(const fs::path& data_folder) {
    fs::create_directories(data_folder / "logs");
    bool busy = false;
    lock_ = platform::LockFolder(data_folder / "logs", &busy);
    // A constructor can't use gtest's ASSERT macros, so a failure here is recorded and the test
    // carries on.
    EXPECT_NE(lock_, platform::kNoFolderLock);
  }
  ~HeldLock() { platform::UnlockFolder(lock_); }

 private:
  platform::FolderLock lock_;
};

struct CopierCall {
  fs::path game, into;
};

// Runs the switch between two folders below the temporary root: program_, which is to become
// portable, and user_, the computer's own data folder. The tests fill these, call On or Off, then
// look at the result, the recorded copier calls, the messages and the files on disk.
class PortableSwitch : public install_test::OwnFolders {
 protected:
  void SetUp() override {
    // Has to come first: it sets root_ and points the environment into the temporary folder. Asked
    // for earlier, the user data folder could be the real one of whoever runs the tests.
    OwnFolders::SetUp();
    program_ = root_ / "prog";
    fs::create_directories(program_);
    user_ = paths::UserDataFolder();
  }

  // A copier that makes into with one file, or fails with failure.
  GameCopier Copier(Result failure = Result()) {
    // The failure is captured by value, as the parameter is gone when the copier runs. The fixture
    // is captured by pointer, so a copier must not outlive its test.
    return [this, failure](const fs::path& game, const fs::path& into) {
      // Recorded before the failure is returned, so a failing copier leaves an entry too, and an
      // empty calls_ means that the switch never got as far as the game.
      calls_.push_back({game, into});
      if (!failure.ok()) return failure;
      fs::create_directories(into);
      WriteText(into / "default.xex", "copied");
      return Result();
    };
  }

  Result On(GameCopier copier) {
    Result result;
    // Messages start afresh with each switch, but calls_ keeps growing through a test. A test that
    // switches more than once sees the calls of all its switches together.
    messages_.clear();
    PortableOn(&result, program_, user_, copier, &messages_, SupportedManifest());
    return result;
  }

  Result Off(GameCopier copier) {
    Result result;
    messages_.clear();
    // The portable paths are worked out anew from program_ at each call and handed in directly, so
    // a test can change program_ or user_ beforehand without recording a program path.
    PortableOff(&result, paths::MakePortablePaths(program_, true), user_, copier, &messages_,
                SupportedManifest());
    return result;
  }

  // Tests may point these elsewhere before a switch. On and Off read them at the time of the call.
  fs::path program_, user_;
  std::vector<CopierCall> calls_;
  Messages messages_;
};

TEST_F(PortableSwitch, OnCopiesTheDataAndTheGameAndWritesTheMarkerLast) {
  WriteText(user_ / "settings.toml", "volume = 3\n");
  WriteText(user_ / "saves" / "slot1.sav", "save!");
  WriteText(user_ / "game-location", (user_ / "game").string());
  WriteText(user_ / "game-location.tmp", "x");
  WriteText(user_ / ".write-check", "1");
  WriteText(user_ / "logs" / platform::kFolderLockFileName, "");
  WriteText(user_ / "game.partial" / "half", "x");
  fs::create_symlink("/etc/hostname", user_ / "link");
  MakeInstalledGame(user_ / "game");
  // Two days back, so that a time kept from the source can't be mistaken for the time of the copy.
  const fs::file_time_type old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(user_ / "saves" / "slot1.sav", old_time);
  // Set after the save was written, since creating a file in a folder renews the folder's own
  // time. The copy faces the same order: a folder's time lasts only if it is set once its contents
  // are in place.
  fs::last_write_time(user_ / "saves", old_time);

  const Result result = On(Copier());
  ASSERT_TRUE(result.ok()) << result.message;

  const fs::path data = program_ / "data";
  EXPECT_EQ(Read(data / "settings.toml"), "volume = 3\n");
  EXPECT_EQ(Read(data / "saves" / "slot1.sav"), "save!");
  EXPECT_EQ(fs::last_write_time(data / "saves" / "slot1.sav"), old_time);
  EXPECT_EQ(fs::last_write_time(data / "saves"), old_time);
  for (const char* left_out : {"game-location", "game-location.tmp", ".write-check", "link",
                               "logs/.vantrel-lock", "game.partial", ".vantrel-portable-partial"}) {
    // Looks at the entry itself without following it. A plain exists() would follow a copied link
    // and report it absent if its target were missing, and the check would pass wrongly.
    EXPECT_FALSE(fs::exists(fs::symlink_status(data / left_out))) << left_out;
  }
  // The folder is copied even though the lock file, its sole content here, is left out.
  EXPECT_TRUE(fs::is_directory(data / "logs"));
  EXPECT_FALSE(fs::exists(program_ / "data.partial"));
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].game, user_ / "game");
  // The game goes into data.partial beside the settings, and the whole folder gets its final name
  // afterwards. That is why the copier sees data.partial/game while the message below speaks of
  // data/game.
  EXPECT_EQ(calls_[0].into, program_ / "data.partial" / "game");
  EXPECT_EQ(Read(data / "game" / "default.xex"), "copied");
  EXPECT_EQ(Read(program_ / "portable.txt"), kPortableMarkerText);
  EXPECT_FALSE(fs::exists(program_ / "portable.txt.tmp"));
  EXPECT_TRUE(fs::exists(user_ / "game" / "default.xex")) << "nothing is removed at the source";

  // The count covers settings.toml with 11 bytes and slot1.sav with 5, hence 2 files and 16 bytes.
  // The game and the files left out aren't in it, and of those left out the link alone is named.
  const std::vector<std::string> expected = {
      "Copied settings, saves and logs (2 files, 16 bytes) from " + user_.string() + " to " +
          data.string() + ".",
      "Not copied (a link or a special file): " + (user_ / "link").string(),
      "Copied the game to " + (data / "game").string() + " and checked every file.",
      "Portable mode is on (" + (program_ / "portable.txt").string() +
          "): Vantrel keeps everything in " + program_.string() +
          " now. Move or copy that whole folder to take it all along.",
      "Nothing was removed: the old copies are still in " + user_.string() +
          ". Delete them once you're happy with the portable folder, or keep them as a backup.",
  };
  EXPECT_EQ(messages_, expected);

  // The marker written by the first switch now stops a second one, with a message of its own
  // instead of the one for a data folder that holds files.
  const Result again = On(Copier());
  EXPECT_EQ(again.kind, ResultKind::destination_not_empty);
  EXPECT_EQ(again.message, "Portable mode is already on (" + (program_ / "portable.txt").string() +
                               " is there): nothing was copied.");
}

TEST_F(PortableSwitch, OnWithoutDataOrGameSaysSoAndRemovesNothing) {
  fs::create_directories(program_ / "data");  // an empty one is replaced
  ASSERT_TRUE(On(Copier()).ok());
  EXPECT_TRUE(calls_.empty());
  // With nothing copied there are no old copies to speak of, so the closing sentence about them is
  // missing and the list ends at the third message.
  const std::vector<std::string> expected = {
      user_.string() + " holds no settings, saves or logs: nothing of them to copy.",
      "No installed game was found, so none was copied: Vantrel installs it into " +
          (program_ / "data" / "game").string() + " at its first start.",
      "Portable mode is on (" + (program_ / "portable.txt").string() +
          "): Vantrel keeps everything in " + program_.string() +
          " now. Move or copy that whole folder to take it all along.",
  };
  EXPECT_EQ(messages_, expected);
  EXPECT_TRUE(fs::is_directory(program_ / "data"));
}

TEST_F(PortableSwitch, OnNamesAGameOutsideTheDataFolderAmongTheOldCopies) {
  const fs::path elsewhere = root_ / "games" / "kelvane";
  MakeInstalledGame(elsewhere);
  // The game-location file is the sole pointer to this game. The switch has to follow it to find
  // the source, and has to name that place at the end, as deleting the user data folder wouldn't
  // remove the game.
  WriteText(user_ / "game-location", elsewhere.string());
  ASSERT_TRUE(On(Copier()).ok());
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].game, elsewhere);
  EXPECT_EQ(messages_.back(), "Nothing was removed: the old copies are still in " + user_.string() +
                                  " (and the game in " + elsewhere.string() +
                                  "). Delete them once you're happy with the portable folder, or "
                                  "keep them as a backup.");
}

// Refusals before anything is copied: no copier call, no data folder, no marker.
struct OnRefusal {
  const char* name;
  // Prepares the obstacle after the folders were reset. May be empty when the case needs nothing
  // on disk.
  std::function<void(const fs::path& program, const fs::path& user, const fs::path& root)> make;
  ResultKind kind;
  std::string message;  // {P} the program's folder, {U} the user data folder, {R} the temp root
  // Runs the switch with the relative path "prog" in place of the absolute program folder.
  bool program_relative = false;
};

std::string Expand(std::string text, const fs::path& program, const fs::path& user,
                   const fs::path& root) {
  for (const auto& [key, value] : {std::pair{"{P}", program}, {"{U}", user}, {"{R}", root}}) {
    // Repeats until the key is gone, as a message may name a folder several times: "{P}/data and
    // {P}/x" takes two rounds. The 3 is the length of each key. A folder whose own path held its
    // key would keep the loop going for ever.
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) {
      text.replace(at, 3, value.string());
    }
  }
  return text;
}

TEST_F(PortableSwitch, OnRefusesBeforeCopyingAnything) {
  // The three data.partial cases fix what counts as an unfinished copy that may be deleted: a real
  // folder with the marker in it as a file. The link case puts a marker file in the folder it
  // points to, so a check that followed the link would accept it and clear out a folder elsewhere.
  const std::vector<OnRefusal> cases = {
      {"a relative program folder", {}, ResultKind::not_found,
       "Vantrel can't tell which folder it runs from, so it can't make that folder portable. "
       "Start it with the vantrel.sh in that folder.",
       true},
      {"a portable data folder that holds files",
       [](const fs::path& program, const fs::path&, const fs::path&) {
         WriteText(program / "data" / "old.sav", "x");
       },
       ResultKind::destination_not_empty,
       "{P}/data already holds files (from an earlier portable setup?), so nothing was copied. "
       "To use them as they are, create {P}/portable.txt yourself. To copy this computer's data "
       "instead, move {P}/data somewhere else first."},
      {"a data.partial without its marker",
       [](const fs::path& program, const fs::path&, const fs::path&) {
         WriteText(program / "data.partial" / "mine.txt", "x");
       },
       ResultKind::destination_not_empty,
       "{P}/data.partial is in the way, and it isn't an unfinished copy of Vantrel's. Move it or "
       "delete it, then try again."},
      {"a data.partial whose marker is a folder",
       [](const fs::path& program, const fs::path&, const fs::path&) {
         fs::create_directories(program / "data.partial" / kUnfinishedCopyMarker);
       },
       ResultKind::destination_not_empty,
       "{P}/data.partial is in the way, and it isn't an unfinished copy of Vantrel's. Move it or "
       "delete it, then try again."},
      {"a data.partial that is a link",
       [](const fs::path& program, const fs::path&, const fs::path& root) {
         fs::create_directories(root / "elsewhere");
         WriteText(root / "elsewhere" / kUnfinishedCopyMarker, "");
         fs::create_directory_symlink(root / "elsewhere", program / "data.partial");
       },
       ResultKind::destination_not_empty,
       "{P}/data.partial is in the way, and it isn't an unfinished copy of Vantrel's. Move it or "
       "delete it, then try again."},
      {"a recorded game that isn't there",
       [](const fs::path&, const fs::path& user, const fs::path& root) {
         WriteText(user / "game-location", (root / "unplugged" / "game").string());
       },
       ResultKind::not_found,
       "The game is installed in {R}/unplugged/game, which isn't there now or isn't a current "
       "install (a drive not connected?), so nothing was copied. Connect it and try again. If "
       "it's gone for good, delete {U}/game-location and try again: Vantrel then installs the "
       "game into {P}/data/game at its first start."},
  };
  for (const OnRefusal& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before left behind. The link to a folder elsewhere is removed as a
    // link, its target untouched.
    fs::remove_all(program_);
    fs::remove_all(user_);
    fs::create_directories(program_);
    fs::create_directories(user_);
    // Gives the switch something to copy, so that the check for data/settings.toml below could
    // fail if a refusal came too late.
    WriteText(user_ / "settings.toml", "x");
    // The first case has no preparation, and calling an empty std::function throws.
    if (c.make) c.make(program_, user_, root_);
    const fs::path saved = program_;
    if (c.program_relative) program_ = "prog";
    const Result result = On(Copier());
    // Put back before the checks, which look for files below the absolute folder, and before the
    // next round, which deletes and remakes it.
    program_ = saved;
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(result.message, Expand(c.message, program_, user_, root_));
    EXPECT_TRUE(calls_.empty());
    EXPECT_FALSE(fs::exists(program_ / "portable.txt"));
    // Asks for the copied file, not for the data folder, because one case makes that folder itself
    // and it has to stay.
    EXPECT_FALSE(fs::exists(program_ / "data" / "settings.toml"));
  }
}

TEST_F(PortableSwitch, OnRefusesAProgramFolderInsideTheDataFolder) {
  // With the program in here, data.partial would lie inside the very tree being copied.
  program_ = user_ / "bin";
  fs::create_directories(program_);
  WriteText(user_ / "settings.toml", "x");
  const Result result = On(Copier());
  EXPECT_EQ(result.kind, ResultKind::destination_not_writable);
  EXPECT_EQ(result.message, "Vantrel's folder, " + program_.string() +
                                ", is inside this computer's data folder (" + user_.string() +
                                "): nothing was copied. Move Vantrel's folder somewhere else first.");
  EXPECT_EQ(result.subject, program_.string());
  EXPECT_FALSE(fs::exists(program_ / "data.partial"));
}

TEST_F(PortableSwitch, OnRefusesADataFolderInUseByARunningCopy) {
  WriteText(user_ / "settings.toml", "x");
  Result result;
  {
    // Held for this block alone, so the second switch at the end of the test finds the folder
    // free. That one also proves that the refused switch and itself leave no lock in the way.
    HeldLock held(user_);
    result = On(Copier());
  }
  EXPECT_EQ(result.kind, ResultKind::destination_not_writable);
  EXPECT_EQ(result.message, user_.string() +
                                " is in use by a running copy of Vantrel. Close it, then try "
                                "again: nothing was copied.");
  EXPECT_FALSE(fs::exists(program_ / "data.partial"));
  EXPECT_TRUE(On(Copier()).ok()) << "the lock is released with the switch";
}

// Run by a user other than root, whom permission bits bind.
TEST_F(PortableSwitch, OnRefusesAnUnwritableProgramFolderAndDropsAFailedDataCopy) {
  WriteText(user_ / "settings.toml", "x");
  ASSERT_EQ(::chmod(user_.c_str(), 0755), 0);
  // The child may enter and list the folder but not create data.partial in it. Root would pass
  // over these bits, which is why the switch runs as another user.
  ASSERT_EQ(::chmod(program_.c_str(), 0555), 0);
  const std::optional<std::string> unwritable = test_support::RunUnprivileged([&] {
    // Kind and message are joined into one string, as that is what comes back from the child.
    // Changes to the fixture's own members aren't relied on afterwards.
    const Result result = On(Copier());
    return std::string(ResultKindName(result.kind)) + ": " + result.message;
  });
  ASSERT_TRUE(unwritable.has_value());
  EXPECT_EQ(*unwritable, "destination_not_writable: Vantrel can't write to " + program_.string() +
                             " (Permission denied): nothing was copied.");

  // Now the child can write here, so the switch gets past the check that stopped it before and
  // fails in the middle of the data copy instead.
  ASSERT_EQ(::chmod(program_.c_str(), 0777), 0);
  WriteText(user_ / "secret.sav", "x");
  // Readable by its owner alone, so the child fails on this one file while the folder around it is
  // still open to it.
  ASSERT_EQ(::chmod((user_ / "secret.sav").c_str(), 0600), 0);
  const std::optional<std::string> unreadable = test_support::RunUnprivileged([&] {
    const Result result = On(Copier());
    return std::string(ResultKindName(result.kind)) + ": " + result.message;
  });
  ASSERT_TRUE(unreadable.has_value());
  EXPECT_EQ(*unreadable, "write_error: Couldn't copy " + (user_ / "secret.sav").string() + " to " +
                             (program_ / "data.partial" / "secret.sav").string() +
                             " (Permission denied): nothing was changed.");
  // The half-made copy is gone although the failure came after it was begun, and a later attempt
  // starts with nothing in the way.
  EXPECT_FALSE(fs::exists(program_ / "data.partial"));
  EXPECT_FALSE(fs::exists(program_ / "portable.txt"));
}

TEST_F(PortableSwitch, OnDeletesALeftoverUnfinishedCopyAndSaysSo) {
  // The marker file is what tells this folder from a user's own: with it the leftover is deleted,
  // without it the switch refuses.
  WriteText(program_ / "data.partial" / kUnfinishedCopyMarker, kUnfinishedCopyMarkerText);
  WriteText(program_ / "data.partial" / "saves" / "half.sav", "x");
  ASSERT_TRUE(On(Copier()).ok());
  EXPECT_EQ(messages_.front(), "Deleted " + (program_ / "data.partial").string() +
                                   ", an unfinished copy from an earlier attempt.");
  // The leftover is deleted, not continued. Had the new copy been laid over it, half.sav would
  // have reached the finished data folder.
  EXPECT_FALSE(fs::exists(program_ / "data" / "saves" / "half.sav"));
}

TEST_F(PortableSwitch, AFailedGameCopyLeavesNoUnfinishedCopyAndNoMarker) {
  WriteText(user_ / "settings.toml", "x");
  MakeInstalledGame(user_ / "game");
  const Result failure(ResultKind::corrupt_file, "DFM/ZDIR.BIN does not match");
  const Result result = On(Copier(failure));
  EXPECT_EQ(result.kind, ResultKind::corrupt_file);
  // The copier's own message is passed on unchanged, so the user learns which game file was at
  // fault.
  EXPECT_EQ(result.message, failure.message);
  EXPECT_FALSE(fs::exists(program_ / "data.partial"));
  // The data folder appears by renaming data.partial once the game is in it, so a failed game copy
  // leaves neither name behind.
  EXPECT_FALSE(fs::exists(program_ / "data"));
  EXPECT_FALSE(fs::exists(program_ / "portable.txt"));
}

TEST_F(PortableSwitch, OnKeepsWhatArrivedInTheDataFolderDuringTheCopy) {
  WriteText(user_ / "settings.toml", "x");
  MakeInstalledGame(user_ / "game");
  // The copier runs after the check for an existing data folder and before the final rename.
  // Writing a file from inside it therefore hits the gap between the two, without threads or
  // timing.
  const GameCopier racing = [&](const fs::path& game, const fs::path& into) {
    WriteText(program_ / "data" / "arrived.txt", "keep me");
    return Copier()(game, into);
  };
  const Result result = On(racing);
  EXPECT_EQ(result.kind, ResultKind::write_error);
  // Compares the beginning alone, since the system's reason follows in the brackets: rfind with
  // position 0 gives 0 exactly when the message starts with this text.
  EXPECT_EQ(result.message.rfind("Couldn't rename " + (program_ / "data.partial").string() + " to " +
                                     (program_ / "data").string() + " (", 0),
            0u)
      << result.message;
  // A folder can't be renamed onto one that isn't empty, so the late file survives, and the switch
  // gives up its own copy instead.
  EXPECT_EQ(Read(program_ / "data" / "arrived.txt"), "keep me");
  EXPECT_FALSE(fs::exists(program_ / "data.partial"));
  EXPECT_FALSE(fs::exists(program_ / "portable.txt"));
}

TEST_F(PortableSwitch, OffMovesAFullTargetAsideAndCopiesTheGameBack) {
  WriteText(program_ / "portable.txt", kPortableMarkerText);
  WriteText(program_ / "data" / "settings.toml", "portable");
  WriteText(program_ / "data" / "game-location", "data/game");
  MakeInstalledGame(program_ / "data" / "game");
  WriteText(user_ / "settings.toml", "old");

  const Result result = Off(Copier());
  ASSERT_TRUE(result.ok()) << result.message;
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].game, program_ / "data" / "game");
  // The unfinished copy lies beside the target, under the target's name with .partial added, not
  // inside it. The finished folder can then take the target's name by a rename.
  EXPECT_EQ(calls_[0].into, fs::path(user_.string() + ".partial") / "game");
  EXPECT_EQ(Read(user_ / "settings.toml"), "portable");
  // The record in the portable folder isn't carried over: the game now lies in the data folder's
  // own game folder, and data/game would be wrong there.
  EXPECT_FALSE(fs::exists(user_ / "game-location"));
  EXPECT_FALSE(fs::exists(user_ / kUnfinishedCopyMarker));
  EXPECT_FALSE(fs::exists(program_ / "portable.txt"));
  EXPECT_TRUE(fs::exists(program_ / "data" / "game" / "default.xex"));

  fs::path aside;
  // The name ends in the time of the switch, which the test can't know, so the folder is found by
  // the beginning of its name.
  for (const auto& entry : fs::directory_iterator(user_.parent_path())) {
    if (entry.path().filename().string().rfind("Vantrel Kelvane.before-portable-off-", 0) == 0) {
      aside = entry.path();
    }
  }
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(Read(aside / "settings.toml"), "old");
  // The 8 bytes are the word "portable" in settings.toml. The game-location file isn't counted.
  const std::vector<std::string> expected = {
      "Renamed the data folder that was already there, " + user_.string() + ", to " +
          aside.string() + ": kept as it was. Delete it once you're happy.",
      "Copied settings, saves and logs (1 files, 8 bytes) from " + (program_ / "data").string() +
          " to " + user_.string() + ".",
      "Copied the game to " + (user_ / "game").string() + " and checked every file.",
      "Portable mode is off (" + (program_ / "portable.txt").string() + " removed): Vantrel uses " +
          user_.string() + " again. Nothing in " + program_.string() +
          " was removed: delete it once you're happy, or keep it as a backup.",
  };
  EXPECT_EQ(messages_, expected);
}

TEST_F(PortableSwitch, OffRecordsAGameOutsideTheProgramFolderWhereItIs) {
  const fs::path elsewhere = root_ / "games" / "kelvane";
  MakeInstalledGame(elsewhere);
  WriteText(program_ / "portable.txt", kPortableMarkerText);
  WriteText(program_ / "data" / "game-location", elsewhere.string());
  fs::create_directories(user_);  // empty: deleted, not moved aside
  ASSERT_TRUE(Off(Copier()).ok());
  // A game outside the program's folder doesn't depend on portable mode, so it is recorded in
  // place and the copier stays idle.
  EXPECT_TRUE(calls_.empty());
  // The record is written with a line end, which the file the test made in the portable folder
  // doesn't have.
  EXPECT_EQ(Read(user_ / "game-location"), elsewhere.string() + "\n");
  // Two sentences on data and game and one on the mode: the deleted empty target isn't mentioned.
  EXPECT_EQ(messages_.size(), 3u);
  EXPECT_EQ(messages_[0], (program_ / "data").string() +
                              " holds no settings, saves or logs: nothing of them to copy.");
  EXPECT_EQ(messages_[1], "The game stays where it is, " + elsewhere.string() +
                              " (outside Vantrel's folder), and is recorded there.");
  for (const auto& entry : fs::directory_iterator(user_.parent_path())) {
    EXPECT_EQ(entry.path().filename().string().find("before-portable-off"), std::string::npos);
  }
}

TEST_F(PortableSwitch, OffRefusals) {
  struct Case {
    const char* name;
    std::function<void()> make;
    ResultKind kind;
    std::string message;
  };
  // Keeps the fixture's own target, as two of the cases point user_ somewhere else.
  const fs::path inside_user = user_;
  const std::vector<Case> cases = {
      {"a target inside the program's folder", [&] { user_ = program_ / "data-home" / "V"; },
       ResultKind::destination_not_writable,
       "This computer's data folder, {P}/data-home/V, is inside Vantrel's folder ({P}): nothing "
       "was copied. Is XDG_DATA_HOME set to a folder in it?"},
      {"a program folder inside the target", [&] { user_ = root_; },
       ResultKind::destination_not_writable,
       "This computer's data folder, {R}, holds Vantrel's folder ({P}): nothing was copied. Is "
       "XDG_DATA_HOME set to a folder above it?"},
      {"a leftover that isn't an unfinished copy",
       [&] { WriteText(fs::path(user_.string() + ".partial"), "mine"); },
       ResultKind::destination_not_empty,
       "{U}.partial is in the way, and it isn't an unfinished copy of Vantrel's. Move it or "
       "delete it, then try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undone at the start of each round and not at the end, because the checks and the
    // placeholders have to use the target the case has chosen.
    user_ = inside_user;
    WriteText(program_ / "portable.txt", kPortableMarkerText);
    WriteText(program_ / "data" / "settings.toml", "portable");
    c.make();
    const Result result = Off(Copier());
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(result.message, Expand(c.message, program_, user_, root_));
    // The marker is still there after a refusal, so portable mode stays on and its data stays in
    // use.
    EXPECT_TRUE(fs::exists(program_ / "portable.txt"));
    EXPECT_FALSE(fs::exists(user_ / "settings.toml"));
  }

  Result result;
  messages_.clear();
  // Empty paths mean that portable mode is off, and they alone decide it: the marker from the last
  // round is still in program_, and the file in the way of the copy is still there, yet neither
  // changes the answer.
  PortableOff(&result, paths::PortablePaths{}, inside_user, Copier(), &messages_,
              SupportedManifest());
  EXPECT_EQ(result.kind, ResultKind::not_found);
  EXPECT_EQ(result.message,
            "Portable mode isn't on (there's no portable.txt in Vantrel's folder): nothing to do.");
}

TEST_F(PortableSwitch, AFailedCopyBackLeavesTheTargetAsItWas) {
  WriteText(program_ / "portable.txt", kPortableMarkerText);
  MakeInstalledGame(program_ / "data" / "game");
  WriteText(user_ / "settings.toml", "old");
  const Result result = Off(Copier(Result(ResultKind::cancelled, "Installation cancelled.")));
  EXPECT_EQ(result.kind, ResultKind::cancelled);
  // The old folder is still under its own name with its contents, so a cancelled copy costs the
  // user nothing and the marker keeps the portable data in use.
  EXPECT_EQ(Read(user_ / "settings.toml"), "old");
  EXPECT_FALSE(fs::exists(user_.string() + ".partial"));
  EXPECT_TRUE(fs::exists(program_ / "portable.txt"));
}

TEST_F(PortableSwitch, OffRefusesATargetInUse) {
  WriteText(program_ / "portable.txt", kPortableMarkerText);
  HeldLock held(user_);
  const Result result = Off(Copier());
  EXPECT_EQ(result.kind, ResultKind::destination_not_writable);
  // The subject is the target that is locked, not the portable folder the data would come from.
  EXPECT_EQ(result.subject, user_.string());
  EXPECT_FALSE(fs::exists(user_.string() + ".partial"));
}

TEST(BeforePortableOffName, StampsInUtcAndCountsPastTakenNames) {
  install_test::TempFolder temp;
  const fs::path target = temp / "V";
  // The first number is midnight UTC on that day, and 3 h 4 min 5 s add 11,045 seconds. A stamp in
  // local time would differ from the expected name wherever the zone isn't UTC.
  const std::time_t at = 1'798'761'600 + 3 * 3600 + 4 * 60 + 5;  // 2027-01-01 03:04:05 UTC
  const std::string first = target.string() + ".before-portable-off-20270101-030405";
  EXPECT_EQ(BeforePortableOffNameAt(target, at), first);
  fs::create_directories(first);
  EXPECT_EQ(BeforePortableOffNameAt(target, at), first + "-2");
  WriteText(first + "-2", "");
  // A folder, a file and a link that leads nowhere all count as taken. A check that followed the
  // link would find nothing and hand out -3, so the expected answer is -4.
  fs::create_symlink(temp / "nowhere", first + "-3");
  EXPECT_EQ(BeforePortableOffNameAt(target, at), first + "-4");
}

}  // namespace
