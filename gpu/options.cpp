/*
 * Turns environment text into switches, each parsed on the first call of its reader and kept in a
 * function-local static, so later changes to the environment have no effect. A global object's
 * constructor makes that first call for the command processor's switches; the two logging switches
 * wait for their first use.
 */
#include "gpu/options.h"

#include <cstdio>
#include <cstdlib>

#include "gpu/pending_stores.h"

namespace gpu {
namespace {

// Only the first character counts: unset and "1" are on, but "0x1" is off.
bool OnUnlessZero(const char* name) {
  const char* text = std::getenv(name);
  return text == nullptr || text[0] != '0';
}

struct StoreOptions {
  uint32_t occlusionFake = 0;
  bool selfWaits = true;
};

const StoreOptions& TheStoreOptions() {
  static const StoreOptions options = [] {
    StoreOptions read;
    if (const char* text = std::getenv("DFMNW_OCCLUSION_FAKE")) read.occlusionFake = static_cast<uint32_t>(ParseUnsigned(text));
    read.selfWaits = OnUnlessZero("DFMNW_SELF_WAITS");
    if (read.occlusionFake != 0) {
      std::fprintf(stderr,
                   "[gpu] DFMNW_OCCLUSION_FAKE=%u: every occlusion query END reports %u samples (a "
                   "diagnostic; it overrides DFMNW_OCCLUSION=1)\n",
                   read.occlusionFake, read.occlusionFake);
    }
    return read;
  }();
  return options;
}

// Before main, so every later reader sees the values of the start.
const struct ReadAtStart {
  ReadAtStart() {
    ReadEagerWrites();
    ReadCpOpt();
    ReadStoreOptions();
  }
} g_read_at_start;

}  // namespace

uint64_t ParseUnsigned(const char* text) {
  char* end = nullptr;
  // Text after the number is ignored, so "12ab" gives 12.
  return std::strtoull(text, &end, 0);
}

uint32_t ParseCpOpt(const char* text) {
  // Only null gives all bits; text with no number gives 0, every bit off. The cast keeps the low
  // 32 bits: "0x100000001" gives 1.
  return text == nullptr ? 0xFFFFFFFFu : static_cast<uint32_t>(ParseUnsigned(text));
}

bool ReadEagerWrites() {
  static const bool value = OnUnlessZero("DFMNW_EAGER_WRITES");
  return value;
}

uint32_t ReadCpOpt() {
  static const uint32_t value = ParseCpOpt(std::getenv("DFMNW_CP_OPT"));
  return value;
}

void ReadStoreOptions() {
  TheStoreOptions();
  // Called for its side effect: the first call constructs the map.
  PendingStores();
}

uint32_t OcclusionFakeSamples() { return TheStoreOptions().occlusionFake; }

bool SelfWaitsOn() { return TheStoreOptions().selfWaits; }

namespace {
// The default is the reverse of OnUnlessZero's: unset is off.
bool SetAndNotZero(const char* name) {
  const char* text = std::getenv(name);
  return text != nullptr && text[0] != '\0' && text[0] != '0';
}
}  // namespace

bool LogRegMemOn() {
  static const bool value = SetAndNotZero("DFMNW_LOG_REGMEM");
  return value;
}

bool LogD3dWaitOn() {
  static const bool value = SetAndNotZero("DFMNW_LOG_D3D_WAIT");
  return value;
}

}  // namespace gpu
