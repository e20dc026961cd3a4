#pragma once
// Resolves: a copy-mode draw copies a rectangle of an EDRAM target back into guest memory in
// the destination's tiled format, then queues the clears the copy control asks for. Draw
// hands every such draw to Resolve. "dfmnw-cp" only.

#include <cstdint>
#include <optional>

#include "gpu/renderer/passes.h"

namespace gpu::renderer {

struct EdramTarget;

// Since the start; the frame statistics read them.
struct ResolveCounters {
  uint64_t resolves = 0;
  uint64_t droppedShadowGuestParts = 0;  // an identical pending deferred shadow resolve
  uint64_t untiledReadPast = 0;
  uint64_t deferredShadowResolves = 0;
  uint64_t scaledHostBytes = 0;
  uint64_t dispatches = 0;
};
ResolveCounters& TheResolveCounters();

// DFMNW_LOG_RESOLVES_PITCH, read once; -1 when unset.
int32_t LogResolvesPitch();

// The resolve's rectangle in guest pixels, after the scissors and the alignment to 8.
struct ResolveRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool Empty() const { return right <= left || bottom <= top; }
};
// A vertex coordinate in 24.8 fixed point (one that isn't a number as -32768).
int32_t ToFixed24_8(float value);
// Steps 4-6 from the three vertices (x, y pairs as read) and the registers.
ResolveRect ResolveRectangle(const uint32_t* registers, const float vertices[6], uint32_t surfacePitch);

// The destination's guest range, offsets from its physical base.
struct ResolveRange {
  uint32_t start = 0;
  uint32_t end = 0;
};
uint32_t ResolveBppLog2(uint32_t format);
bool ResolveFormatSupported(uint32_t format);
ResolveRange DestinationRange(const ResolveRect& rect, uint32_t destPitchRegister, uint32_t bppLog2, bool extent,
                              uint32_t physicalBase);

// The clear value a target's format gives the copy's clear registers.
VkClearValue ClearValueFor(const EdramTarget& target, uint32_t depthClear, uint32_t colourClear, uint32_t colourLow);

void Resolve();
void FlushPendingClears(EdramTarget& target, const std::optional<PassArea>& hostRect);
void ResolveBarrier(uint32_t start, uint32_t length, uint32_t textureBase);
// With eager writes, a copy submits an open buffer that is old enough while fewer than two
// submissions are in flight.
void StarveAtCopies();
// DFMNW_STARVE_AT_COPIES: on unless it begins with "0".
bool StarveAtCopiesOn(const char* text);
// The open buffer is at least `starveUs` old and fewer than two submissions are in flight.
bool CopiesSubmitDue(bool on, bool eagerWrites, bool recording, int64_t openAgeNs, int64_t starveUs,
                     uint32_t inFlight);

}  // namespace gpu::renderer
