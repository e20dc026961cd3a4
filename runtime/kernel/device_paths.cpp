/*
 * Resolves a guest path in two stages: first the device, then the components below it. The device
 * comes from the prefix table, from a fixed name before a colon or from an open content root, in
 * that order, and gives a host folder and its read-only flag. The rest is split and cleaned as
 * text, then walked one component at a time from that folder, with a directory search when the
 * exact spelling isn't found.
 */
#include "runtime/kernel/device_paths.h"

#include <climits>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/file.h"
#include "runtime/kernel/content_roots.h"
#include "runtime/kernel/game_files_root.h"
#include "runtime/paths.h"

namespace kernel {
namespace {

namespace fs = std::filesystem;

using platform::EqualsIgnoringAsciiCase;

bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

struct DevicePrefix {
  std::string_view prefix;
  DeviceKind kind;
};

// Tried in this order: the 15-byte row before the 14-byte one that it extends.
constexpr DevicePrefix kDevicePrefixes[] = {
    {"\\Device\\Cdrom0\\", DeviceKind::kGameFiles},
    {"\\Device\\Cdrom0", DeviceKind::kGameFiles},
    {"\\Device\\Harddisk0\\Cache0\\", DeviceKind::kCache},
    {"\\Device\\Harddisk0\\Cache1\\", DeviceKind::kCache},
    {"\\Device\\Harddisk0\\Partition1\\", DeviceKind::kHdd},
};

// Fixed names are asked before content roots, so a root opened under one of these names is not
// reached through it.
std::optional<DeviceKind> NamedDevice(std::string_view name) {
  switch (name.size()) {
    case 1:
      if (EqualsIgnoringAsciiCase(name, "d")) return DeviceKind::kGameFiles;
      break;
    case 3:
      if (EqualsIgnoringAsciiCase(name, "hdd")) return DeviceKind::kHdd;
      break;
    case 4:
      if (EqualsIgnoringAsciiCase(name, "game")) return DeviceKind::kGameFiles;
      break;
    case 5:
      if (EqualsIgnoringAsciiCase(name, "cache")) return DeviceKind::kCache;
      break;
    default:
      break;
  }
  return std::nullopt;
}

ResolvedPath DeviceFolder(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::kGameFiles:
      return {GameFilesRoot(), true};
    case DeviceKind::kCache:
      return {DataSubfolder("cache"), false};
    case DeviceKind::kHdd:
      break;
  }
  // Also the answer for a value outside the enum.
  return {DataSubfolder("hdd"), false};
}

std::optional<ResolvedPath> Refuse(std::string_view path) {
  // The precision of "%.*s" is an int, so a longer length is cut to INT_MAX; the path need not end
  // in a NUL.
  const int shown = path.size() > INT_MAX ? INT_MAX : static_cast<int>(path.size());
  std::fprintf(stderr, "[vfs] unknown device in \"%.*s\"\n", shown, path.data());
  return std::nullopt;
}

// Components at both slashes, with "." dropped and ".." taking back the last kept one.
std::vector<std::string_view> Components(std::string_view remainder) {
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  // The views point into the remainder, which must outlive them. For "a\..\b/c" the result is "b"
  // and "c".
  while (start <= remainder.size()) {
    std::size_t end = remainder.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = remainder.size();
    std::string_view component = remainder.substr(start, end - start);
    if (component == "..") {
      // With nothing kept, ".." is dropped, which holds the path inside its device's folder.
      if (!kept.empty()) kept.pop_back();
    } else if (!component.empty() && component != ".") {
      kept.push_back(component);
    }
    start = end + 1;
  }
  return kept;
}

// The first entry of `folder` whose name matches ignoring ASCII case; none when nothing
// matches or the folder can't be listed (it is a file, or it vanished).
std::optional<fs::path> FindIgnoringCase(const fs::path& folder, std::string_view component,
                                         bool* listed) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  *listed = !error;
  if (error) return std::nullopt;
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) break;
    const fs::path& entry = entries->path();
    const std::string name = entry.filename().string();
    // When several entries differ just by case, the directory's own order decides which one is
    // found.
    if (EqualsIgnoringAsciiCase(name, component)) return entry;
  }
  // A listing that broke off proves nothing about the missing name, so the caller must not treat
  // it as absent.
  if (error) *listed = false;
  return std::nullopt;
}

}  // namespace

fs::path DataSubfolder(std::string_view name) {
  fs::path folder = paths::DataFolder() / fs::path(std::string(name));
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  return folder;
}

std::optional<ResolvedPath> ResolveGuestPath(const char* path, std::size_t length, bool must_exist) {
  // A null path is read as empty and ends up refused for want of a colon.
  const std::string_view given(path, path == nullptr ? 0 : length);
  // A NUL would cut the host path short of the components that follow it.
  if (given.find('\0') != std::string_view::npos) return std::nullopt;

  std::string_view rest = given;
  if (StartsWithIgnoringAsciiCase(rest, "\\??\\")) rest.remove_prefix(4);

  std::optional<DeviceKind> kind;
  for (const DevicePrefix& row : kDevicePrefixes) {
    if (StartsWithIgnoringAsciiCase(rest, row.prefix)) {
      kind = row.kind;
      rest.remove_prefix(row.prefix.size());
      break;
    }
  }

  ResolvedPath current;
  if (kind) {
    current = DeviceFolder(*kind);
  } else {
    // For "game:\media\a.bin" the name is "game" and "\media\a.bin" remains; its leading slash
    // yields an empty component, which Components drops.
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos || colon == 0) return Refuse(given);
    const std::string_view name = rest.substr(0, colon);
    rest.remove_prefix(colon + 1);
    if (std::optional<DeviceKind> named = NamedDevice(name)) {
      current = DeviceFolder(*named);
    } else if (std::optional<ContentRoot> content = FindContentRoot(name)) {
      // FindContentRoot returned a copy, so moving the folder out leaves the table untouched.
      current = {std::move(content->folder), content->read_only};
    } else {
      return Refuse(given);
    }
  }

  // ".." is settled before the disk is looked at, so "a\..\b" resolves even when "a" doesn't
  // exist. With no components left, the device folder is returned without checking that it exists.
  const std::vector<std::string_view> components = Components(rest);
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string_view component = components[i];
    fs::path candidate = current.host_path / fs::path(std::string(component));
    platform::FileStat status;
    // The exact spelling goes first: it spares a directory listing and wins over an entry that
    // differs by case.
    if (platform::StatPath(candidate, &status) == 0) {
      current.host_path = std::move(candidate);
      continue;
    }
    bool listed = false;
    // The search starts from the host path found so far, so each matched component keeps the
    // spelling it has on disk.
    if (std::optional<fs::path> found = FindIgnoringCase(current.host_path, component, &listed)) {
      current.host_path = std::move(*found);
      continue;
    }
    const bool last = i + 1 == components.size();
    // A missing name is accepted just in the last place and in a folder that could be listed. For
    // "save\new.dat" the folder "save" must exist, while "new.dat" may be missing unless
    // must_exist is set.
    if (!listed || must_exist || !last) return std::nullopt;
    current.host_path = std::move(candidate);
  }
  return current;
}

}  // namespace kernel
