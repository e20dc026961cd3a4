// The built program running the files scenario over a copy of the sample game folder: the
// entry returns 0, the open line names the host file it reached, the written file is on hdd,
// the copy is unchanged to the byte and the hostile path's probe landed directly in hdd.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "runtime/core/sha256.h"
#include "tests/support/program_child.h"

namespace fs = std::filesystem;

namespace {

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> HashTree(const fs::path& root) {
  std::map<std::string, std::string> hashes;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = ReadWhole(entry.path());
    std::uint8_t digest[32];
    sha256::Digest(digest, bytes.data(), bytes.size());
    hashes[fs::relative(entry.path(), root).string()] = sha256::ToHex(digest);
  }
  return hashes;
}

TEST(FilesScenario, ReadsWritesAndListsWithoutChangingTheGame) {
  const fs::path root = fs::temp_directory_path() / ("files-e2e-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "cwd");
  const fs::path game = root / "game";
  fs::copy(fs::path(std::getenv("VANTREL_SOURCE_DIR")) / "sample" / "game" / "files", game,
           fs::copy_options::recursive);
  const auto before = HashTree(game);
  ASSERT_FALSE(before.empty());

  auto env = test_support::HeadlessEnv(root);
  env["DFMNW_GAME_DIR"] = game.string();
  const fs::path scenario =
      fs::path(std::getenv("VANTREL_BINARY_DIR")) / "sample" / "scenarios" / "files" / "default.xex";
  test_support::ProgramChild child({std::getenv("VANTREL_PROGRAM"), scenario.string()}, env,
                                   root / "output.txt", root / "cwd");
  const int code = child.Wait();
  const std::string output = child.Output();
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("[runtime] entry point returned 00000000\n"), std::string::npos) << output;
  EXPECT_NE(output.find("[file] open \"GAME:\\dfm\\zdir.bin\" -> " + (game / "DFM" / "ZDIR.BIN").string() +
                        "\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("[vfs] unknown device in \"foo:\\bar\"\n"), std::string::npos) << output;

  // The session log holds the open line too.
  std::string session_log;
  for (const auto& entry : fs::directory_iterator(root / "data" / "Vantrel Kelvane" / "logs")) {
    if (entry.path().extension() == ".log") session_log += ReadWhole(entry.path());
  }
  EXPECT_NE(session_log.find("[file] open \"GAME:\\dfm\\zdir.bin\" -> " +
                             (game / "DFM" / "ZDIR.BIN").string() + "\n"),
            std::string::npos)
      << session_log;

  const fs::path hdd = root / "data" / "Vantrel Kelvane" / "hdd";
  EXPECT_TRUE(fs::is_regular_file(hdd / "files" / "Written.bin")) << output;
  EXPECT_EQ(fs::file_size(hdd / "files" / "Written.bin"), 10u);
  EXPECT_EQ(HashTree(game), before);

  // The probe exists directly in hdd and nowhere else under the run's folders.
  EXPECT_TRUE(fs::is_regular_file(hdd / "escape-probe"));
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename() == "escape-probe") {
      EXPECT_EQ(entry.path(), hdd / "escape-probe");
    }
  }
  fs::remove_all(root);
}

}  // namespace
