// scripts/run.sh in a copy of the tree whose build steps and program are stand-ins: every
// road runs the program headless unless the caller set DFMNW_HEADLESS.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "tests/scripts/script_run.h"

namespace {

using script_test::RunShell;
using script_test::TempFolder;
using script_test::WriteText;

void WriteProgram(const std::filesystem::path& path, const std::string& text) {
  WriteText(path, "#!/usr/bin/env bash\n" + text);
  chmod(path.c_str(), 0755);
}

TEST(RunScript, EveryRoadIsHeadlessUnlessTheCallerChose) {
  struct Case {
    const char* what;
    const char* arguments;
    bool installed;
    std::optional<std::string> headless;  // the caller's DFMNW_HEADLESS
    std::string seen;                     // what the program saw
  };
  const Case cases[] = {
      {"a default.xex", "game/default.xex", false, std::nullopt, "headless=1 args=game/default.xex"},
      {"a default.xex, the caller's choice", "game/default.xex", false, "0",
       "headless=0 args=game/default.xex"},
      {"a default.xex, set but empty", "game/default.xex", false, "", "headless= args=game/default.xex"},
      {"the installed game", "", true, std::nullopt, "headless=1 args="},
      {"the sample title", "", false, std::nullopt,
       "headless=1 args=build/release/sample/scenarios/threads/default.xex"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::filesystem::path tree = folder.path / "tree";
    std::filesystem::create_directories(tree / "scripts");
    std::filesystem::copy_file(script_test::ScriptsFolder() / "run.sh", tree / "scripts" / "run.sh");
    WriteText(tree / "scripts" / "install-deps.sh", "exit 0\n");
    WriteProgram(folder.path / "bin" / "cmake", "exit 0\n");
    // The program: "--where" answers whether a game is installed; a run says what it saw and
    // names its log as the program does.
    WriteProgram(tree / "build" / "release" / "runtime" / "vantrel",
                 std::string("if [ \"${1-}\" = --where ]; then exit ") + (c.installed ? "0" : "1") +
                     "; fi\n"
                     "echo \"headless=${DFMNW_HEADLESS-unset} args=$*\" >> '" +
                     (folder.path / "seen.txt").string() +
                     "'\n"
                     "echo '[log] session S (pid 1): /logs/S.log' >&2\n");
    std::string command = "PATH='" + (folder.path / "bin").string() + "':\"$PATH\" ";
    command += c.headless ? "DFMNW_HEADLESS='" + *c.headless + "' " : "env -u DFMNW_HEADLESS ";
    command += "bash '" + (tree / "scripts" / "run.sh").string() + "' " + c.arguments;
    const auto result = RunShell(command, folder.path);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(script_test::ReadWholeFile(folder.path / "seen.txt"), c.seen + "\n") << result.err;
    if (std::string(c.what) == "the sample title") {
      EXPECT_NE(result.out.find("The session log is /logs/S.log\n"), std::string::npos) << result.out;
    }
  }
}

}  // namespace
