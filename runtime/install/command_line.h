// The installer's command line: installing, checking and finding the game, listing disc
// images and switching portable mode without a window. Start-up hands the whole command line
// over before the session log starts; the first of the option words "--where", "--verify",
// "--install", "--portable" and "--find-images" decides and what stands before it is skipped.
// Results and progress go to standard output, usage errors and failures to standard error.
//
// Exit codes: 0 done, 1 failed (for --where no install found, for --find-images no image
// found), 2 a missing, wrong or unexpected argument, 130 cancelled by SIGINT or SIGTERM.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/install/copy.h"
#include "runtime/install/source.h"

namespace install {

// What the command line asks for, before anything is done.
struct InstallerCommand {
  enum class Option { where, verify, install, find_images, portable };
  Option option = Option::where;
  std::string usage_error;  // the usage line when the arguments don't fit; empty otherwise
  std::string source;       // of --verify and --install
  std::optional<std::string> dest;   // the last "--dest" pair's folder
  std::vector<std::string> folders;  // of --find-images
  bool portable_on = false;
};
// Nothing when no argument after the program is an option word.
std::optional<InstallerCommand> ParseInstallerCommand(int argc, const char* const* argv);

// The exit code when an option word was found; nothing when the command line isn't the
// installer's.
std::optional<int> HandleCommandLine(int argc, char** argv);
// The body of "--portable on|off".
int RunPortable(bool on);
// Opens the source the player named and prints its "Source:" line.
void DescribeSource(Result* result, const char* argument, std::unique_ptr<DiscSource>* source);
// Where the data and the caches are: the portable folders, or the per-user ones.
void PrintDataFolders();

// The command line's progress callback: one line per file when standard output isn't a
// terminal, else one line redrawn at most five times a second within a file.
struct ProgressPrinter {
  bool tty = false;
  bool line_open = false;
  std::string file;
  std::int64_t start = 0;       // steady clock, ns
  std::int64_t last_print = 0;  // ns; 0 before the first terminal line
  std::FILE* out = stdout;
  std::int64_t (*now)() = nullptr;  // the steady clock in ns; tests give their own

  // tty from standard output, start now.
  ProgressPrinter();
  ProgressPrinter(bool tty, std::FILE* out, std::int64_t (*now)());
  void operator()(const Progress& progress);
  // Ends a progress line left open.
  void Finish();
};

}  // namespace install
