#pragma once
// The action-map patches: four of the game's controller functions replaced so that the
// controller layout (patches/controller_layout.h) takes effect. The map selection folds the
// driving maps into one and the HUD maps into one and writes the layout's bindings into guest
// memory; the holder's build is forced again when the layout changes; the binding lookup hands
// the layout's binding for the layout's actions; the input pass sends presses made through the
// keyboard or a steering wheel through player 1's own, unchanged map beside the layout's.
//
// While no layout is in use, the log is off and none has been in use since the start, each
// replacement only runs the game's body (the lookup tests one flag after it). Three mutexes
// (map list, bindings, holders) are never nested and never held while a game body runs.

#include <array>
#include <cstdint>
#include <string>

#include "patches/controller_layout.h"
#include "runtime/cpu/ppc_context.h"

namespace patches {

// Map ids.
inline constexpr uint32_t kHudMapId = 0x26190AC6;
inline constexpr uint32_t kOtherHudMapId = 0xCAAE372F;
inline constexpr uint32_t kDrivingMapId = 0xAD37E45A;
inline constexpr uint32_t kMenuMapId = 0x18F9A0EF;  // one the layout leaves alone (dumped too)
inline constexpr std::array<uint32_t, 14> kDrivingMapIds = {
    0x73928352, 0xAD37E45A, 0x35229E26, 0x58341EC2, 0xEAA1761D, 0x58CB8BB8, 0xE7901ECC,
    0xCFA829CC, 0x80D3785A, 0x2BC75215, 0x38DF0650, 0xA783E9A0, 0x6012C8DE, 0xD4C4AF73};

// The game's structures (big-endian guest words at these offsets).
inline constexpr uint32_t kHolderDevice = 616;    // device the map was built for
inline constexpr uint32_t kHolderWord620 = 620;
inline constexpr uint32_t kHolderActions = 624;   // head of the circular action-state list
inline constexpr uint32_t kHolderMap = 628;       // map the holder's map was built from
inline constexpr uint32_t kHolderWord632 = 632;
inline constexpr uint32_t kHolderSize = 768;
inline constexpr uint32_t kForceRebuild = 0xFFFFFF7F;  // matches no device
inline constexpr uint32_t kStateNext = 0;
inline constexpr uint32_t kStateAction = 20;
inline constexpr uint32_t kStateInput = 24;  // a byte
inline constexpr uint32_t kStateValue = 32;  // f32
inline constexpr uint32_t kDeviceInputs = 24;
inline constexpr uint32_t kDevicePort = 36;
inline constexpr uint32_t kDeviceInputCount = 1456;
inline constexpr uint32_t kInputHash = 4;
inline constexpr uint32_t kInputValue = 12;  // the address of the value word
inline constexpr uint32_t kInputSize = 16;
inline constexpr uint32_t kResultBase = 0;    // a record whose +4 is the relative base
inline constexpr uint32_t kResultNode = 8;
inline constexpr uint32_t kResultSingle = 12;
inline constexpr uint32_t kNodeFlags = 11;    // the last byte of the node's +8 word
inline constexpr uint8_t kNodeArray = 0x02;
inline constexpr uint8_t kNodeRelative = 0x10;
inline constexpr uint8_t kNodeNothing = 0x20;
inline constexpr uint8_t kNodeInline = 0x40;
inline constexpr uint32_t kElementSize = 20;
inline constexpr uint32_t kStickThreshold = 0x3EEB851F;  // 0.46
// The press word's bits that make the keyboard's and the wheel's pass worth taking.
inline constexpr uint64_t kPassedPresses = 0x1FF0101FFFFull;
inline constexpr uint64_t kWheelDrives = uint64_t{1} << 40;

// The replacements of 0x821D3568, 0x824463E8, 0x82190A08 and 0x82446690.
void SelectActionMap(PPCContext& ctx, uint8_t* base);
void BuildControllerMap(PPCContext& ctx, uint8_t* base);
void LookUpBinding(PPCContext& ctx, uint8_t* base);
void PassKeyboardAndWheelPresses(PPCContext& ctx, uint8_t* base);

// Brings the guest binding arrays up to the layout (only while one is in use).
void RebuildActionMap(const LayoutCache& layout);
// The map object the selection gave for an id.
void NoteActionMap(uint32_t id, uint32_t address);
// c0·31^14 + ... + c14 + 0x74CA7F34CF7D2100, modulo 2^64.
uint64_t LayoutFingerprint(const Layout& layout);
// The lookup result at `result` as one log line, with `note` after the flags.
void DumpBinding(uint8_t* base, uint32_t result, uint32_t hash, const char* note);
// " [name words...]": `words` words (at most 8) of the binding at `address`.
std::string FormatBinding(uint8_t* base, uint32_t address, uint32_t words);

// Tests: the applied fingerprint and the guest address of the layout's binding array for an
// action hash (0 when none); and every list and one-time line forgotten.
uint64_t AppliedFingerprintForTesting();
uint32_t LayoutArrayForTesting(uint32_t action_hash);
void ResetActionMapsForTesting();

}  // namespace patches
