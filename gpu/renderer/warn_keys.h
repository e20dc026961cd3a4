#pragma once
// The kinds of WarnOnce's keys, in one table so that no two messages ever share a key: a
// message's key carries its kind in the top byte and its subject below. The small keys that
// the draw, resolve and texture messages use as they stand (1-5, type | 0x1000, 0x100-0x3FF,
// 0x2000-0x2FFF, 0x3000 + format) keep the top byte 0.

#include <cstdint>

namespace gpu::renderer::warn_keys {

constexpr uint64_t Kind(uint64_t kind) { return kind << 56; }

inline constexpr uint64_t kOcclusionClampOff = Kind(0x2A);   // | 1
// The two limits of the occlusion queries, fixed keys of the same kind.
inline constexpr uint64_t kOcclusionQueriesUsedUp = Kind(0x2A) | 2;
inline constexpr uint64_t kOcclusionBracketsDropped = Kind(0x2A) | 3;
inline constexpr uint64_t kOcclusionOpenAtSwap = Kind(0x2B);  // | address
inline constexpr uint64_t kOcclusionBeginAgain = Kind(0x2C);
inline constexpr uint64_t kOcclusionEndAlone = Kind(0x2D);
inline constexpr uint64_t kOcclusionNeither = Kind(0x2E);
inline constexpr uint64_t kUntiledKeepsWhole = Kind(0x30);
inline constexpr uint64_t kUntiledResolvePast = Kind(0x31);
inline constexpr uint64_t kUntiledCut = Kind(0x32);
inline constexpr uint64_t kUntiledRestart = Kind(0x33);
inline constexpr uint64_t kUntiledTwoCuts = Kind(0x34);
inline constexpr uint64_t kSplitScreenRestart = Kind(0x35);
inline constexpr uint64_t kEdgeBars = Kind(0x36);
inline constexpr uint64_t kClearPastPass = Kind(0x37);
inline constexpr uint64_t kVertexBarrier = Kind(0x38);  // + the hit's kind 0-2 (0x38-0x3A)
// Messages whose keys collided with another's, each given a kind of its own.
inline constexpr uint64_t kDepthResolveNotDeferred = Kind(0x3B);  // | destination << 8 | reason's first byte
inline constexpr uint64_t kShadowResolveDropped = Kind(0x3C);     // | destination
inline constexpr uint64_t kScaledIntoTextures = Kind(0x3D);
inline constexpr uint64_t kDepthSwizzleInPlace = Kind(0x3E);  // | swizzle
// The front-buffer capture's.
inline constexpr uint64_t kFrontBuffer = Kind(0x3F);  // | format, endian, tiled, base
inline constexpr uint64_t kFrontTooLarge = Kind(0x40);  // | width << 24 | height
inline constexpr uint64_t kFrontCheckTooLarge = Kind(0x41);
// The HDR scene float copy's.
inline constexpr uint64_t kHdrSceneFormat = Kind(0x4A);  // | Vulkan format
// A texture larger than the device's images (| 1 << 55 instead of the depth: a cube whose faces
// aren't square).
inline constexpr uint64_t kTextureBeyondDevice = Kind(0x42);  // | format << 48 | depth << 37 | height << 24 | width
// Deferred shadow resolves'.
inline constexpr uint64_t kShadowFetchRunsFirst = Kind(0x50);
inline constexpr uint64_t kTargetStillLent = Kind(0x51);  // | target base

inline constexpr uint64_t kAllKinds[] = {
    kOcclusionClampOff, kOcclusionOpenAtSwap, kOcclusionBeginAgain, kOcclusionEndAlone, kOcclusionNeither,
    kUntiledKeepsWhole, kUntiledResolvePast, kUntiledCut, kUntiledRestart, kUntiledTwoCuts,
    kSplitScreenRestart, kEdgeBars, kClearPastPass, kVertexBarrier, kVertexBarrier + Kind(1),
    kVertexBarrier + Kind(2), kDepthResolveNotDeferred, kShadowResolveDropped, kScaledIntoTextures,
    kDepthSwizzleInPlace, kFrontBuffer, kFrontTooLarge, kFrontCheckTooLarge, kHdrSceneFormat,
    kTextureBeyondDevice, kShadowFetchRunsFirst, kTargetStillLent,
};

}  // namespace gpu::renderer::warn_keys
