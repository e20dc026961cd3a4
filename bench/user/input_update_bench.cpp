// input::Update per pass, four ways: player 1 on a scripted virtual gamepad with a key script
// and a live input file, on a virtual wheel, with nothing connected, and in split screen with
// virtual pads 1-4 all players. The reference is the bare SDL work of the same pass, made in
// the same run: SDL_JoystickUpdate, then each gamepad's 14 button and 6 axis reads, or the
// wheel's axis, button and hat reads. Goal: at most 2x the reference in each case, and the
// input mutex held under 2 us (5 us in split screen, which publishes users 1-3 too).
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/clock.h"
#include "runtime/sdl_adapter.h"
#include "settings/load.h"
#include "user/input.h"
#include "user/input_state.h"
#include "user/input_switches.h"
#include "user/virtual_pad.h"

namespace {

constexpr int kPasses = 20000;

struct Figures {
  double p50, p99;
};

Figures Measure(const std::function<void()>& pass) {
  std::vector<double> ns(kPasses);
  for (int i = 0; i < 200; ++i) pass();
  for (double& sample : ns) {
    const int64_t start = platform::MonotonicNs();
    pass();
    sample = static_cast<double>(platform::MonotonicNs() - start);
  }
  std::sort(ns.begin(), ns.end());
  return {ns[ns.size() / 2], ns[ns.size() * 99 / 100]};
}

void Report(const char* what, const Figures& input, const Figures& bare) {
  std::printf("%-44s input::Update p50 %7.0f ns p99 %7.0f ns | bare SDL p50 %7.0f ns p99 %7.0f ns"
              " | %.2fx (goal <= 2x)\n",
              what, input.p50, input.p99, bare.p50, bare.p99, input.p50 / bare.p50);
}

// A gamepad's 14 buttons and 6 axes, as a pass reads them.
int BareGamepadReads(SDL_GameController* pad) {
  int sum = 0;
  for (int b = 0; b < 15; ++b) {
    if (b == SDL_CONTROLLER_BUTTON_GUIDE) continue;
    sum += SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(b));
  }
  for (int a = 0; a < 6; ++a) {
    sum += SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(a));
  }
  return sum;
}

void InputPass() {
  SDL_JoystickUpdate();
  input::Update();
}

// Each case runs in a child of its own: the live file's path is taken once a process.
int RunCase(int which, const std::filesystem::path& live) {
  if (SDL_Init(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0) {
    std::fprintf(stderr, "no SDL: %s\n", SDL_GetError());
    return 1;
  }
  std::freopen("/dev/null", "w", stderr);
  settings::LoadText("settings.toml", "");
  if (which == 0) {
    // A scripted pad 1, a key script and a live input file.
    input::Switches switches = input::CurrentSwitches();
    switches.key_script_set = true;
    switches.key_script = {{0, 1e9, SDL_SCANCODE_F7}};
    switches.input_file = live.string();
    input::ReplaceSwitchesForTesting(switches);
    setenv("DFMNW_VIRTUAL_PAD", "1000000:A", 1);
    input::Init();
    SDL_GameController* pad = input::CurrentGamepad();
    const Figures with_input = Measure(InputPass);
    const Figures bare = Measure([pad] {
      SDL_JoystickUpdate();
      const int sum = BareGamepadReads(pad);
      asm volatile("" : : "r"(sum));
    });
    Report("virtual gamepad, key script, live file:", with_input, bare);
  } else if (which == 1) {
    sdl::VirtualGamepad desc;
    desc.name = "Bench wheel";
    desc.vendor_id = 0x046D;
    desc.product_id = 0xC24F;
    desc.axes = 4;
    desc.buttons = 12;
    desc.hats = 1;
    desc.type = sdl::VirtualJoystickType::kWheel;
    const sdl::JoystickId id = sdl::AttachVirtualGamepad(desc);
    SDL_Joystick* mine = sdl::OpenJoystick(id);
    input::Init();
    const Figures with_input = Measure(InputPass);
    const Figures bare = Measure([mine] {
      SDL_JoystickUpdate();
      int sum = 0;
      for (int a = 0; a < 4; ++a) sum += SDL_JoystickGetAxis(mine, a);
      for (int b = 0; b < 12; ++b) sum += SDL_JoystickGetButton(mine, b);
      sum += SDL_JoystickGetHat(mine, 0);
      asm volatile("" : : "r"(sum));
    });
    Report("virtual wheel:", with_input, bare);
  } else if (which == 2) {
    input::Init();
    const Figures with_input = Measure(InputPass);
    const Figures bare = Measure([] { SDL_JoystickUpdate(); });
    Report("nothing connected:", with_input, bare);
  } else {
    // Split screen always wanted; each pad holds A from the start, so pads 2-4 are players.
    input::Switches switches = input::CurrentSwitches();
    switches.other_pads = true;
    input::ReplaceSwitchesForTesting(switches);
    setenv("DFMNW_VIRTUAL_PAD", "0:A=1", 1);
    setenv("DFMNW_VIRTUAL_PAD_2", "0:A=1", 1);
    setenv("DFMNW_VIRTUAL_PAD_3", "0:A=1", 1);
    setenv("DFMNW_VIRTUAL_PAD_4", "0:A=1", 1);
    input::Init();
    InputPass();
    std::vector<SDL_GameController*> pads = {input::CurrentGamepad()};
    for (const input::SplitScreenController& c : input::SplitScreenControllers()) {
      if (c.user != 0) pads.push_back(c.gamepad);
    }
    if (pads.size() != 4 || pads[0] == nullptr) {
      std::printf("split screen: %zu players, not 4\n", pads.size());
      return 1;
    }
    const Figures with_input = Measure(InputPass);
    const Figures bare = Measure([&pads] {
      SDL_JoystickUpdate();
      int sum = 0;
      for (SDL_GameController* pad : pads) sum += BareGamepadReads(pad);
      asm volatile("" : : "r"(sum));
    });
    Report("split screen, virtual pads 1-4 all players:", with_input, bare);
    std::vector<double> holds(kPasses);
    for (double& hold : holds) {
      InputPass();
      hold = static_cast<double>(input::LastPublishHoldNs());
    }
    std::sort(holds.begin(), holds.end());
    std::printf("%-44s input mutex held per pass for publishing: p50 %.0f ns p99 %.0f ns (goal "
                "< 5000 ns)\n",
                "", holds[holds.size() / 2], holds[holds.size() * 99 / 100]);
  }
  std::printf("%-44s longest hold of the input mutex while publishing: %.0f ns (goal < %d ns)\n",
              "", static_cast<double>(input::LongestPublishHoldNs()), which == 3 ? 5000 : 2000);
  std::fflush(stdout);
  input::Shutdown();
  SDL_Quit();
  return 0;
}

}  // namespace

int main() {
  const std::filesystem::path live = std::filesystem::temp_directory_path() /
                                     ("input_bench_" + std::to_string(getpid()) + ".txt");
  std::ofstream(live) << "LX=0.25 BTN=A\n";
  int failed = 0;
  for (int which = 0; which < 4; ++which) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) _exit(RunCase(which, live));
    int status = 0;
    waitpid(child, &status, 0);
    failed |= !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::filesystem::remove(live);
  return failed;
}
