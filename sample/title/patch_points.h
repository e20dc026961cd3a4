#pragma once
// The sample's guest functions at the game's own patch addresses: each does on a small scale
// what the game's function does, and calls the patches' hooks at the game's points, so that
// every replacement and hook runs end to end. Their data lies in the scenarios' scratch data.

#include "sample/title/scenarios.h"

namespace sample {

inline constexpr uint32_t kWorldStepSource = kScratch + 0x1000;  // 16.16 ms the update loads
inline constexpr uint32_t kStepHandedOn = kScratch + 0x1004;     // r3 as the update hands it on
inline constexpr uint32_t kFrameCount = kScratch + 0x1008;       // r11 of the frame-time function
inline constexpr uint32_t kFrameStepRuns = kScratch + 0x100C;    // bodies of 0x824680C8 run
inline constexpr uint32_t kSplitSiteRuns = kScratch + 0x1010;    // split-screen sites run
inline constexpr uint32_t kGameWaitTimeout = kScratch + 0x1018;  // 8 bytes, relative 100-ns units
inline constexpr uint32_t kGameWaitEvent = kScratch + 0x1020;    // 16 bytes: an unsignalled event
inline constexpr uint32_t kMixerDrops = kScratch + 0x1014;       // sounds the mixer's handler dropped
inline constexpr uint32_t kMovieFramesDecoded = kScratch + 0xB000;  // bodies of 0x827C9E58 run
inline constexpr uint32_t kPresentVblanks = kScratch + 0xB004;      // vblanks each present shows
inline constexpr uint32_t kViewTargetSize = kScratch + 0xB010;  // 2 words: the target as computed
inline constexpr uint32_t kFrontEndScales = kScratch + 0xB018;  // 2 floats the matrix function loads
inline constexpr uint32_t kFrontEndScaled = kScratch + 0xB020;  // 2 floats after the hook
inline constexpr uint32_t kViewport = kScratch + 0xB030;        // 4 floats: x, y, width, height
inline constexpr uint32_t kMatrixSource = kScratch + 0xB040;    // 16 words the matrix function writes
// The frame each of the matrix function's three callers takes.
inline constexpr uint32_t kMatrixCallerFrame = 0x80;
// The frame-time function's threshold: below it the frame counts no vblank.
inline constexpr double kFrameTimeThreshold = 0.001;

}  // namespace sample

// The matrix function's chain of callers: 0x821B0000 calls 0x821B0100, which calls
// 0x821B0200, which calls 0x824F0418 with r3 the matrix. Each saves lr 8 bytes below its
// caller's frame and takes a frame whose first word is the back chain, as the game's do.
PPC_FUNC(sub_821B0000);
PPC_FUNC(sub_821B0100);
PPC_FUNC(sub_821B0200);
// 0x8216DB60, a copy routine with many callers: copies 64 bytes from r4 to r3.
PPC_FUNC(sub_8216DB60);
// 0x822CEA60: r3 the view record (its number at + 8); the target's size from the view table
// in f5 and f11, through the target hook, stored as words at kViewTargetSize.
PPC_FUNC(sub_822CEA60);
// 0x82453158, the world update: r3 = the step at kWorldStepSource, snapped, then handed on by
// the call that returns to 0x824532A8 (sub_821AC400, which stores it at kStepHandedOn).
PPC_FUNC(sub_82453158);
// 0x824680C8: counts its run at kFrameStepRuns.
PPC_FUNC(sub_824680C8);
// The split-screen sites: each counts its run at kSplitSiteRuns and calls its hook.
PPC_FUNC(sub_82469318);
PPC_FUNC(sub_82469390);
PPC_FUNC(sub_824EDFE0);
PPC_FUNC(sub_824EF608);
PPC_FUNC(sub_824EF700);
// 0x82529BE0, the frame-time function: f1 the world step (s); its frame time f0 becomes a
// count of 60 Hz frames in r11, stored at kFrameCount.
PPC_FUNC(sub_82529BE0);
// 0x824F0418, the matrix function: writes the 4 x 4 matrix at kMatrixSource at r3, rows 32
// bytes apart (none when r3 is 0); returns with r3 = 0.
PPC_FUNC(sub_824F0418);
// 0x82505248, the viewport: stores f1..f4 as floats at kViewport.
PPC_FUNC(sub_82505248);
// 0x8250AC68: the front-end matrix's scales from kFrontEndScales in f13 and f0, through the
// hook, stored at kFrontEndScaled.
PPC_FUNC(sub_8250AC68);
// 0x826CDBD0, the mixer's overrun handler: "drops sounds" by counting one at kMixerDrops.
PPC_FUNC(sub_826CDBD0);
// 0x826DBBB0, a game wait: waits the time at kGameWaitTimeout for the event at
// kGameWaitEvent, which is never signalled (its 16 bytes zero: a notification event, not set).
PPC_FUNC(sub_826DBBB0);
// 0x826E0088, the fence poll: r3 = 1 when the counter (at the address held at X + 0x2A10,
// X the word at r3) has reached the issued value at X + 0x2A1C; keeps what it saw at r3 + 8.
// A zero X is no fence yet: r3 = 0.
PPC_FUNC(sub_826E0088);
// 0x826E31B0, the present: moves the present counter at D + 0x3F34 (D the pointer at
// 0x82000988) by the vblanks at kPresentVblanks; a zero D is no device yet.
PPC_FUNC(sub_826E31B0);
// 0x827C9E58, the movie's frame decode: counts its run at kMovieFramesDecoded.
PPC_FUNC(sub_827C9E58);

PPC_FUNC(__imp__sub_8216DB60);
PPC_FUNC(__imp__sub_822CEA60);
PPC_FUNC(__imp__sub_82453158);
PPC_FUNC(__imp__sub_824680C8);
PPC_FUNC(__imp__sub_824F0418);
PPC_FUNC(__imp__sub_82505248);
PPC_FUNC(__imp__sub_8250AC68);
PPC_FUNC(__imp__sub_82529BE0);
PPC_FUNC(__imp__sub_826CDBD0);
PPC_FUNC(__imp__sub_826DBBB0);
PPC_FUNC(__imp__sub_826E0088);
PPC_FUNC(__imp__sub_826E31B0);
PPC_FUNC(__imp__sub_827C9E58);
