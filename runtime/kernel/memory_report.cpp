// The start-up report of the guest space: the "[memory]" line, the start-up error texts and
// the memory-limit notice.

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "runtime/kernel/guest_memory.h"

namespace kernel {
namespace {

// MobileLines reads the same codes: 1 for an entitlement known to be absent, 2 for one known to be
// present. Any other value, 0 included, means nobody could tell.
const char* StateName(uint8_t state) {
  switch (state) {
    case 1: return "no";
    case 2: return "yes";
    default: return "unknown";
  }
}

constexpr const char* kRestartLine =
    "Restart the device and try again. If it happens again, please report it with a screenshot "
    "of this page.";

// The order of the tests matters. A mapping failure is answered first because entitlements have no
// bearing on its text. Next comes a copy that has Extended Virtual Addressing and was refused all
// the same, where only a restart can be advised. What remains gets one sentence on the cause, then
// the advice on signing and on closing the app.
std::vector<std::string> MobileLines(const MemoryStatus& status) {
  if (status.failure_kind == kMemoryMappingFailed) {
    return {"iOS refused to map the Xbox 360's 512 MB of memory into the game's address space.",
            kRestartLine};
  }
  if (status.extended_virtual_addressing == 2) {
    return {"iOS refused the 4 GB of address space the game needs to lay out the Xbox 360's "
            "memory, even though this copy has the Extended Virtual Addressing entitlement.",
            kRestartLine};
  }
  std::string line =
      "iOS refused the 4 GB of address space the game needs for the Xbox 360's memory layout. ";
  // Both states must be a definite 1 before the text says that neither entitlement is there. An
  // unknown Extended Virtual Addressing state falls through to the last branch, which names what
  // is needed without claiming what the signature holds.
  if (status.extended_virtual_addressing == 1 && status.increased_memory_limit == 1) {
    line += "iOS gives an app that much room with the Extended Virtual Addressing or the "
            "Increased Memory Limit entitlement, and this copy was signed with neither.";
  } else if (status.extended_virtual_addressing == 1) {
    line += "This copy was signed with Increased Memory Limit, which gives that room only on "
            "devices that support it, but not with Extended Virtual Addressing.";
  } else {
    line += "It takes the Extended Virtual Addressing or the Increased Memory Limit entitlement, "
            "and iOS didn't give this copy the room.";
  }
  return {line,
          "This build needs the Extended Virtual Addressing entitlement, which a paid Apple "
          "Developer Program account can give, or Increased Memory Limit, which AltStore 2.2 or "
          "later keeps even with a free Apple Account (SideStore 0.7 and some other tools drop "
          "it). Sideload Vantrel again that way, or build it yourself with Xcode: see "
          "scripts/ios/README.md in the source.",
          "You can close Vantrel now: swipe it away in the app switcher."};
}

}  // namespace

// A non-null base decides for success whatever failure_kind says. Without a base, a kind below
// kMemoryMappingFailed is reported as a failed reservation, so a status with a null base can't
// pass for a good one.
MemoryStatus MakeMemoryStatus(const GuestMemory& memory) {
  MemoryStatus status;
  status.base = memory.base;
  if (memory.base != nullptr) {
    status.failure_kind = kMemoryOk;
  } else if (memory.failure_kind >= kMemoryMappingFailed) {
    status.failure_kind = static_cast<uint8_t>(memory.failure_kind);
  } else {
    status.failure_kind = kMemoryReserveFailed;
  }
  status.error_number = memory.error_number;
  // The error text is copied into the status here, since a later strerror call may overwrite the
  // buffer it returns. For other kinds it is not filled in, and MemoryReportText prints "unknown
  // error" for an empty text.
  if (status.failure_kind == kMemoryReserveFailed || status.failure_kind == kMemoryMappingFailed) {
    status.error_text = std::strerror(memory.error_number);
  }
  // Only the first character counts: "1" and "10" both turn the mobile rules on, while "0", an
  // empty value or an unset variable leaves them off.
  const char* ios = std::getenv("DFMNW_TEST_MEMORY_IOS");
  status.mobile_rules = ios != nullptr && ios[0] == '1';
  return status;
}

// Builds the text without a prefix or a final full stop, because MemoryReport puts "[memory] "
// before it and MemoryErrorText sets it between "Details: " and a full stop.
std::string MemoryReportText(const MemoryStatus& status) {
  std::string error = status.error_text.empty() ? "unknown error" : status.error_text;
  std::string text;
  switch (status.failure_kind) {
    case kMemoryOk:
      text = fmt::format("guest 4 GB at {:#x}", reinterpret_cast<uintptr_t>(status.base));
      break;
    case kMemoryReserveFailed:
      text = fmt::format("reserving 4 GB failed: {} (errno {})", error, status.error_number);
      break;
    // Takes kMemoryMappingFailed and also any higher kind that MakeMemoryStatus passed through.
    default:
      text = fmt::format("mapping the 512 MB of physical memory failed: {} ({})", error,
                         status.error_number);
      break;
  }
  if (!status.mobile_rules) return text;
  text += "; ";
  if (status.entitlements_read) {
    text += fmt::format(
        "entitlements in the signature: Extended Virtual Addressing {}, Increased Memory Limit {}",
        StateName(status.extended_virtual_addressing), StateName(status.increased_memory_limit));
  } else {
    text += "entitlements: not read";
  }
  // A limit of 0 is left out of the line altogether. The shift rounds down to whole GB:
  // 0x180000000 prints as 6 GB, and 0x1FFFFFFFF as 7 GB.
  if (status.address_space_limit != 0) {
    text += fmt::format("; address space up to {:#x} ({} GB)", status.address_space_limit,
                        status.address_space_limit >> 30);
  }
  if (status.memory_limit_mb >= 1) {
    text += fmt::format("; memory limit {} MB", status.memory_limit_mb);
  } else {
    text += "; memory limit unknown";
  }
  return text;
}

std::string MemoryReport(const MemoryStatus& status) {
  return "[memory] " + MemoryReportText(status);
}

// For a status that is neither a reserve nor a mapping failure the texts come back as constructed,
// with no title, lines or details filled in. The details are set before the platforms part ways,
// so both kinds of page carry them.
MemoryErrorTexts MemoryErrorText(const MemoryStatus& status) {
  MemoryErrorTexts texts;
  if (status.failure_kind != kMemoryReserveFailed && status.failure_kind != kMemoryMappingFailed) {
    return texts;
  }
  texts.details = "Details: " + MemoryReportText(status) + ".";
  if (status.mobile_rules) {
    texts.title = "This copy of Vantrel can't start";
    texts.lines = MobileLines(status);
    return texts;
  }
  texts.title = "Vantrel can't start";
  texts.lines.push_back(
      status.failure_kind == kMemoryReserveFailed
          ? "The system refused the 4 GB of address space the game needs to lay out the Xbox "
            "360's memory."
          : "The system refused to map the Xbox 360's 512 MB of memory into the game's address "
            "space.");
  texts.lines.push_back(
      "Close other programs and try again. On Linux, check that no address-space limit applies "
      "(ulimit -v must say unlimited).");
  return texts;
}

std::string MemoryLimitNotice(const MemoryStatus& status) {
  // Worded only where a platform knows its limits; this one never does.
  return {};
}

}  // namespace kernel
