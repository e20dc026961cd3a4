#pragma once
// The system summary: plain text describing this computer, the session and the settings in
// force, for the reports that come from a player's machine. It is built anew on every call
// from live sources (uname, /etc/os-release, /sys, /proc, the processor, the environment,
// the folders, the settings store) and from named sections that start-up and video output
// note as they start ("Memory", "GPU", "Display", "Present", "Game").
//
// Every file source is read below SystemSources::root and the environment comes from
// SystemSources::environment, so the tests describe fixture trees. Adding a line: write a
// function from SystemSources to its text and append it in DescribeSystem's order.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace diag {

struct SystemSources {
  std::filesystem::path root = "/";      // where etc/, usr/lib/, proc/ and sys/ are read
  std::vector<std::string> environment;  // "NAME=value" entries in the process's order
};

// "/" and the process environment.
SystemSources LiveSystemSources();

// The whole summary: lines ended by "\n", no empty line at the end.
std::string DescribeSystem();
std::string DescribeSystem(const SystemSources& sources);

// Sets or replaces a named section (any thread); a re-noted name keeps its first place.
void NoteSystemFact(const char* name, std::string text);

// Logs the summary as "[system] " lines in one write and, the first time only, keeps a copy
// of at most 24,575 bytes for crash reports.
void LogSystemSummary();

// The copy kept at start, or an empty text; no lock, no allocation.
const char* StartupSystemText();

// Trailing blanks, tabs, line feeds and carriage returns removed, then leading blanks and tabs.
std::string TrimText(std::string_view text);

// The text with every byte that isn't part of a valid UTF-8 sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

// For an http:// or https:// address whose authority holds user-info, everything before the
// authority's last '@' becomes "***" ("https://***@host/..."); any other text unchanged.
std::string MaskUrlUserInfo(std::string_view value);

// The summary's lines, each without its name and line end.
std::string OsText(const SystemSources& sources);
std::string MachineText(const SystemSources& sources);  // empty: no "Machine:" line
std::string ProcessorText(const SystemSources& sources);
std::string MemoryText(const SystemSources& sources);
std::string PowerText(const SystemSources& sources);
std::string SessionText(const SystemSources& sources);
std::string EnvironmentText(const SystemSources& sources);
std::string FoldersText();
// The "Settings (...):" line and one line per setting, each with its "\n".
std::string SettingsBlock();

// The processor's brand from the extended identification leaves: 0x80000002 to 0x80000004
// give twelve registers (EAX, EBX, ECX, EDX of each); "unknown CPU" when the highest extended
// leaf is below 0x80000004 or the text is empty.
std::string BrandFromLeaves(std::uint32_t highest_extended_leaf,
                            const std::uint32_t (&registers)[12]);

}  // namespace diag
