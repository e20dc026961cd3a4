// What the destination rules need to know about a folder the player named, gathered once into
// one record: is it there and a folder, what it holds, can it and its parent be written, is
// it the top of a drive, which file system holds it, and what lies where the game folder
// would go inside it (a symbolic link on the way included). The rules stay pure functions of
// this record; the probe's only traces on disk are its test folders, removed before it
// returns (at most three: the parent, the folder and the game folder).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "platform/mount_table.h"

namespace install {

enum class FolderKind : std::int32_t {
  missing = 0,            // not there, or out of reach for a reason other than permission
  empty = 1,              // no entries, or only names beginning with "."
  holds_install = 2,      // the install marker gives a manifest version
  holds_other_files = 3,  // a visible entry and no readable marker
  not_a_folder = 4,       // not a folder once links are followed
  unreadable = 5,         // the path or its listing is denied
};

struct FolderFacts {
  std::filesystem::path path;  // comparable form
  FolderKind kind = FolderKind::missing;
  int error = 0;  // errno value behind missing or unreadable
  bool only_hidden_entries = false;
  bool writable = true;
  bool replaceable = true;  // nothing here keeps a folder in place
  bool top_of_drive = false;
  bool parent_writable = true;
  std::string file_system;  // the kernel's type name of the file system holding path
  bool in_onedrive = false;
  FolderKind game_kind = FolderKind::missing;
  int game_error = 0;
  bool game_writable = true;
  bool link_on_way = false;  // a symbolic link between path and the game folder
  bool link_broken = false;
  std::filesystem::path link_target;  // where the game folder really lies; empty when unknown
};

FolderFacts ProbeFolder(const std::filesystem::path& folder);
// Sets *error (0 first) and, when given, *only_hidden (false first).
FolderKind ClassifyFolder(const std::filesystem::path& path, int* error, bool* only_hidden);
// Absolute and, in normal form, its root: "/", "/.", "//"; not "/games" nor "games".
bool IsRootPath(const std::filesystem::path& path);
// The path or its nearest ancestor that can be queried; the last one tried when none can.
std::filesystem::path NearestExistingPath(const std::filesystem::path& path);

// The type of the file system holding an absolute, resolved path: the entry whose mount
// point is the longest leading part of it, the last listed of equals; empty when none is.
std::string FileSystemTypeIn(std::span<const platform::MountEntry> table,
                             const std::filesystem::path& resolved);
// The same over this process's mount table, for the path's comparable form.
std::string FileSystemType(const std::filesystem::path& path);

}  // namespace install
