#pragma once
// The built program on one of the sample's scenarios with its window, as every renderer
// issue checks it: a private X server of the test's screen size, lavapipe pinned, the
// validation layer writing its errors and warnings to a file, and fresh folders. With a
// window the entry's return doesn't end the run: the runner waits for "[runtime] entry point
// returned " (or the end of the process), sends SIGTERM and returns the exit code, the log,
// the validation messages and the working folder. A run given a stop condition instead ends
// with SIGKILL as soon as the condition holds, so that nothing runs at quit. The safety time-out only keeps a hung run
// from hanging the test; checks are bounded by the scene's own frames.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program_child.h"
#include "tests/support/thread_names.h"
#include "tests/support/xvfb_server.h"

namespace scene_runner {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::optional<std::string>>;

struct SceneRun {
  int exitCode = -1;
  bool entryReturned = false;  // "[runtime] entry point returned " was seen
  bool stopped = false;        // the stop condition held and the program was killed
  std::string log;
  std::string validation;  // the layer's errors and warnings
  fs::path workingFolder;
  std::vector<std::string> threads;  // the process's thread names once the entry had returned
};

// A scene's run on lavapipe in the server's display at render scale 1, its data, cache and
// settings folders under `folder` (data, cache, config), without the validation layer.
inline Env SceneEnvironment(const test_support::XvfbServer& x, const fs::path& folder, const char* icd) {
  Env env = x.Environment();
  env["VK_DRIVER_FILES"] = icd;
  env["SDL_AUDIODRIVER"] = "dummy";
  env["XDG_DATA_HOME"] = (folder / "data").string();
  env["XDG_CACHE_HOME"] = (folder / "cache").string();
  env["XDG_CONFIG_HOME"] = (folder / "config").string();
  env["DFMNW_RENDER_SCALE"] = "1";
  // Memory savers: lavapipe's device memory is host memory.
  env["DFMNW_IMAGE_BLOCK_MB"] = "16";
  env["DFMNW_SHADOW_PREFAULT"] = "0";
  env["DFMNW_SCALED_MB"] = "16";
  for (const char* unset : {"DFMNW_HEADLESS", "DFMNW_GAME_DIR", "DFMNW_TRACE", "WAYLAND_DISPLAY", "VK_INSTANCE_LAYERS"})
    env[unset] = std::nullopt;
  return env;
}

// Validation messages a scene may give, each with the reason it is accepted; a message that
// holds one of these texts doesn't fail the run.
struct AllowedMessage {
  const char* text;
  const char* reason;
};

class SceneRunner : public testing::Test {
 protected:
  // Only for a run that hangs: minutes, never a measure of speed.
  static constexpr std::chrono::seconds kSafety{300};
  static constexpr std::chrono::seconds kQuitSafety{120};  // after SIGTERM

  void SetUp() override {
    char pattern[] = "/tmp/vantrel-scene-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code error;
    fs::remove_all(root_, error);
  }

  // `screen` as Xvfb takes it ("1280x720x24"); `stopWhen` is asked with the run's folder (its
  // "cache", "data", "config" and "cwd") while the program runs.
  using StopCondition = std::function<bool(const fs::path& folder)>;
  SceneRun RunScene(const char* scene, const Env& extra = {}, const std::string& screen = "1280x720x24",
                    const StopCondition& stopWhen = {}) {
    SceneRun run;
    const char* icd = std::getenv("VK_DRIVER_FILES");
    const char* program = std::getenv("VANTREL_PROGRAM");
    const char* binaries = std::getenv("VANTREL_BINARY_DIR");
    EXPECT_TRUE(icd != nullptr && icd[0] != '\0') << "lavapipe's ICD file isn't named (VK_DRIVER_FILES)";
    EXPECT_TRUE(program != nullptr && binaries != nullptr) << "VANTREL_PROGRAM and VANTREL_BINARY_DIR are needed";
    if (icd == nullptr || program == nullptr || binaries == nullptr) return run;
    test_support::XvfbServer x(screen);
    EXPECT_TRUE(x.Started()) << "Xvfb didn't start (is it installed?)";
    if (!x.Started()) return run;

    const fs::path folder = root_ / std::to_string(++runs_);
    for (const char* sub : {"data", "cache", "config", "cwd", "layer"}) fs::create_directories(folder / sub);
    const fs::path validation = folder / "validation.txt";
    {
      std::ofstream settings(folder / "layer" / "vk_layer_settings.txt");
      settings << "khronos_validation.report_flags = error,warn\n"
               << "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
               << "khronos_validation.log_filename = " << validation.string() << "\n";
    }
    Env env = SceneEnvironment(x, folder, icd);
    env["VK_INSTANCE_LAYERS"] = "VK_LAYER_KHRONOS_validation";
    env["VK_LAYER_SETTINGS_PATH"] = (folder / "layer" / "vk_layer_settings.txt").string();
    for (const auto& [name, value] : extra) env[name] = value;

    const fs::path xex = fs::path(binaries) / "sample" / "scenarios" / scene / "default.xex";
    const fs::path log = folder / "log.txt";
    const pid_t pid = test_support::StartProgram({program, xex.string()}, env, log, folder / "cwd");
    int status = 0;
    bool ended = false;
    for (const auto end = std::chrono::steady_clock::now() + kSafety;;) {
      if (test_support::ReadWholeFile(log).find("[runtime] entry point returned ") != std::string::npos) {
        run.entryReturned = true;
        break;
      }
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      if (stopWhen && stopWhen(folder)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ended = run.stopped = true;
        break;
      }
      if (std::chrono::steady_clock::now() > end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
      if (run.entryReturned) run.threads = test_support::ThreadNames(pid);
      kill(pid, SIGTERM);
      for (const auto end = std::chrono::steady_clock::now() + kQuitSafety; !ended;) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended && std::chrono::steady_clock::now() > end) {
          kill(pid, SIGKILL);
          waitpid(pid, &status, 0);
          ADD_FAILURE() << "the program didn't end after SIGTERM";
          break;
        }
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    run.exitCode = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.log = test_support::ReadWholeFile(log);
    run.validation = test_support::ReadWholeFile(validation);
    run.workingFolder = folder / "cwd";
    EXPECT_TRUE(run.entryReturned || run.stopped) << "the scene's entry never returned\n" << run.log;
    return run;
  }

  // Fails on every validation message that no allowed text names.
  static void ExpectNoValidationMessages(const SceneRun& run, const std::vector<AllowedMessage>& allowed = {}) {
    std::istringstream lines(run.validation);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("Validation") == std::string::npos) continue;
      bool accepted = false;
      for (const AllowedMessage& a : allowed) accepted |= line.find(a.text) != std::string::npos;
      EXPECT_TRUE(accepted) << line;
    }
    EXPECT_EQ(run.log.find("Validation Error"), std::string::npos) << run.log;
  }

  fs::path root_;
  int runs_ = 0;
};

}  // namespace scene_runner
