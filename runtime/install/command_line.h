// The installer's services that start-up uses: the program's own path and the installer's
// command-line options.
//
// In this build the options are a stand-in: the installer's commands are not wired in yet,
// so no option is taken.
#pragma once

#include <filesystem>
#include <optional>

namespace install {

// Records the program's absolute path when the text holds a '/'; otherwise (or for null)
// the program's path is unknown.
void SetProgramPath(const char* argv0);

// The folder of the recorded program path; the parent instead when that folder is "lib" and
// its parent holds the launcher script "vantrel.sh". Empty when the program's path is unknown.
std::filesystem::path CommandName();

// The installer's options ("--install", "--verify", "--find-images", "--where",
// "--portable"): their exit code when one was taken, else nothing. Stand-in: takes none.
std::optional<int> HandleCommandLine(int argc, char** argv);

}  // namespace install
