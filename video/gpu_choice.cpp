/*
 * Ranks the Vulkan devices, applies the user's DFMNW_GPU request over that ranking, and words the
 * result for the log. ChooseGpu first fills in the automatic choice through BestGpu and
 * CompareGpus, then lets a usable request overwrite it; a request that can't be met leaves the
 * automatic choice standing and sets the problem text. ListGpus turns the list and the finished
 * choice into one line. Beats defines the ranking and CompareGpus explains it, so their tests must
 * stay in the same order. A device's index field and its position in the vector are separate
 * values here.
 */
#include "video/gpu_choice.h"

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace video {
namespace {

// Lower is better. Native kinds take 0 to 4, so adding 5 puts each layered driver at 5 to 9: a
// discrete GPU on Direct3D 12 (0 + 5 = 5) still ranks after a native software renderer (4).
int KindRank(const GpuInfo& gpu) {
  int rank;
  switch (gpu.type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: rank = 0; break;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: rank = 1; break;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: rank = 2; break;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: rank = 4; break;
    default: rank = 3; break;
  }
  // A driver layered on Direct3D 12 is slower than any native one.
  return gpu.onDirect3D12 ? rank + 5 : rank;
}

std::string KindText(const GpuInfo& gpu) {
  const char* kind;
  switch (gpu.type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: kind = "an integrated GPU"; break;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: kind = "a discrete GPU"; break;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: kind = "a virtual GPU"; break;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: kind = "a software renderer"; break;
    default: kind = "a device of another kind"; break;
  }
  return gpu.onDirect3D12 ? fmt::format("{} on Direct3D 12", kind) : std::string(kind);
}

// Counts in units of 2^30 bytes, so 8589934592 bytes come out as 8.0.
double Gigabytes(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0); }

// Whether `candidate` replaces `best` as the best device.
bool Beats(const GpuInfo& candidate, const GpuInfo& best) {
  // A device with all the required extensions beats one without, whatever their kind or memory.
  const bool candidate_complete = candidate.missingExtension.empty();
  if (candidate_complete != best.missingExtension.empty()) return candidate_complete;
  if (KindRank(candidate) != KindRank(best)) return KindRank(candidate) < KindRank(best);
  if (candidate.deviceLocalBytes != best.deviceLocalBytes) {
    return candidate.deviceLocalBytes > best.deviceLocalBytes;
  }
  // The lower index settles a full tie, which keeps the result independent of the order in which
  // devices are compared.
  return candidate.index < best.index;
}

std::string Lower(std::string text) {
  // tolower is undefined for negative values other than EOF, and a plain char may be negative for
  // bytes above 127, hence the cast to unsigned char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The request as a whole base-10 number; false when it isn't one or doesn't fit 64 bits (it
// then names part of a device's name, never another index).
bool ReadIndex(const std::string& request, uint64_t* index) {
  // strtoull would skip leading blanks and accept a sign, turning "-1" into the largest 64-bit
  // number, so the first character must be a digit.
  if (request.empty() || !std::isdigit(static_cast<unsigned char>(request[0]))) return false;
  // strtoull reports overflow only through errno and doesn't clear it on success, so an old ERANGE
  // would reject a good number.
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(request.c_str(), &end, 10);
  // Text after the digits makes the request a name: "770 Ti" stops at the blank and is refused,
  // while "770" is read as 770.
  if (errno == ERANGE || end == nullptr || *end != '\0') return false;
  *index = value;
  return true;
}

}  // namespace

const char* GpuKindWord(uint32_t type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return "integrated";
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return "discrete";
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return "virtual";
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return "software";
    default: return "other";
  }
}

std::string TrimGpuRequest(const char* text) {
  if (text == nullptr) return {};
  std::string value(text);
  const size_t first = value.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = value.find_last_not_of(" \t");
  return value.substr(first, last - first + 1);
}

int64_t BestGpu(const std::vector<GpuInfo>& list, int64_t left_out) {
  int64_t best = -1;
  for (size_t i = 0; i < list.size(); ++i) {
    const GpuInfo& gpu = list[i];
    // left_out is matched against the device's own index, while the returned value is a position
    // in the list.
    if (!gpu.canPresent || static_cast<int64_t>(gpu.index) == left_out) continue;
    if (best < 0 || Beats(gpu, list[best])) best = static_cast<int64_t>(i);
  }
  return best;
}

// Expects that chosen really beat runner_up. The first difference found, in the order Beats tests
// them, is the one that decided; with differing completeness it must be the runner-up that lacks
// an extension.
std::string CompareGpus(const GpuInfo& chosen, const GpuInfo& runner_up) {
  if (chosen.missingExtension.empty() != runner_up.missingExtension.empty()) {
    return fmt::format("{} {} lacks {}, which the game needs", runner_up.index, runner_up.name,
                       runner_up.missingExtension);
  }
  if (KindRank(chosen) != KindRank(runner_up)) {
    return fmt::format("{} before {}", KindText(chosen), KindText(runner_up));
  }
  if (chosen.deviceLocalBytes != runner_up.deviceLocalBytes) {
    return fmt::format("{}, with more device-local memory than {}: {:.1f} GB against {:.1f} GB",
                       KindText(chosen), runner_up.index, Gigabytes(chosen.deviceLocalBytes),
                       Gigabytes(runner_up.deviceLocalBytes));
  }
  return fmt::format("{}, with as much device-local memory as {}: the loader's order",
                     KindText(chosen), runner_up.index);
}

GpuChoice ChooseGpu(const std::vector<GpuInfo>& list, const char* value) {
  GpuChoice choice;
  const int64_t best = BestGpu(list, -1);
  if (best < 0) return choice;
  // From here on the choice is valid; every later return either keeps this device or replaces it
  // with one that can present.
  choice.index = static_cast<int64_t>(list[best].index);
  const int64_t runner_up = BestGpu(list, choice.index);
  choice.reason = runner_up < 0 ? "the only one that can present to the window"
                                : CompareGpus(list[best], list[runner_up]);

  choice.request = TrimGpuRequest(value);
  if (choice.request.empty()) return choice;

  const GpuInfo* target = nullptr;
  uint64_t wanted = 0;
  if (ReadIndex(choice.request, &wanted)) {
    for (const GpuInfo& gpu : list) {
      if (gpu.index == wanted) target = &gpu;
    }
  }
  // Reached for text and also for a number no device has as its index, so "770" can still find a
  // device with 770 in its name.
  if (target == nullptr) {
    const std::string part = Lower(choice.request);
    bool matched = false;
    for (const GpuInfo& gpu : list) {
      if (Lower(gpu.name).find(part) == std::string::npos) continue;
      matched = true;
      // Among several matching names the ranking picks the best presenting one; matched remembers
      // the others so that the problem text can tell the two failures apart.
      if (gpu.canPresent && (target == nullptr || Beats(gpu, *target))) target = &gpu;
    }
    if (target == nullptr) {
      choice.problem =
          matched ? fmt::format("DFMNW_GPU={} names only devices that can't present to the window",
                                choice.request)
                  : fmt::format("DFMNW_GPU={} names none of them (an index from this list, or "
                                "part of a name)",
                                choice.request);
      return choice;
    }
  }
  // A target found by name can always present, so the else branch is only for one named by index.
  if (target->canPresent) {
    choice.index = static_cast<int64_t>(target->index);
    choice.reason = fmt::format("DFMNW_GPU={}", choice.request);
  } else {
    choice.problem = fmt::format("DFMNW_GPU={} names {} {}, which can't present to the window",
                                 choice.request, target->index, target->name);
  }
  return choice;
}

std::string ListGpus(const std::vector<GpuInfo>& list, const GpuChoice& choice) {
  std::string text = "Vulkan devices: ";
  if (list.empty()) text += "none";
  const GpuInfo* first_presenting = nullptr;
  int presenting = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const GpuInfo& gpu = list[i];
    if (gpu.canPresent) {
      ++presenting;
      if (first_presenting == nullptr) first_presenting = &gpu;
    }
    text += fmt::format(
        "{}{} {} ({}{}{}{}{})", i == 0 ? "" : ", ", gpu.index, gpu.name, GpuKindWord(gpu.type),
        gpu.onDirect3D12 ? " on Direct3D 12" : "",
        gpu.deviceLocalBytes != 0 ? fmt::format(", {:.1f} GB", Gigabytes(gpu.deviceLocalBytes))
                                  : std::string(),
        gpu.canPresent ? "" : ", can't present to the window",
        gpu.missingExtension.empty() ? std::string() : ", lacks " + gpu.missingExtension);
  }
  // Past this point a device was chosen, so for a choice made from this same list at least one
  // device presents.
  if (choice.index < 0) return text + "; none can present to the window";
  if (choice.problem.empty()) {
    text += fmt::format("; using {}: {}", choice.index, choice.reason);
  } else {
    text += fmt::format("; using {}: {}, so the usual choice: {}", choice.index, choice.problem,
                        choice.reason);
  }
  // The loader's order is worth a remark only when there was more than one device to choose from.
  if (presenting > 1) {
    if (static_cast<int64_t>(first_presenting->index) == choice.index) {
      text += " (the loader listed it first)";
    } else {
      text += fmt::format(" (the loader listed {} first)", first_presenting->index);
    }
    if (choice.request.empty()) text += "; DFMNW_GPU=<index or part of a name> picks another";
  }
  return text;
}

}  // namespace video
