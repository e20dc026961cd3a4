#pragma once
// The sample title's scenarios: small guest programs, one default.xex each (written at
// build time from sample/scenarios/), that exercise the runtime through the imports.
//
// The one convention every scenario keeps: its entry returns 0 when all its checks passed,
// else the number of the first check that failed (SAMPLE_CHECK below). The program prints
// what the entry returned and ends with its own exit code whatever that is, so the
// end-to-end tests read the number from "[runtime] entry point returned %08X".
//
// All scenarios share one image layout, because they share the one static function table of
// the program: the same import slots, thunks and scratch data at the same addresses, and
// functions at addresses of their own. The layout, in guest addresses:
//   0x82001000-0x82001FFF  .rdata  function import slots, 1,024: slot k at 0x82001000 + 4k
//   0x82002000-0x82002FFF  .rdata  data import slots, 1,024: slot k at 0x82002000 + 4k
//   0x82110000-0x821FFFFF  .text   scenario functions, each scenario in a range of its own
//   0x82200000-0x82203FFF  .text   function import thunks, 1,024: thunk k at 0x82200000 + 16k
//   0x82210000-0x8221FFFF  .data   the scenarios' own data (kScratch)
// Guest functions at the game's own patch addresses (sample/title/patch_points.h) lie beyond
// the image: the function table alone carries them, as the runtime never reads guest code.
// The game data the patches read and write (0x82C64320, 0x82C64F88, 0x82C7ABCC) lies beyond
// it too; guest memory from 0x1000 to 0xA0000000 is readable and writable throughout, so a
// scenario's entry writes what it needs there before it starts.
// The imports are listed once, in sample/title/imports.inc: appending a line there gives the
// import its slot (and thunk) in every scenario image and in the function table. A scenario is
// added by writing its entry under sample/title/, listing its functions in
// sample/title/function_table.cpp (the build refuses two functions at one address or out of
// order) and adding its row to sample/scenarios/CMakeLists.txt.

#include "runtime/cpu/guest_code.h"

namespace sample {

// Image layout (see sample/scenarios/scenario.toml.in).
inline constexpr uint32_t kImageSize = 0x300000;
inline constexpr uint32_t kSlots = 0x82001000;      // .rdata: function import slots
inline constexpr uint32_t kDataSlots = 0x82002000;  // .rdata: data import slots
inline constexpr uint32_t kThunks = 0x82200000;     // .text: one 16-byte thunk per import
inline constexpr uint32_t kScratch = 0x82210000;    // .data: the scenarios' own data
inline constexpr uint32_t kMaxFunctionImports = 1024;
inline constexpr uint32_t kMaxDataImports = 1024;

// The function imports, in slot and thunk order: the slot of import k lies at kSlots + 4k,
// its thunk at kThunks + 16k.
enum Import : uint32_t {
#define SAMPLE_FUNCTION_IMPORT(library, name) k##name,
#define SAMPLE_DATA_IMPORT(library, name)
#include "sample/title/imports.inc"
#undef SAMPLE_FUNCTION_IMPORT
#undef SAMPLE_DATA_IMPORT
  kImportCount,
};
static_assert(kImportCount <= kMaxFunctionImports && kSlots + 4 * kMaxFunctionImports <= kDataSlots);

inline constexpr uint32_t SlotOf(Import import) { return kSlots + 4 * import; }
inline constexpr uint32_t ThunkOf(Import import) { return kThunks + 16 * import; }

// The data imports, each with the initialiser of its name, in slot order: the slot of data
// import k lies at kDataSlots + 4k and holds the guest address of its 4 KB block.
enum DataImport : uint32_t {
#define SAMPLE_FUNCTION_IMPORT(library, name)
#define SAMPLE_DATA_IMPORT(library, name) k##name,
#include "sample/title/imports.inc"
#undef SAMPLE_FUNCTION_IMPORT
#undef SAMPLE_DATA_IMPORT
  kDataImportCount,
};
static_assert(kDataImportCount <= kMaxDataImports);

inline constexpr uint32_t DataSlotOf(DataImport import) { return kDataSlots + 4 * import; }

}  // namespace sample

// Calls an import through its slot, as generated code does: lwz r11,slot; mtctr r11; bctrl.
#define SAMPLE_CALL_IMPORT(import, return_address)                        \
  do {                                                                     \
    ctx.r11.u64 = PPC_LOAD_U32(::sample::SlotOf(::sample::import));        \
    ctx.ctr.u64 = ctx.r11.u64;                                             \
    ctx.lr = (return_address);                                             \
    CallIndirect(ctx, base, ctx.ctr.u32);                                  \
  } while (0)

// Ends the entry with r3 = number when the condition doesn't hold.
#define SAMPLE_CHECK(number, condition) \
  do {                                  \
    if (!(condition)) {                 \
      ctx.r3.u64 = (number);            \
      goto done;                        \
    }                                   \
  } while (0)

// The scenarios' guest functions.
PPC_FUNC(sub_82120000);  // modules: module record, header fields, data imports, wiring
PPC_FUNC(sub_82121000);  // threads: starts three guest threads and waits for each
PPC_FUNC(sub_82121100);  //   their body: records its processor and thread id
PPC_FUNC(sub_82122000);  // stub: calls an unimplemented import
PPC_FUNC(sub_82123000);  // quit: waits until the process is told to quit
PPC_FUNC(sub_82123100);  //   its companion thread, which waits the same way
PPC_FUNC(sub_82124000);  // layout: the shared layout as wired, then a check failed on purpose
PPC_FUNC(sub_82130000);  // sync: events, semaphores, waits for several objects
PPC_FUNC(sub_82130100);  //   its helper thread: answers a signal-and-wait
PPC_FUNC(sub_82131000);  // timers: a periodic timer, cancel, delays, a yield
PPC_FUNC(sub_82132000);  // locks: critical sections, spin locks, IRQL, critical regions
PPC_FUNC(sub_82132100);  //   its four counting threads
PPC_FUNC(sub_82132200);  //   a thread that tries to enter a held section
PPC_FUNC(sub_82132300);  //   a thread that ends itself through ExTerminateThread
PPC_FUNC(sub_82133000);  // tls: thread-local slots
PPC_FUNC(sub_82133100);  //   a thread that reads and writes its own slots
PPC_FUNC(sub_82134000);  // suspend: created held, holding itself, resumes
PPC_FUNC(sub_82134100);  //   a thread that counts its runs
PPC_FUNC(sub_82134200);  //   a thread that holds itself
PPC_FUNC(sub_82135000);  // system: configuration, clocks, fixed answers, strings
PPC_FUNC(sub_82136000);  // bugcheck: KeBugCheckEx
PPC_FUNC(sub_82140000);  // memory: the virtual-memory, physical-memory and pool imports
PPC_FUNC(sub_82141000);  // rtl: handle duplication, compares, fills, times, naming, statuses
PPC_FUNC(sub_82141100);  //   its worker thread, which only returns
PPC_FUNC(sub_82142000);  // raise: an exception that ends the run (exit code 3)
PPC_FUNC(sub_82160000);  // badcall: an indirect call to an address without a function
PPC_FUNC(sub_82160100);  // nullwrite: a store to guest address 0
PPC_FUNC(sub_82170000);  // files: opens, reads, writes, queries and listings on the devices
PPC_FUNC(sub_82180000);  // save_make: the profile, a saved game made, a thumbnail, enumeration
PPC_FUNC(sub_82180100);  //   its completion routine
PPC_FUNC(sub_82181000);  // save_reopen: the saved game found, read back and deleted
PPC_FUNC(sub_82182000);  // save_loop: a thumbnail and a setting written every 1 ms until killed
PPC_FUNC(sub_82191000);  // xam_system: notifications, panels, music player, messages, launch data
PPC_FUNC(sub_82192000);  // network: the network imports with the cable unplugged
PPC_FUNC(sub_82193000);  // terminate: the title ends itself beside a running thread
PPC_FUNC(sub_82193100);  //   its companion thread, which keeps running
PPC_FUNC(sub_82194000);  // launch: the title asks to launch another title
PPC_FUNC(sub_821A0000);  // audio: the render-driver client, its callbacks and the volumes
PPC_FUNC(sub_821A0100);  //   its callback: fills and submits one 5.1 block
PPC_FUNC(sub_821A1000);  // audio_second: a second client, which ends the run
PPC_FUNC(sub_821A2000);  // mixer: 500 blocks with overruns, no sound dropped
PPC_FUNC(sub_821A2100);  //   its callback: a block, and every 50th an overrun
PPC_FUNC(sub_821A3000);  // mixer_budget: the same with the game's handler dropping sounds
PPC_FUNC(sub_821A4000);  // xma: a looped stream across two buffers through the XMA imports
PPC_FUNC(sub_821A8000);  // input: the controller imports over a scripted A
PPC_FUNC(sub_821A8100);  // input_cold: the controller imports with nothing to answer
PPC_FUNC(sub_821AC000);  // patches: the game patches at their points (patch_points.h)
PPC_FUNC(sub_821AC100);  //   the world update's thread
PPC_FUNC(sub_821AC200);  //   the fence's poller
PPC_FUNC(sub_821AC300);  //   the fence counter's setter
PPC_FUNC(sub_821AC400);  //   the call the world update hands its step to
PPC_FUNC(sub_821B1000);  // patches_views: light trails, movie cadence, views and matrices
PPC_FUNC(sub_821B1100);  //   the car update writing a car's trail entry
PPC_FUNC(sub_821B4000);  // controller: the action-map engine with the default layout
PPC_FUNC(sub_821B4100);  // controller_a: the same with Accelerate on A
PPC_FUNC(sub_821C0000);  // gpu: 300 frames of packets through the video imports
PPC_FUNC(sub_821C0100);  //   its graphics interrupt callback
PPC_FUNC(sub_821C4000);  // vblank: a frame swapped after each of 3,700 vblank calls
PPC_FUNC(sub_821C4100);  //   its graphics interrupt callback, which checks each call
PPC_FUNC(sub_821C8000);  // front: 540 frames of three 1280x720 front buffers, one a vblank
PPC_FUNC(sub_821C8100);  //   its graphics interrupt callback, which counts the vblanks
PPC_FUNC(sub_821E0000);  // gpu_shaders: shader loads from memory and the ring, a refused one, swaps
PPC_FUNC(sub_821E4000);  // gpu_draws: refusals, primitives, indices, constants, depth and blends, a frame a group
PPC_FUNC(sub_821E5000);  // gpu_draw_stress: thousands of small quads a frame over four pipelines
PPC_FUNC(sub_821E8000);  // gpu_front: one picture in every front-buffer layout, then zeros, swaps only
PPC_FUNC(sub_821E9000);  // gpu_resolve: draws resolved into the front buffer in six layouts, resolved words read back
PPC_FUNC(sub_821EC000);  // gpu_occlusion: Z-pass-done brackets checked by the guest, 130 frames
PPC_FUNC(sub_821ED000);  // gpu_split: two views of one target, split screen on at frame 41 and off at 81
PPC_FUNC(sub_821EE000);  // gpu_long: gpu_occlusion for 650 frames, each swapped after a vblank
PPC_FUNC(sub_821EE100);  //   its graphics interrupt callback, which counts the vblanks
PPC_FUNC(sub_821EE800);  // gpu_area: scissors, pixel centres, the untiled cut, an unclamped counted draw
PPC_FUNC(sub_821EEC00);  // gpu_vertices: primitives, index buffers, restart, rewrites after a fence
PPC_FUNC(sub_821F0000);  // gpu_textures: textured quads of every served format and kind in six layouts, texels rewritten at frame 50
PPC_FUNC(sub_821F2000);  // gpu_render_texture: a target resolved into a texture each frame, then drawn with it
PPC_FUNC(sub_821F4000);  // gpu_scaled: rectangles on whole host pixels at 2, 3/2 and 10/9, a guest word at frame 30, then a texture drawn
PPC_FUNC(sub_821F5000);  // gpu_shadow: a shadow map drawn, resolved and sampled as grey; the guest's own map at frame 61
PPC_FUNC(sub_821F6000);  // gpu_hdr: a 16-bit float target resolved into the front buffer, then an 8-bit one
PPC_FUNC(sub_821F8000);  // gpu_frontend: the front end's bars, frame, backdrop and layers in a widened view
PPC_FUNC(sub_821FA000);  // gpu_constants: quads drawn by shaders that branch on bool constants and loop by a loop constant
PPC_FUNC(sub_821FB000);  // gpu_depth_export: a pixel shader's own depth, depth-tested and resolved into guest memory
PPC_FUNC(sub_821FC000);  // the sample game: its frame loop, until the player quits
PPC_FUNC(sub_821FC100);  //   its tone's render-driver callback
