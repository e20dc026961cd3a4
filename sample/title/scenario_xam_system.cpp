// Scenario "xam_system": notifications, the system panels, the music player, achievements,
// message requests, launch data and the constant answers, as a game's menus use them.

#include "sample/title/scenario_kernel.h"

namespace {

constexpr uint32_t kData = sample::kKernelScratch;
constexpr uint32_t kNoteId = kData;              // XNotifyGetNext's two destinations
constexpr uint32_t kNoteParameter = kData + 4;
constexpr uint32_t kEvent = kData + 0x10;
constexpr uint32_t kOut = kData + 0x20;          // words the messages write back, 4
constexpr uint32_t kPlaylistHandle = kData + 0x40;
constexpr uint32_t kPlaylist = kData + 0x50;     // the game's playlist record
constexpr uint32_t kMessage = kData + 0x80;      // a message buffer, 9 words
constexpr uint32_t kOverlapped = kData + 0xC0;   // 28 bytes
constexpr uint32_t kTitle = kData + 0x100;       // UTF-16 big-endian texts
constexpr uint32_t kText = kData + 0x120;
constexpr uint32_t kOk = kData + 0x140;
constexpr uint32_t kCancel = kData + 0x150;
constexpr uint32_t kButtons = kData + 0x160;
constexpr uint32_t kAnswer = kData + 0x170;
constexpr uint32_t kLaunchSize = kData + 0x180;
constexpr uint32_t kLaunchIn = kData + 0x190;    // 10 bytes
constexpr uint32_t kLaunchOut = kData + 0x1A0;
constexpr uint32_t kVoice = kData + 0x1B0;
constexpr uint32_t kTerminateRecord = kData + 0x1C0;
constexpr uint32_t kPairs = kData + 0x400;       // 100 achievement pairs

constexpr uint32_t kPlayerApp = 0xFA;
constexpr uint32_t kPlayerNote = 0x0A000001;
constexpr uint32_t kPanelNote = 9;
constexpr uint32_t kNotFound = 0x80070490;
constexpr uint32_t kLastError = 0xD10;  // in the thread's kernel block at r13

void PutText(uint8_t* base, uint32_t address, const char* text) {
  for (;; ++text, address += 2) {
    PPC_STORE_U16(address, static_cast<uint8_t>(*text));
    if (*text == 0) break;
  }
}

// A message to the music player with words 1 up; its HRESULT.
uint32_t Player(PPCContext& ctx, uint8_t* base, uint32_t message,
                std::initializer_list<uint32_t> words) {
  uint32_t k = 0;
  for (uint32_t word : words) PPC_STORE_U32(kMessage + 4 * ++k, word);
  SAMPLE_KERNEL_CALL(kXMsgInProcessCall, kPlayerApp, message, kMessage, 36);
  return ctx.r3.u32;
}

// The next notification of a listener: whether one came, with its id and parameter.
bool Next(PPCContext& ctx, uint8_t* base, uint32_t listener, uint32_t id, uint32_t parameter) {
  PPC_STORE_U32(kNoteId, 0xEEEEEEEE);
  PPC_STORE_U32(kNoteParameter, 0xEEEEEEEE);
  SAMPLE_KERNEL_CALL(kXNotifyGetNext, listener, 0, kNoteId, kNoteParameter);
  return ctx.r3.u32 == 1 && PPC_LOAD_U32(kNoteId) == id &&
         PPC_LOAD_U32(kNoteParameter) == parameter;
}

bool NoneQueued(PPCContext& ctx, uint8_t* base, uint32_t listener) {
  SAMPLE_KERNEL_CALL(kXNotifyGetNext, listener, 0, kNoteId, kNoteParameter);
  return ctx.r3.u32 == 0;
}

}  // namespace

PPC_FUNC_IMPL(sub_82191000) {
  ctx.r1.u64 -= 0x100;  // a frame with room for the ninth argument
  {  // the checks leave through `done`, out of this block
  // 1. A listener for the system area, and one that takes nothing.
  SAMPLE_KERNEL_CALL(kXamNotifyCreateListener, 1);
  const uint32_t listener = ctx.r3.u32;
  SAMPLE_KERNEL_CALL(kXamNotifyCreateListener, 0);
  const uint32_t deaf = ctx.r3.u32;
  SAMPLE_CHECK(1, listener != 0 && deaf != 0);

  // 2. The sign-in panel opens and closes at once.
  SAMPLE_KERNEL_CALL(kXamShowSigninUI, 0, 1, 0);
  SAMPLE_CHECK(2, ctx.r3.u32 == 0);
  SAMPLE_CHECK(2, Next(ctx, base, listener, kPanelNote, 1) &&
                      Next(ctx, base, listener, kPanelNote, 0) && NoneQueued(ctx, base, listener));

  // 3. A message box with OK and Cancel: the last button, then the panel's closing note.
  PutText(base, kTitle, "Save");
  PutText(base, kText, "Overwrite?");
  PutText(base, kOk, "OK");
  PutText(base, kCancel, "Cancel");
  PPC_STORE_U32(kButtons, kOk);
  PPC_STORE_U32(kButtons + 4, kCancel);
  PPC_STORE_U32(kAnswer, 0xEEEEEEEE);
  PPC_STORE_U32(ctx.r1.u32 + 0x54, 0);  // the ninth argument: no overlapped block
  SAMPLE_KERNEL_CALL(kXamShowMessageBoxUI, 0, kTitle, kText, 2, kButtons, 0, 0, kAnswer);
  SAMPLE_CHECK(3, ctx.r3.u32 == 0 && PPC_LOAD_U32(kAnswer) == 1);
  SAMPLE_CHECK(3, Next(ctx, base, listener, kPanelNote, 0) && NoneQueued(ctx, base, listener));

  // 4. The music player: a playlist created, played, paused, continued and stopped.
  SAMPLE_CHECK(4, Player(ctx, base, 0x0007000D, {kPlaylist, 0, 0, 0, 0, 0, 0, kPlaylistHandle}) == 0);
  SAMPLE_CHECK(4, PPC_LOAD_U32(kPlaylistHandle) == kPlaylist && PPC_LOAD_U32(kPlaylist) == kPlaylist);
  struct Step {
    uint32_t message;
    uint32_t state;
  };
  for (const Step& step : {Step{0x00070002, 1}, Step{0x00070005, 2}, Step{0x00070003, 1},
                           Step{0x00070004, 0}}) {
    SAMPLE_CHECK(5, Player(ctx, base, step.message, {kPlaylistHandle}) == 0);
    SAMPLE_CHECK(5, Next(ctx, base, listener, kPlayerNote, step.state));
    SAMPLE_CHECK(5, Player(ctx, base, 0x00070009, {kOut}) == 0 && PPC_LOAD_U32(kOut) == step.state);
  }
  SAMPLE_CHECK(5, NoneQueued(ctx, base, listener));

  // 5. The playback settings and the volume, stored and read back.
  SAMPLE_CHECK(6, Player(ctx, base, 0x00070008, {5, 6, 7}) == 0 &&
                      Next(ctx, base, listener, 0x0A000002, 0));
  SAMPLE_CHECK(6, Player(ctx, base, 0x00070029, {kOut, kOut + 4, kOut + 8}) == 0);
  SAMPLE_CHECK(6, PPC_LOAD_U32(kOut) == 5 && PPC_LOAD_U32(kOut + 4) == 6 &&
                      PPC_LOAD_U32(kOut + 8) == 7);
  SAMPLE_CHECK(7, Player(ctx, base, 0x0007000B, {kOut}) == 0 && PPC_LOAD_U32(kOut) == 0x3F800000);
  SAMPLE_CHECK(7, Player(ctx, base, 0x0007000C, {0x3F000000}) == 0);
  PPC_STORE_U32(kMessage + 4, kOut);
  SAMPLE_KERNEL_CALL(kXMsgSystemProcessCall, kPlayerApp, 0x0007000B, kMessage, 8);
  SAMPLE_CHECK(7, ctx.r3.u32 == 0 && PPC_LOAD_U32(kOut) == 0x3F000000);

  // 6. The deleted playlist can't be played; a pause while stopped still tells the state.
  SAMPLE_CHECK(8, Player(ctx, base, 0x00070013, {kPlaylistHandle}) == 0);
  SAMPLE_CHECK(8, Player(ctx, base, 0x00070002, {kPlaylistHandle}) == kNotFound);
  SAMPLE_CHECK(8, Player(ctx, base, 0x00070005, {0}) == 0);
  SAMPLE_CHECK(8, Next(ctx, base, listener, kPlayerNote, 0) && NoneQueued(ctx, base, listener));
  SAMPLE_CHECK(8, Player(ctx, base, 0x00070009, {kOut}) == 0 && PPC_LOAD_U32(kOut) == 0);

  // 7. A hundred achievements: the log keeps 64 of them.
  for (uint32_t i = 0; i < 100; ++i) {
    PPC_STORE_U32(kPairs + 8 * i, 0);
    PPC_STORE_U32(kPairs + 8 * i + 4, 100 + i);
  }
  PPC_STORE_U32(kMessage, 100);
  PPC_STORE_U32(kMessage + 4, kPairs);
  SAMPLE_KERNEL_CALL(kXMsgInProcessCall, 0xFB, 0x000B0008, kMessage, 8);
  SAMPLE_CHECK(9, ctx.r3.u32 == 0);

  // 8. A request to an application that doesn't exist, with a block and without one.
  SAMPLE_KERNEL_CALL(kNtCreateEvent, kEvent, 0, 0, 0);
  SAMPLE_CHECK(10, ctx.r3.u32 == 0);
  for (uint32_t i = 0; i < 28; i += 4) PPC_STORE_U32(kOverlapped + i, 0);
  PPC_STORE_U32(kOverlapped + 12, PPC_LOAD_U32(kEvent));
  PPC_STORE_U32(ctx.r13.u32 + kLastError, 55);
  SAMPLE_KERNEL_CALL(kXMsgStartIORequest, 0x12, 0x00120001, kOverlapped, 0, 0);
  SAMPLE_CHECK(10, ctx.r3.u32 == 997 && PPC_LOAD_U32(kOverlapped) == 0x80070057 &&
                       PPC_LOAD_U32(ctx.r13.u32 + kLastError) == 0);
  SAMPLE_KERNEL_CALL(kNtWaitForSingleObjectEx, PPC_LOAD_U32(kEvent), 0, 0, 0);
  SAMPLE_CHECK(10, ctx.r3.u32 == 0);  // the block's event is set
  SAMPLE_KERNEL_CALL(kXMsgStartIORequestEx, 0x12, 0x00120001, 0, 0, 0, 0);
  SAMPLE_CHECK(11, ctx.r3.u32 == 0x80070057 && PPC_LOAD_U32(ctx.r13.u32 + kLastError) == 1168);
  SAMPLE_KERNEL_CALL(kXMsgCancelIORequest, kOverlapped, 1);
  SAMPLE_CHECK(11, ctx.r3.u32 == 0);
  SAMPLE_KERNEL_CALL(kNtClose, PPC_LOAD_U32(kEvent));

  // 9. Application 0xFC answers every message with a failure.
  SAMPLE_KERNEL_CALL(kXMsgInProcessCall, 0xFC, 0x00FC0001, kMessage, 8);
  SAMPLE_CHECK(12, ctx.r3.u32 == 0x80004005);

  // 10. Launch data: none, then ten bytes of which four are asked for.
  PPC_STORE_U32(kLaunchSize, 0xEEEEEEEE);
  SAMPLE_KERNEL_CALL(kXamLoaderGetLaunchDataSize, kLaunchSize);
  SAMPLE_CHECK(13, ctx.r3.u32 == 1168 && PPC_LOAD_U32(kLaunchSize) == 0);
  SAMPLE_KERNEL_CALL(kXamLoaderGetLaunchData, kLaunchOut, 4);
  SAMPLE_CHECK(13, ctx.r3.u32 == 1168);
  for (uint32_t i = 0; i < 10; ++i) PPC_STORE_U8(kLaunchIn + i, static_cast<uint8_t>(0x30 + i));
  for (uint32_t i = 0; i < 8; ++i) PPC_STORE_U8(kLaunchOut + i, 0xEE);
  SAMPLE_KERNEL_CALL(kXamLoaderSetLaunchData, kLaunchIn, 10);
  SAMPLE_CHECK(14, ctx.r3.u32 == 0);
  SAMPLE_KERNEL_CALL(kXamLoaderGetLaunchDataSize, kLaunchSize);
  SAMPLE_CHECK(14, ctx.r3.u32 == 0 && PPC_LOAD_U32(kLaunchSize) == 10);
  SAMPLE_KERNEL_CALL(kXamLoaderGetLaunchData, kLaunchOut, 4);
  SAMPLE_CHECK(14, ctx.r3.u32 == 0 && PPC_LOAD_U32(kLaunchOut) == 0x30313233 &&
                       PPC_LOAD_U8(kLaunchOut + 4) == 0xEE);

  // 11. The constant answers.
  struct Constant {
    sample::Import import;
    uint32_t answer;
  };
  for (const Constant& c :
       {Constant{sample::kXamGetSystemVersion, 0}, Constant{sample::kXGetLanguage, 1},
        Constant{sample::kXGetGameRegion, 0x3FF}, Constant{sample::kXGetAVPack, 0},
        Constant{sample::kXamVoiceHeadsetPresent, 0}, Constant{sample::kXamVoiceClose, 0},
        Constant{sample::kXamVoiceSubmitPacket, 0}}) {
    sample::SetArguments(ctx, {0xAAAAAAAA, 0, 0});
    ctx.r11.u64 = PPC_LOAD_U32(sample::SlotOf(c.import));
    ctx.ctr.u64 = ctx.r11.u64;
    ctx.lr = 0x82191010;
    CallIndirect(ctx, base, ctx.ctr.u32);
    SAMPLE_CHECK(15, ctx.r3.u32 == c.answer);
  }
  PPC_STORE_U32(kVoice, 0xEEEEEEEE);
  SAMPLE_KERNEL_CALL(kXamVoiceCreate, 0, 1, kVoice);
  SAMPLE_CHECK(15, ctx.r3.u32 == 5 && PPC_LOAD_U32(kVoice) == 0);

  // 12. The terminate notification is registered and leaves r3 as it was.
  SAMPLE_KERNEL_CALL(kExRegisterTitleTerminateNotification, kTerminateRecord, 1);
  SAMPLE_CHECK(16, ctx.r3.u32 == kTerminateRecord);

  // 13. The listener without areas got nothing; a closed listener takes nothing more.
  SAMPLE_CHECK(17, NoneQueued(ctx, base, deaf) && NoneQueued(ctx, base, listener));
  SAMPLE_KERNEL_CALL(kNtClose, listener);
  SAMPLE_CHECK(17, ctx.r3.u32 == 0);
  SAMPLE_KERNEL_CALL(kNtClose, deaf);
  SAMPLE_CHECK(17, ctx.r3.u32 == 0);
  SAMPLE_KERNEL_CALL(kXamShowSigninUI, 0, 1, 0);
  SAMPLE_CHECK(17, NoneQueued(ctx, base, listener));
  ctx.r3.u64 = 0;
  }
done:
  ctx.r1.u64 += 0x100;
}
