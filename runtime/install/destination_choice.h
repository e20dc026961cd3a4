// Where in a folder the player named the game would go, or the one sentence that says why
// that folder can't be used and what to choose instead. Two entry points: a folder picked in
// the installer screen, where the game may go into a new folder inside it, and a folder that
// must be the destination itself (the command line's --dest). Both probe the folder and
// gather the context, apply the rules below (pure functions of those two records), and only
// on an accepted folder run the installer's own destination checks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/install/destination.h"
#include "runtime/install/folder_facts.h"
#include "runtime/install/install_location.h"
#include "runtime/install/manifest.h"
#include "runtime/install/result.h"

namespace install {

// Why the game goes into a new folder inside the chosen one.
enum class NoteKind : std::int32_t {
  none = 0,  // into the chosen folder itself
  holds_other_files = 1,
  top_of_drive = 2,
  home_folder = 3,
  cannot_write_beside = 4,  // empty, but nothing can be written next to it
  kept_in_place = 5,        // only hidden entries, and the system keeps it in place
};

struct DestinationChoice {
  std::filesystem::path chosen;       // comparable and normal
  std::filesystem::path destination;  // chosen, or chosen joined with the game folder name
  NoteKind note = NoteKind::none;
  std::vector<std::string> notes;  // further sentences, in the order added
  Result result;                   // none when the folder can be used
  SpacePlan space;
};

DestinationChoice CheckDestinationFolder(const std::filesystem::path& folder,
                                         const Manifest& manifest);
// allow_missing lets a folder that isn't there yet be created.
DestinationChoice CheckExactDestination(const std::filesystem::path& folder, bool allow_missing,
                                        const Manifest& manifest);

DestinationChoice CheckChosenFolder(const FolderFacts& facts, const DestinationContext& context);
DestinationChoice ExplainExactFolder(const FolderFacts& facts, bool parent_ok,
                                     const DestinationContext& context);
// The program's own folders, the home folder, the root and the install folders' insides.
Result CheckReservedFolder(const std::filesystem::path& destination,
                           const std::filesystem::path& chosen, const DestinationContext& context);
// The file system and cloud rules; may append sentences to notes.
Result CheckStorage(const std::filesystem::path& destination, const std::filesystem::path& chosen,
                    const FolderFacts& facts, const DestinationContext& context,
                    std::vector<std::string>* notes);
std::string CantReadMessage(const std::filesystem::path& folder, int error, bool macos);
// The note's sentence; empty for none.
std::string DestinationNote(const DestinationChoice& choice);
DestinationChoice RefuseDestination(DestinationChoice choice, ResultKind kind, std::string message,
                                    const std::filesystem::path& subject);

}  // namespace install
