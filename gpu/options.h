#pragma once
// The command processor's switches from the environment. DFMNW_EAGER_WRITES, DFMNW_CP_OPT,
// DFMNW_OCCLUSION_FAKE and DFMNW_SELF_WAITS are read once before main by a static initialiser
// of this component; the readers below return those values.

#include <cstdint>

namespace gpu {

// An unsigned number in any C base (decimal, 0x hexadecimal, leading 0 octal); text that
// doesn't begin with a number gives 0. The one parser of the numeric switches.
uint64_t ParseUnsigned(const char* text);

// DFMNW_CP_OPT as its parser reads it: all bits set for null (unset).
uint32_t ParseCpOpt(const char* text);

// DFMNW_EAGER_WRITES: on unless it begins with "0". On, jobs that wait for the GPU run at once.
bool ReadEagerWrites();
// DFMNW_CP_OPT, all bits when unset. Bit 0: bulk register runs; bit 3 the translator's;
// bits 1, 2, 4, 5 and 6 the renderer's.
uint32_t ReadCpOpt();
// DFMNW_OCCLUSION_FAKE (printing its start-up line when not 0) and DFMNW_SELF_WAITS, and the
// empty map of pending stores.
void ReadStoreOptions();

// The samples every Z-pass report fakes; 0: off.
uint32_t OcclusionFakeSamples();
// DFMNW_SELF_WAITS: on unless it begins with "0".
bool SelfWaitsOn();

// DFMNW_LOG_REGMEM and DFMNW_LOG_D3D_WAIT: on when set and not beginning with "0"; read once.
bool LogRegMemOn();
bool LogD3dWaitOn();

}  // namespace gpu
