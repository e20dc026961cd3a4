// The installer's command-line options that start-up hands the command line to.
//
// In this build the options are a stand-in: the installer's commands are not wired in yet,
// so no option is taken.
#pragma once

#include <optional>

namespace install {

// The installer's options ("--install", "--verify", "--find-images", "--where",
// "--portable"): their exit code when one was taken, else nothing. Stand-in: takes none.
std::optional<int> HandleCommandLine(int argc, char** argv);

}  // namespace install
