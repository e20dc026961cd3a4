/*
 * Runs the installer's commands from the program's arguments and turns their outcome into an exit
 * code. HandleCommandLine has ParseInstallerCommand fill an InstallerCommand, prints the usage if
 * that holds an error, and otherwise calls the function for its option. Verify and Install open
 * the source through DescribeSource first, then do the long work with a ProgressPrinter and a
 * cancel flag. That flag, g_cancel, is shared by the whole process: a CancelSignals object must be
 * alive for a signal to set it. Results go to standard output, errors and usage to standard error.
 */
#include "runtime/install/command_line.h"

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "runtime/install/destination_choice.h"
#include "runtime/install/disc_scan.h"
#include "runtime/install/find_install.h"
#include "runtime/install/game_location.h"
#include "runtime/install/install_location.h"
#include "runtime/install/open_source.h"
#include "runtime/install/portable_mode.h"
#include "runtime/install/recognise.h"
#include "runtime/install/region_keep.h"
#include "runtime/install/transaction.h"
#include "runtime/install/verify.h"
#include "runtime/paths.h"

namespace install {

namespace fs = std::filesystem;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// 128 plus 2, the number of SIGINT: what a shell reports for a program ended by Ctrl+C. Fail
// returns it for a cancel by SIGTERM too.
constexpr int kExitCancelled = 130;

// Used as a printf format with one string argument, the line that says what was wrong. A percent
// sign added to the text must be doubled.
constexpr const char* kUsageFormat =
    "%s\nusage: Vantrel --install <image|folder> [--dest <dir>]\n"
    "       Vantrel --verify <image|folder>\n"
    "       Vantrel --find-images [folder...]\n"
    "       Vantrel --where\n"
    "       Vantrel --portable on|off\n";

// Passed by address to the long operations, which can look at it while they work; the signal
// handler is what sets it.
std::atomic<bool> g_cancel{false};

// Runs as a signal handler, so it may do no more than such an atomic store: printing or allocating
// here could deadlock with the code it interrupts.
void StoreCancel(int) { g_cancel.store(true, std::memory_order_release); }

// SIGINT and SIGTERM set the cancel flag while an operation runs; the actions in place before
// come back on every road out. SA_RESTART lets a progress write blocked on a stopped terminal
// go on instead of failing.
class CancelSignals {
 public:
  CancelSignals() {
    // Cleared before the handlers go in, so a cancel of an earlier operation doesn't stop this
    // one, and a signal that arrives once they are in place isn't lost.
    g_cancel.exchange(false);
    struct sigaction action {};
    action.sa_handler = StoreCancel;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previous_int_);
    sigaction(SIGTERM, &action, &previous_term_);
  }
  ~CancelSignals() {
    sigaction(SIGINT, &previous_int_, nullptr);
    sigaction(SIGTERM, &previous_term_, nullptr);
  }
  CancelSignals(const CancelSignals&) = delete;
  CancelSignals& operator=(const CancelSignals&) = delete;

 private:
  struct sigaction previous_int_ {};
  struct sigaction previous_term_ {};
};

// Steady time, so a change of the system clock can't bend the durations and rates shown.
std::int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double SecondsSince(std::int64_t start) { return static_cast<double>(SteadyNs() - start) / 1e9; }

int Usage(const std::string& line) {
  std::fprintf(stderr, kUsageFormat, line.c_str());
  return kExitUsage;
}

int Fail(const Result& result) {
  std::fprintf(stderr, "error (%s): %s\n", ResultKindName(result.kind), result.message.c_str());
  return result.kind == ResultKind::cancelled ? kExitCancelled : kExitFailed;
}

// The callback keeps a reference, so the printer must outlive each use of it. A copy would leave
// the caller's printer without the open line that Finish has to end.
ProgressCallback CallbackOf(ProgressPrinter& printer) {
  return [&printer](const Progress& progress) { printer(progress); };
}

// Called before any result or error is printed, so that text starts on a line of its own and not
// behind the progress line.
void EndProgress(ProgressPrinter& printer) {
  printer.Finish();
  std::fflush(stdout);
}

const char* OriginText(InstallOrigin origin) {
  switch (origin) {
    case InstallOrigin::game_dir_variable:
      return "DFMNW_GAME_DIR";
    case InstallOrigin::development_checkout:
      return "development checkout";
    case InstallOrigin::installed:
      break;
  }
  return "installed";
}

// Returns kExitFailed when no install is found, so a script can test for one; the data folders are
// printed in both cases.
int Where() {
  const Manifest& supported = SupportedManifest();
  int code = kExitOk;
  if (const std::optional<GameInstall> found = FindGameInstall(supported)) {
    std::printf("%s (%s%s; %s)\n", found->folder.c_str(), OriginText(found->origin),
                found->verified ? ", verified by the installer" : "",
                found->manifest != nullptr ? std::string(found->manifest->region_label).c_str()
                                           : "?");
  } else {
    // With no usable install, a recorded one may still explain why; an empty explanation prints
    // nothing.
    const RecordedInstallInfo recorded = RecordedInstall(supported);
    const std::string explained =
        ExplainRecordedInstall(recorded, recorded.folder.string(), false);
    if (!explained.empty()) std::printf("%s\n", explained.c_str());
    std::printf("No game install found. Install one with --install <image|folder> [--dest <dir>].\n");
    code = kExitFailed;
  }
  PrintDataFolders();
  return code;
}

int Verify(const char* argument) {
  const Manifest& supported = SupportedManifest();
  Result result;
  std::unique_ptr<DiscSource> source;
  DescribeSource(&result, argument, &source);
  if (!result.ok()) return Fail(result);
  // The source is already open here, so until this line Ctrl+C keeps its previous action and from
  // here it only sets g_cancel.
  CancelSignals signals;
  ProgressPrinter printer;
  result = VerifyAgainstManifest(*source, CallbackOf(printer), &g_cancel, &supported);
  EndProgress(printer);
  if (!result.ok()) return Fail(result);
  const Manifest* manifest = ManifestForSource(*source, &supported);
  std::printf("All %zu files match the original disc, %s (%.0f s).\n", manifest->files.size(),
              std::string(manifest->region_label).c_str(), SecondsSince(printer.start));
  return kExitOk;
}

// Checks the destination, opens the source, settles where another region's install would be in the
// way, and only then copies. The order lets a bad --dest end the command before the source is even
// opened.
int Install(const char* argument, const std::optional<std::string>& dest) {
  const Manifest& supported = SupportedManifest();
  // Used when no --dest is given; the region check below may still move it.
  fs::path destination = DefaultGameFolder();
  std::vector<std::string> notes;
  if (dest) {
    DestinationChoice choice = CheckExactDestination(fs::path(*dest), true, supported);
    if (!choice.result.ok()) return Fail(choice.result);
    destination = choice.destination;
    notes = std::move(choice.notes);
  }
  Result result;
  std::unique_ptr<DiscSource> source;
  DescribeSource(&result, argument, &source);
  if (!result.ok()) return Fail(result);
  const Manifest* manifest = ManifestForSource(*source, &supported);

  const RegionKeep keep = KeepOtherRegion(destination, *manifest);
  if (keep.other != nullptr) {
    // A folder named with --dest is never swapped for another one: the command stops and suggests
    // the folder beside it. With the default folder the install goes to keep.folder instead, and a
    // note says so.
    if (dest) {
      return Fail(Result(
          ResultKind::destination_not_empty,
          fmt::format("{} holds the {} install, which this {} disc would replace. Install it "
                      "beside it with --dest \"{}\" (or delete that folder first to replace it).",
                      destination.string(), keep.other->region_label, manifest->region_label,
                      keep.folder.string()),
          destination.string()));
    }
    const std::string note = DescribeRegionKeep(keep, *manifest, keep.other_folder.string(),
                                                keep.folder.string());
    if (!note.empty()) notes.push_back(note);
    destination = keep.folder;
  }
  // Notes come out before the copying starts, while the player can still cancel with the
  // destination in view.
  for (const std::string& note : notes) std::printf("Note: %s\n", note.c_str());
  std::printf("Installing %s (%s) to %s\n", std::string(manifest->region_label).c_str(),
              FormatSize(manifest->total_bytes).c_str(), destination.c_str());

  CancelSignals signals;
  ProgressPrinter printer;
  result = InstallGame(*source, destination, CallbackOf(printer), &g_cancel, &supported);
  EndProgress(printer);
  if (!result.ok()) return Fail(result);
  std::printf("Installed and verified in %.0f s: %s\n", SecondsSince(printer.start),
              destination.c_str());
  std::fflush(stdout);
  // Recorded only after InstallGame succeeded, so a failed or cancelled install isn't recorded
  // from here. If the recording fails, the game is still in place: the message tells how to start
  // it, and the exit code stays kExitOk.
  if (!RecordGameLocation(destination)) {
    std::fprintf(stderr,
                 "Couldn't record the install location; start the game with DFMNW_GAME_DIR=%s\n",
                 destination.c_str());
  }
  return kExitOk;
}

int FindImages(const std::vector<std::string>& arguments) {
  std::vector<fs::path> folders;
  for (const std::string& argument : arguments) folders.emplace_back(argument);
  // Folders named on the command line replace the default ones; they aren't added to them.
  if (folders.empty()) folders = DefaultScanFolders();
  std::printf("Looking in %zu folders (and one level below them)...\n", folders.size());
  // Flushed because the scan can take a while and the player should see that it has started.
  std::fflush(stdout);
  CancelSignals signals;
  const std::vector<DiscImageCandidate> found =
      FindDiscImages(folders, kMinimumImageSize, &g_cancel, SupportedManifest());
  // Images that can't be used are listed as well, each with its reason, and count as found: the
  // exit code is kExitFailed only when the list is empty.
  for (const DiscImageCandidate& image : found) {
    std::printf("  %-6s %s  (%s)\n", image.result.ok() ? "ready" : "no", image.path.c_str(),
                FormatSize(image.size).c_str());
    if (!image.result.ok()) {
      std::printf("         %s: %s\n", ResultKindName(image.result.kind),
                  image.result.message.c_str());
    }
  }
  if (found.empty()) {
    std::printf("No Xbox 360 disc images found.\n");
    return kExitFailed;
  }
  return kExitOk;
}

// Installs an installed game somewhere else with every file checked against the manifest.
Result CopyGame(const fs::path& game, const fs::path& into) {
  const Manifest& supported = SupportedManifest();
  Result result;
  std::unique_ptr<DiscSource> source;
  OpenSource(&result, game, &source, false);
  if (!result.ok()) return result;
  std::printf("Copying the game from %s (%s), checking every file:\n", game.c_str(),
              FormatSize(ManifestForSource(*source, &supported)->total_bytes).c_str());
  ProgressPrinter printer;
  result = InstallGame(*source, into, CallbackOf(printer), &g_cancel, &supported);
  EndProgress(printer);
  return result;
}

// The words that can start a command. "--dest" isn't among them, since it has a meaning only after
// --install. A new option needs its word here as well as a branch in ParseInstallerCommand.
bool IsOptionWord(std::string_view argument) {
  return argument == "--where" || argument == "--verify" || argument == "--install" ||
         argument == "--portable" || argument == "--find-images";
}

}  // namespace

// isatty(1) asks about standard output, the same stream the lines go to.
ProgressPrinter::ProgressPrinter() : ProgressPrinter(::isatty(1) == 1, stdout, SteadyNs) {}

// Takes the terminal flag, the stream and the clock from outside, so output and timing can be
// controlled without a terminal or real waiting. The clock must count in nanoseconds.
ProgressPrinter::ProgressPrinter(bool tty, std::FILE* out, std::int64_t (*now)())
    : tty(tty), start(now()), out(out), now(now) {}

void ProgressPrinter::operator()(const Progress& progress) {
  const std::int64_t at = now();
  // The file is remembered before the phase is looked at, so a name first seen in a phase that
  // prints nothing doesn't count as new later.
  const bool new_file = progress.current_file != file;
  if (new_file) file = progress.current_file;
  if (progress.phase == kPhaseChecking || progress.phase == kPhaseDone) return;
  // Rounded down, so 1500 of 4000 bytes shows 37 and not 38, and 100 appears only when all bytes
  // are done. A total of 0 would divide by zero and shows 0.
  const unsigned percent = progress.bytes_total == 0
                               ? 0
                               : static_cast<unsigned>(progress.bytes_done * 100 / progress.bytes_total);
  // In a log or pipe a redrawn line would be noise, so each new file gets one line and the updates
  // within it print nothing.
  if (!tty) {
    if (new_file && !file.empty()) std::fprintf(out, "  %3u%%  %s\n", percent, file.c_str());
    return;
  }
  // At most one redraw in 200 ms while the file stays the same; a new file is shown at once.
  if (!new_file && at - last_print < 200'000'000) return;
  last_print = at;
  const double seconds = static_cast<double>(at - start) / 1e9;
  // The average since the start, not the current speed: 50,000,000 bytes after 2 s give 25,000,000
  // a second. In the first half second it is 0, as so short a time would give wild numbers.
  const std::uint64_t rate =
      seconds > 0.5 ? static_cast<std::uint64_t>(static_cast<double>(progress.bytes_done) / seconds)
                    : 0;
  // "\r" goes back to the start of the line and "\x1b[K" clears what a longer earlier line left
  // behind. With no line break at the end, the flush below is what makes it appear.
  std::fprintf(out, "\r  %3u%%  %s / %s  %s/s  %s\x1b[K", percent,
               FormatSize(progress.bytes_done).c_str(), FormatSize(progress.bytes_total).c_str(),
               FormatSize(rate).c_str(), file.c_str());
  std::fflush(out);
  line_open = true;
}

// Ends the line the redraws left open. Without a terminal none is open, and a second call prints
// nothing.
void ProgressPrinter::Finish() {
  if (line_open) std::fputc('\n', out);
  line_open = false;
}

// Opens the source and prints one line about it. On failure *result tells why and nothing is
// printed, so callers must check it before they use *source. argument must not be null;
// ParseInstallerCommand makes sure a path was given.
void DescribeSource(Result* result, const char* argument, std::unique_ptr<DiscSource>* source) {
  OpenSource(result, fs::path(argument), source, false);
  if (!result->ok()) return;
  const DiscSource& opened = **source;
  std::printf("Source: %s (%s, %zu files)\n", opened.path.c_str(),
              opened.kind == DiscSource::kFolder ? "folder" : "disc image", opened.files.size());
  *result = Result();
}

void PrintDataFolders() {
  const paths::PortablePaths& portable = paths::PortableRecord();
  // A portable root that is empty means the program isn't in portable mode.
  if (!portable.root.empty()) {
    std::printf("Portable mode (%s in %s): data in %s, caches in %s\n", paths::kPortableMarker,
                portable.root.c_str(), portable.data.c_str(), portable.cache.c_str());
  } else {
    std::printf("Data in %s, caches in %s\n", paths::UserDataFolder().c_str(),
                paths::CacheFolder().c_str());
  }
}

int RunPortable(bool on) {
  // Covers the whole change, CopyGame's work included, so a signal at any point sets the flag
  // instead of ending the process halfway.
  CancelSignals signals;
  const GameCopier copier = CopyGame;
  Messages messages;
  Result result;
  if (on) {
    PortableOn(&result, ProgramFolder(), paths::UserDataFolder(), copier, &messages,
               SupportedManifest());
  } else {
    PortableOff(&result, paths::PortableRecord(), paths::UserDataFolder(), copier, &messages,
                SupportedManifest());
  }
  // Printed whether the change succeeded or not, and before Fail writes the error, so the player
  // can read what was done up to then.
  for (const std::string& message : messages) std::printf("%s\n", message.c_str());
  std::fflush(stdout);
  return result.ok() ? kExitOk : Fail(result);
}

// Only reads the arguments and touches no files. It returns nothing when no option word is
// present, and otherwise a command whose usage_error must be empty before its other fields are
// used.
std::optional<InstallerCommand> ParseInstallerCommand(int argc, const char* const* argv) {
  // Starts at 1 to pass over the program's name. Arguments before the first option word are
  // ignored, and that first word decides the command.
  int at = 1;
  while (at < argc && !IsOptionWord(argv[at])) ++at;
  if (at >= argc) return std::nullopt;
  using Option = InstallerCommand::Option;
  InstallerCommand command;
  const std::string_view option = argv[at];
  const int next = at + 1;
  const bool has_next = next < argc;
  if (option == "--where") {
    command.option = Option::where;
  } else if (option == "--verify") {
    command.option = Option::verify;
    if (!has_next) {
      command.usage_error = "--verify needs the disc image or folder to check.";
    } else {
      command.source = argv[next];
    }
  } else if (option == "--install") {
    command.option = Option::install;
    if (!has_next) {
      command.usage_error = "--install needs the disc image or folder to install from.";
      return command;
    }
    command.source = argv[next];
    // Reads pairs after the source: in "--install a.iso --dest /g" the source is at 2, so i is 3
    // and the folder at 4. A "--dest" without a folder is reported as unexpected, and of several
    // the last one counts.
    for (int i = next + 1; i < argc; i += 2) {
      if (std::string_view(argv[i]) != "--dest" || i + 1 >= argc) {
        command.usage_error = std::string("unexpected argument: ") + argv[i];
        return command;
      }
      command.dest = argv[i + 1];
    }
  } else if (option == "--find-images") {
    command.option = Option::find_images;
    // The rest of the arguments are all folders, even one that looks like an option; with none,
    // FindImages uses its default folders.
    command.folders.assign(argv + next, argv + argc);
  } else {
    command.option = Option::portable;
    const std::string_view word = has_next ? argv[next] : "";
    // Exactly one word may follow, so "--portable on now" gets the usage text instead of starting
    // to copy.
    if (!has_next || (word != "on" && word != "off") || next + 1 < argc) {
      command.usage_error =
          "--portable takes on (copy this computer's Vantrel data and game into Vantrel's "
          "folder, and keep them there from now on) or off (copy them back).";
    }
    command.portable_on = word == "on";
  }
  return command;
}

// No value means the arguments hold no installer command and nothing has been done or printed; a
// value is the exit code for the process.
std::optional<int> HandleCommandLine(int argc, char** argv) {
  const std::optional<InstallerCommand> command = ParseInstallerCommand(argc, argv);
  if (!command) return std::nullopt;
  // Standard output sent to a file would be fully buffered and come out after the "[install]"
  // lines on standard error: each line goes out when it is written.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  if (!command->usage_error.empty()) return Usage(command->usage_error);
  switch (command->option) {
    case InstallerCommand::Option::where:
      return Where();
    case InstallerCommand::Option::verify:
      return Verify(command->source.c_str());
    case InstallerCommand::Option::install:
      return Install(command->source.c_str(), command->dest);
    case InstallerCommand::Option::find_images:
      return FindImages(command->folders);
    case InstallerCommand::Option::portable:
      break;
  }
  return RunPortable(command->portable_on);
}

}  // namespace install
