#pragma once

namespace runtime {

struct StartupState;

// Runs the game after start-up: picks the game files, loads and checks default.xex,
// publishes the image into guest memory, wires its imports, runs the guest main
// thread and leaves the process by one of its exit roads. Returns the exit code only
// where a caller (a test) stops short of leaving the process.
int RunGame(StartupState& state);

}  // namespace runtime
