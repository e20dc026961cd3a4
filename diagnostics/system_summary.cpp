// The system summary from the machine's own facts (see system_summary.h).

#include "diagnostics/system_summary.h"

#include <cpuid.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/os_release.h"
#include "runtime/build_info.h"
#include "runtime/paths.h"
#include "settings/descriptor.h"
#include "settings/environment.h"
#include "settings/load.h"
#include "settings/save.h"
#include "settings/store.h"
#include "settings/value_text.h"

// Builds a multi-line text about the machine, the session and the settings, for the log and for a
// copy kept in static memory. DescribeSystem joins one text per topic. Most of these take a
// SystemSources, whose root is put before the system paths and whose environment list stands in
// for the process's own, so a prepared folder and list can replace the live ones. File values pass
// through ReadValue or ReadBounded, which turn a missing file into empty text, so a topic falls
// back to a default wording. NoteSystemFact adds lines under a lock and must run before the
// summary that should show them. LogSystemSummary writes the text to stderr and, the first time,
// fills the copy that StartupSystemText returns.
extern char** environ;

namespace diag {
namespace {

struct SystemFact {
  std::string name;
  std::string text;
};
// Guards g_facts. DescribeSystem holds it only while it appends the facts, not during the file
// reads and settings look-ups.
std::mutex g_facts_lock;
std::vector<SystemFact> g_facts;

constexpr std::size_t kStartupCopySize = 24576;
// Filled once and then left alone, so a pointer handed out by StartupSystemText stays valid and
// its text doesn't change for the rest of the process.
char g_startup_copy[kStartupCopySize];
std::atomic<bool> g_startup_copied{false};

// A value longer than this counts as missing, as an over-long system value does.
constexpr std::size_t kValueBound = 255;

// The file's bytes, at most `limit` of them; empty when it can't be read.
std::string ReadBounded(const std::filesystem::path& path, std::size_t limit, bool* too_long) {
  std::string bytes;
  // O_NONBLOCK keeps the open from waiting for a writer should the path be a FIFO; O_CLOEXEC keeps
  // the descriptor out of programs started meanwhile.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // too_long isn't written on this path, so a caller that passes it must set it to false first.
  if (fd < 0) return bytes;
  // The extra byte tells a file of exactly the limit from a longer one: with a limit of 255,
  // reading 256 bytes means too long, and the result is cut back to 255.
  bytes.resize(limit + 1);
  std::size_t have = 0;
  while (have < bytes.size()) {
    // A read may return fewer bytes than asked, so the loop goes on until the end of the file or a
    // full buffer.
    ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    // An error after some bytes ends the loop like the end of the file does, and the bytes read so
    // far are kept.
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (too_long) *too_long = have > limit;
  bytes.resize(std::min(have, limit));
  return bytes;
}

// One value file of /sys: trimmed, empty when missing or longer than the bound.
std::string ReadValue(const std::filesystem::path& path) {
  bool too_long = false;
  std::string value = ReadBounded(path, kValueBound, &too_long);
  // The bound counts raw bytes before trimming, so a final newline uses one of the 255.
  if (too_long) return {};
  return TrimText(ValidUtf8(value));
}

std::filesystem::path Under(const SystemSources& sources, std::string_view absolute) {
  // relative_path drops the leading slash. Without that, appending an absolute path would replace
  // the root: "/tmp/t" / "/etc/os-release" is just "/etc/os-release".
  return sources.root / std::filesystem::path(absolute).relative_path();
}

// The value of a variable in the list; null when absent.
const std::string* FindVariable(const SystemSources& sources, std::string_view name,
                                std::string* value) {
  for (const std::string& entry : sources.environment) {
    // The size test makes the index valid, and the '=' right after the name keeps DISPLAY from
    // matching an entry such as DISPLAY_X=1. The first matching entry wins.
    if (entry.size() > name.size() && entry[name.size()] == '=' &&
        entry.compare(0, name.size(), name) == 0) {
      *value = entry.substr(name.size() + 1);
      return value;
    }
  }
  return nullptr;
}

// Present and not empty.
bool IsSet(const SystemSources& sources, std::string_view name, std::string* value = nullptr) {
  std::string scratch;
  std::string* into = value ? value : &scratch;
  // A variable set to empty text counts as not set, which the session checks rely on.
  return FindVariable(sources, name, into) && !into->empty();
}

// The named values of an os-release file; values over the bound count as missing.
std::vector<std::pair<std::string, std::string>> ReadOsRelease(const std::filesystem::path& path,
                                                               bool* found) {
  bool too_long = false;
  std::string text = ReadBounded(path, 65536, &too_long);
  *found = ::access(path.c_str(), R_OK) == 0;
  std::vector<std::pair<std::string, std::string>> values = platform::ParseOsRelease(text);
  for (auto& [key, value] : values) {
    // The key stays with an empty value, so Lookup gives the same answer as for a missing key and
    // SystemName moves on to its next choice.
    if (value.size() > kValueBound) value.clear();
    value = ValidUtf8(value);
  }
  return values;
}

std::string Lookup(const std::vector<std::pair<std::string, std::string>>& values,
                   std::string_view name) {
  for (const auto& [key, value] : values) {
    if (key == name) return value;
  }
  return {};
}

std::string SystemName(const SystemSources& sources) {
  bool found = false;
  auto values = ReadOsRelease(Under(sources, "/etc/os-release"), &found);
  // The second file is read only when the first can't be, not when the first merely lacks a name.
  if (!found) values = ReadOsRelease(Under(sources, "/usr/lib/os-release"), &found);
  std::string pretty = Lookup(values, "PRETTY_NAME");
  if (!pretty.empty()) return pretty;
  std::string name = Lookup(values, "NAME");
  std::string version = Lookup(values, "VERSION_ID");
  std::string joined = name;
  // The space goes in only between two present parts: "Debian" and "12" give "Debian 12", while
  // either one alone stands without a stray space.
  if (!name.empty() && !version.empty()) joined += ' ';
  joined += version;
  return joined.empty() ? "Linux" : joined;
}

// A kB figure of /proc/meminfo in bytes; 0 when absent.
double MeminfoBytes(std::string_view text, std::string_view name) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // The colon must follow the name directly, so a longer field that begins with the same letters
    // isn't taken.
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
        line[name.size()] == ':') {
      // strtod skips the padding and stops at the unit: "MemTotal:  16384 kB" gives 16384 * 1024 =
      // 16777216 bytes. The copy into a string supplies the terminating null it needs.
      return std::strtod(std::string(line.substr(name.size() + 1)).c_str(), nullptr) * 1024.0;
    }
  }
  return 0;
}

std::vector<std::string> ListFolder(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  // readdir gives no fixed order. Sorting makes the outcome repeatable, such as which battery
  // PowerText meets first. The order is by text, so cpu10 comes before cpu2.
  std::sort(names.begin(), names.end());
  return names;
}

bool HasPrefix(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Only the text is folded to lower case, so the prefix must be given in lower case. The folding
// covers ASCII letters and doesn't depend on the locale.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

SystemSources LiveSystemSources() {
  SystemSources sources;
  // environ itself may be null, for example after clearenv, hence the first test. The entries are
  // copied, so later changes to the environment don't show in this list.
  for (char** entry = environ; entry && *entry; ++entry) sources.environment.emplace_back(*entry);
  return sources;
}

// Line ends are removed only at the back, where value files have them; at the front only spaces
// and tabs go. Text of nothing but these characters becomes empty.
std::string TrimText(std::string_view text) {
  while (!text.empty() && (text.back() == '\t' || text.back() == '\n' || text.back() == '\r' ||
                           text.back() == ' ')) {
    text.remove_suffix(1);
  }
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return std::string(text);
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length. 0 marks bytes that can't begin one: continuation
    // bytes, 0xC0 and 0xC1 (which could only start overlong forms) and those above 0xF4.
    std::size_t length = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                         : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    // Checking the whole length here keeps the loop below from reading past the end when a
    // sequence is cut off.
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      unsigned char low = 0x80, high = 0xBF;
      if (k == 1 && c == 0xE0) low = 0xA0;   // no overlong three-byte forms
      if (k == 1 && c == 0xED) high = 0x9F;  // no surrogates
      if (k == 1 && c == 0xF0) low = 0x90;   // no overlong four-byte forms
      if (k == 1 && c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
      valid = next >= low && next <= high;
    }
    if (valid) {
      out.append(text.data() + i, length);
      i += length;
    } else {
      // One U+FFFD replaces one bad byte, and decoding resumes at the very next byte so that a
      // good character after it isn't lost. A text ending in E2 82 therefore gets two marks. The
      // output can be up to three times as long as the input.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string MaskUrlUserInfo(std::string_view value) {
  std::size_t scheme = StartsWithNoCase(value, "http://")    ? 7
                       : StartsWithNoCase(value, "https://") ? 8
                                                             : 0;
  // Text that begins with neither scheme comes back unchanged.
  if (scheme == 0) return std::string(value);
  // The host part ends at the first of these characters, so an '@' in a path or query isn't
  // mistaken for the end of a user name.
  std::size_t authority_end = value.find_first_of("/?#", scheme);
  if (authority_end == std::string_view::npos) authority_end = value.size();
  std::string_view authority = value.substr(scheme, authority_end - scheme);
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(value);
  return std::string(value.substr(0, scheme)) + "***" + std::string(value.substr(scheme + at));
}

std::string OsText(const SystemSources& sources) {
  // Zeroed first, so the release and machine texts are empty rather than undefined if uname fails.
  utsname names{};
  ::uname(&names);
  return fmt::format("{}, Linux {}, {}", SystemName(sources), ValidUtf8(names.release),
                     ValidUtf8(names.machine));
}

std::string MachineText(const SystemSources& sources) {
  const std::filesystem::path dmi = Under(sources, "/sys/class/dmi/id");
  const std::string manufacturer = ReadValue(dmi / "sys_vendor");
  const std::string product = ReadValue(dmi / "product_name");
  const std::string version = ReadValue(dmi / "product_version");
  // Trimming removes the joining space when the maker or the product is missing, and leaves empty
  // text when both are; DescribeSystem then drops the line.
  std::string text = TrimText(manufacturer + " " + product);
  // A version already contained in the maker and product text isn't repeated in brackets.
  if (!version.empty() && version != "None" && text.find(version) == std::string::npos) {
    text += " (" + version + ")";
  }
  return text;
}

std::string BrandFromLeaves(std::uint32_t highest_extended_leaf,
                            const std::uint32_t (&registers)[12]) {
  // Three leaves of four 4-byte registers make 48 characters. The 49th byte stays zero and ends
  // the text even when the processor fills all 48.
  char brand[49] = {};
  if (highest_extended_leaf >= 0x80000004u) std::memcpy(brand, registers, 48);
  std::string text = TrimText(brand);
  return text.empty() ? "unknown CPU" : ValidUtf8(text);
}

std::string ProcessorText(const SystemSources& sources) {
  std::uint32_t registers[12] = {};
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Leaf 0x80000000 returns the highest extended leaf in eax. The brand leaves 0x80000002 to
  // 0x80000004 may be read only when it reaches the last of them; otherwise the registers stay
  // zero and the brand becomes "unknown CPU".
  __cpuid(0x80000000u, eax, ebx, ecx, edx);
  const std::uint32_t highest = eax;
  if (highest >= 0x80000004u) {
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
      __cpuid(0x80000002u + leaf, registers[leaf * 4], registers[leaf * 4 + 1],
              registers[leaf * 4 + 2], registers[leaf * 4 + 3]);
    }
  }
  // Cores: the distinct (package, core) pairs of the processors' topology.
  std::set<std::pair<std::string, std::string>> cores;
  const std::filesystem::path cpus = Under(sources, "/sys/devices/system/cpu");
  for (const std::string& name : ListFolder(cpus)) {
    // Takes cpu0 or cpu12 but not neighbours such as cpufreq and cpuidle: at least one character
    // must follow "cpu", and only digits may.
    if (name.size() < 4 || !HasPrefix(name, "cpu") ||
        name.find_first_not_of("0123456789", 3) != std::string::npos) {
      continue;
    }
    const std::string package = ReadValue(cpus / name / "topology" / "physical_package_id");
    const std::string core = ReadValue(cpus / name / "topology" / "core_id");
    // Core numbers repeat between packages, so the pair identifies a core. Threads of one core
    // give the same pair and the set keeps one: 16 threads on 8 cores leave 8 entries. A processor
    // without readable topology adds nothing.
    if (!package.empty() && !core.empty()) cores.emplace(package, core);
  }
  // The thread count comes from the running process's library, not from the sources, so a test
  // root doesn't change it; it is 0 when the library can't tell.
  return fmt::format("{}, {} cores / {} threads", BrandFromLeaves(highest, registers),
                     cores.size(), std::thread::hardware_concurrency());
}

std::string MemoryText(const SystemSources& sources) {
  const std::string meminfo = ReadBounded(Under(sources, "/proc/meminfo"), 65536, nullptr);
  // The figures are divided by 2^30 although the text says GB: 16777216 kB shows as 16.0. A
  // missing field or file shows as 0.0.
  constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
  return fmt::format("{:.1f} GB ({:.1f} GB available at startup), commit limit {:.1f} GB",
                     MeminfoBytes(meminfo, "MemTotal") / kGiB,
                     MeminfoBytes(meminfo, "MemAvailable") / kGiB,
                     MeminfoBytes(meminfo, "CommitLimit") / kGiB);
}

std::string PowerText(const SystemSources& sources) {
  const std::filesystem::path supplies = Under(sources, "/sys/class/power_supply");
  bool mains_online = false;
  std::filesystem::path battery;
  for (const std::string& name : ListFolder(supplies)) {
    const std::filesystem::path supply = supplies / name;
    const std::string type = ReadValue(supply / "type");
    if ((type == "Mains" || type == "USB") && ReadValue(supply / "online") == "1") {
      mains_online = true;
    } else if (type == "Battery" && ReadValue(supply / "scope") != "Device" && battery.empty()) {
      battery = supply;
    }
  }
  std::string text = "power source unknown";
  // An online supply decides first, even if the battery reports that it is discharging.
  if (mains_online) {
    text = "on AC power";
  } else if (!battery.empty()) {
    // Without an online supply only "Discharging" means battery power; another status, such as
    // "Full", or an unreadable one counts as AC.
    text = ReadValue(battery / "status") == "Discharging" ? "on battery" : "on AC power";
  }
  if (!battery.empty()) {
    const std::string capacity = ReadValue(battery / "capacity");
    // The length and digit checks come before stoi, which would throw on other text or on a number
    // too large for an int. A value such as 250 passes them but fails the upper limit.
    if (!capacity.empty() && capacity.size() <= 3 &&
        capacity.find_first_not_of("0123456789") == std::string::npos &&
        std::stoi(capacity) <= 100) {
      text += fmt::format(", battery {}%", std::stoi(capacity));
    }
  }
  const std::string profile = ReadValue(Under(sources, "/sys/firmware/acpi/platform_profile"));
  if (!profile.empty()) {
    // A profile that isn't in the list below is shown under its own name.
    std::string mode = profile;
    if (profile == "low-power" || profile == "quiet" || profile == "cool") {
      mode = "Best power efficiency";
    } else if (profile == "balanced") {
      mode = "Balanced";
    } else if (profile == "performance") {
      mode = "Best performance";
    }
    text += "; power mode " + mode;
  }
  return text;
}

std::string SessionText(const SystemSources& sources) {
  std::vector<std::string> items;
  std::string value;
  if (IsSet(sources, "GAMESCOPE_WAYLAND_DISPLAY")) {
    items.emplace_back("under gamescope (GAMESCOPE_WAYLAND_DISPLAY)");
  }
  if (IsSet(sources, "XDG_CURRENT_DESKTOP", &value)) {
    items.push_back("XDG_CURRENT_DESKTOP=" + ValidUtf8(value));
  }
  if (IsSet(sources, "XDG_SESSION_TYPE", &value)) items.push_back(ValidUtf8(value) + " session");
  if (IsSet(sources, "SteamGameId") || IsSet(sources, "SteamAppId")) {
    items.emplace_back("launched from Steam");
  }
  if (IsSet(sources, "SteamDeck", &value) && value == "1") items.emplace_back("SteamDeck=1");
  if (IsSet(sources, "CONTAINER_ID", &value)) items.push_back("container " + ValidUtf8(value));
  // Both must be unset or empty: a Wayland session may lack DISPLAY, and an X11 session lacks
  // WAYLAND_DISPLAY.
  if (!IsSet(sources, "DISPLAY") && !IsSet(sources, "WAYLAND_DISPLAY")) {
    items.emplace_back("no display (a service or SSH)");
  }
  if (IsSet(sources, "SSH_CONNECTION") || IsSet(sources, "SSH_TTY")) {
    items.emplace_back("over SSH");
  }
  if (IsSet(sources, "DFMNW_LIFELINE_PID")) items.emplace_back("scripts/steamos/vantrel.sh");
  // Reached only when a display is set and none of the other checks added an item.
  if (items.empty()) return "desktop";
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += "; ";
    text += item;
  }
  return text;
}

std::string EnvironmentText(const SystemSources& sources) {
  std::vector<std::string> entries;
  for (const std::string& entry : sources.environment) {
    if (!HasPrefix(entry, "DFMNW_")) continue;
    std::size_t equals = entry.find('=');
    if (equals == std::string::npos) {
      entries.push_back(ValidUtf8(entry));
    } else {
      // Only the value goes through the masking. The name and its '=' are split off first, because
      // MaskUrlUserInfo looks for the scheme at the very start of its text.
      entries.push_back(ValidUtf8(entry.substr(0, equals + 1) +
                                  MaskUrlUserInfo(std::string_view(entry).substr(equals + 1))));
    }
  }
  if (entries.empty()) return "(no DFMNW_* variables)";
  // Sorted so that the line doesn't depend on the order in which the variables were set.
  std::sort(entries.begin(), entries.end());
  std::string text;
  for (const std::string& entry : entries) {
    if (!text.empty()) text += ' ';
    text += entry;
  }
  return text;
}

std::string FoldersText() {
  const paths::PortablePaths& portable = paths::PortableRecord();
  // An empty root in the portable record means an ordinary installation, which uses the user's
  // data and cache folders.
  const bool is_portable = !portable.root.empty();
  const std::filesystem::path data = is_portable ? portable.data : paths::UserDataFolder();
  const std::filesystem::path cache = is_portable ? portable.cache : paths::CacheFolder();
  return ValidUtf8(data.string()) + " (logs in logs/" + (is_portable ? "; portable mode" : "") +
         "), caches: " + ValidUtf8(cache.string());
}

std::string SettingsBlock() {
  std::string block = "Settings (" + ValidUtf8(settings::FilePath().string()) + "):\n";
  const settings::TableView table = settings::Table();
  for (std::size_t i = 0; i < table.count; ++i) {
    const settings::Descriptor& setting = table.first[i];
    const settings::Id id = setting.id;
    block += fmt::format("  {}.{} = {}", setting.section, setting.key,
                         settings::ValueText(id, settings::GetValue(id)));
    // The order decides which note a setting gets, as at most one is added: a forced setting hides
    // an override, and an override hides a pending restart. The value before the note is the one
    // GetValue returns; the saved one appears beside it only in the last two cases.
    if (setting.not_offered) {
      block += "  (not offered in this build: forced)";
    } else if (const char* variable = settings::OverrideVariable(id)) {
      block += fmt::format("  (from {}; saved: {})", variable,
                           settings::ValueText(id, settings::StoredValue(id)));
    } else if (settings::NeedsRestart(id)) {
      block += fmt::format("  (saved: {}, from the next launch)",
                           settings::ValueText(id, settings::StoredValue(id)));
    }
    block += '\n';
  }
  const std::string error = settings::LoadErrorText();
  if (!error.empty()) block += "  settings.toml: " + error + "\n";
  return block;
}

std::string DescribeSystem(const SystemSources& sources) {
  std::string summary = std::string("Build: Vantrel ") + build::BuildLine() + "\n";
  summary += "OS: " + OsText(sources) + "\n";
  const std::string machine = MachineText(sources);
  if (!machine.empty()) summary += "Machine: " + machine + "\n";
  summary += "CPU: " + ProcessorText(sources) + "\n";
  summary += "RAM: " + MemoryText(sources) + "\n";
  summary += "Power: " + PowerText(sources) + "\n";
  {
    std::lock_guard<std::mutex> lock(g_facts_lock);
    // Facts appear in the order in which their names were first noted.
    for (const SystemFact& fact : g_facts) summary += fact.name + ": " + fact.text + "\n";
  }
  summary += "Session: " + SessionText(sources) + "\n";
  summary += "Environment: " + EnvironmentText(sources) + "\n";
  summary += "Data: " + FoldersText() + "\n";
  summary += SettingsBlock();
  return summary;
}

std::string DescribeSystem() { return DescribeSystem(LiveSystemSources()); }

void NoteSystemFact(const char* name, std::string text) {
  std::lock_guard<std::mutex> lock(g_facts_lock);
  for (SystemFact& fact : g_facts) {
    if (fact.name == name) {
      // Noting a name again replaces its text but keeps its place, so a summary shows one line per
      // name.
      fact.text = std::move(text);
      return;
    }
  }
  g_facts.push_back({name, std::move(text)});
}

void LogSystemSummary() {
  const std::string summary = DescribeSystem();
  // The lines are collected and written in one call, so that output of other threads through
  // stderr doesn't land between them.
  std::string lines;
  std::size_t at = 0;
  while (at < summary.size()) {
    std::size_t end = summary.find('\n', at);
    // A last line without a line end is still logged; the next start then lies past the end and
    // stops the loop.
    if (end == std::string::npos) end = summary.size();
    lines += "[system] ";
    lines.append(summary, at, end - at);
    lines += '\n';
    at = end + 1;
  }
  std::fwrite(lines.data(), 1, lines.size(), stderr);
  std::fflush(stderr);
  // Only the first summary is kept as the startup text; later calls still log a fresh one.
  if (!g_startup_copied.load(std::memory_order_acquire)) {
    // Keeps at most 24575 bytes, leaving one for the terminating null.
    std::size_t n = std::min(summary.size(), kStartupCopySize - 1);
    std::memcpy(g_startup_copy, summary.data(), n);
    g_startup_copy[n] = '\0';
    // Set after the bytes are written. The release store pairs with the acquire load in
    // StartupSystemText, so a thread that sees true also sees the complete copy.
    g_startup_copied.store(true, std::memory_order_release);
  }
}

const char* StartupSystemText() {
  // Takes no lock and allocates nothing. Before the first LogSystemSummary has finished its copy,
  // the result is empty text, never null.
  return g_startup_copied.load(std::memory_order_acquire) ? g_startup_copy : "";
}

}  // namespace diag
