// System messages, the title loader, the system panels and the constant answers.

#include "runtime/kernel/xam_system.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "diagnostics/process_end.h"
#include "runtime/cpu/guest_thread.h"
#include "runtime/kernel/apc_delivery.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/xam_listeners.h"

namespace kernel {
namespace {

// Also keeps the size of the pair array small: at most 64 * 8 = 512 bytes are checked and read.
constexpr uint32_t kMaxAchievementLines = 64;
constexpr uint32_t kPlayerStateNote = 0x0A000001;

// Word k of a message buffer, or false when it doesn't lie in guest memory.
bool ReadWord(uint32_t buffer, uint32_t k, uint32_t* value) {
  // The end of the word is computed in 64 bits, so a buffer near the top of the address space
  // can't wrap round and pass.
  if (buffer == 0 || uint64_t{buffer} + 4 * k + 4 > kGuestSpaceSize) return false;
  *value = LoadBig32(HostAddress(buffer + 4 * k));
  return true;
}

// Whether a destination word can be written (0 is skipped).
bool Writable(uint32_t address) { return address == 0 || IsGuestRange(address, 4); }

// Makes no range check of its own: each caller must have passed the address through Writable or
// IsGuestRange first.
void Write(uint32_t address, uint32_t value) {
  if (address != 0) StoreBig32(HostAddress(address), value);
}

// Reads words 1..count into words[1..count]; false when one is outside guest memory.
bool ReadWords(uint32_t buffer, uint32_t count, uint32_t* words) {
  // Index 0 is never read, so words needs count + 1 entries. On failure the entries before the bad
  // one are already filled.
  for (uint32_t k = 1; k <= count; ++k) {
    if (!ReadWord(buffer, k, &words[k])) return false;
  }
  return true;
}

// Sends the state as it stands now, so it must come after the change and under MusicPlayerMutex.
void BroadcastState() { BroadcastNotification(kPlayerStateNote, MusicPlayerState()); }

// The mutex is held for the whole message, broadcast included, so listeners receive the state
// notes in the order the changes were made. Each case reads and checks its words before it changes
// or writes anything.
uint32_t MusicPlayerMessage(uint32_t message, uint32_t buffer, uint32_t size) {
  std::lock_guard<std::mutex> lock(MusicPlayerMutex());
  // The arguments use entries 1 to 8, matching the word numbers in the buffer; the largest message
  // reads 8.
  uint32_t w[9] = {};
  auto read = [&](uint32_t count) { return ReadWords(buffer, count, w); };
  switch (message) {
    case 0x00070002: {  // play a title playlist
      if (!read(1) || w[1] == 0 || !IsGuestRange(w[1], 4)) return kHresultInvalidArgument;
      // Word 1 is not the handle but the address of a cell that holds it, so the handle takes a
      // second load.
      uint32_t playlist = LoadBig32(HostAddress(w[1]));
      if (TitlePlaylists().count(playlist) == 0) return kHresultNotFound;
      std::fprintf(stderr, "[xmp] PlayTitlePlaylist %08X (not played)\n", playlist);
      // The state changes to playing although nothing is heard, so a game that asks for the state
      // or waits for the note can go on.
      MusicPlayerState() = 1;
      BroadcastNotification(kPlayerStateNote, 1);
      return 0;
    }
    case 0x00070003:  // continue
      // Only a paused player (2) resumes; a stopped one stays at 0. The state is broadcast in both
      // cases.
      if (MusicPlayerState() == 2) MusicPlayerState() = 1;
      BroadcastState();
      return 0;
    case 0x00070004:  // stop
      MusicPlayerState() = 0;
      BroadcastState();
      return 0;
    case 0x00070005:  // pause
      // Only a playing player (1) can pause, so pausing a stopped one leaves 0 and a later
      // continue won't start it.
      if (MusicPlayerState() == 1) MusicPlayerState() = 2;
      BroadcastState();
      return 0;
    case 0x00070006:
    case 0x00070007:
      return kHresultNotFound;
    case 0x00070008:  // store the playback settings
      if (!read(3)) return kHresultInvalidArgument;
      // Words 1 to 3 become settings 0 to 2. They are read into w first, so a bad buffer leaves
      // the old settings whole.
      std::copy(w + 1, w + 4, MusicPlaybackSettings());
      BroadcastNotification(0x0A000002, 0);
      return 0;
    case 0x00070009:
      // A destination of 0 passes the check and is then skipped, so the call succeeds without
      // writing.
      if (!read(1) || !Writable(w[1])) return kHresultInvalidArgument;
      Write(w[1], MusicPlayerState());
      return 0;
    case 0x0007000B:
      if (!read(1) || !Writable(w[1])) return kHresultInvalidArgument;
      Write(w[1], MusicPlayerVolume());
      return 0;
    case 0x0007000C:
      if (!read(1)) return kHresultInvalidArgument;
      // The word is kept as given, with no limit on its range, and message 0x0007000B returns it
      // unchanged.
      MusicPlayerVolume() = w[1];
      return 0;
    case 0x0007000D:  // create a title playlist: its handle is the record's address
      if (!read(8) || w[1] == 0 || !IsGuestRange(w[1], 4) || !Writable(w[8])) {
        return kHresultInvalidArgument;
      }
      Write(w[8], w[1]);
      // The record's first word is set to its own address. With a record at 0x1000 and a cell at
      // 0x2000, both now hold 0x1000, so play and delete find the same handle whether they are
      // given the record or the cell.
      Write(w[1], w[1]);
      TitlePlaylists().insert(w[1]);
      return 0;
    case 0x0007000E:
      return kHresultFail;
    case 0x00070013: {  // delete a title playlist
      if (!read(1) || w[1] == 0 || !IsGuestRange(w[1], 4)) return kHresultInvalidArgument;
      // erase returns how many entries it removed, so deleting the same playlist twice gives
      // kHresultNotFound the second time. The player's state isn't touched.
      return TitlePlaylists().erase(LoadBig32(HostAddress(w[1]))) != 0 ? 0 : kHresultNotFound;
    }
    case 0x0007001A:  // the playback controller
      // Reads word 2 alone, so word 1 plays no part in the answer.
      if (!ReadWord(buffer, 2, &w[2])) return kHresultInvalidArgument;
      // The parameter is the reverse of the word: 0 is sent as 1, and any other value as 0.
      BroadcastNotification(0x0A000003, w[2] == 0 ? 1 : 0);
      return 0;
    case 0x0007001B:
      // Both destinations are checked before the first write, so a failing call leaves neither
      // changed.
      if (!read(2) || !Writable(w[1]) || !Writable(w[2])) return kHresultInvalidArgument;
      Write(w[1], 0);
      Write(w[2], 0);
      return 0;
    case 0x00070029:
      if (!read(3) || !Writable(w[1]) || !Writable(w[2]) || !Writable(w[3])) {
        return kHresultInvalidArgument;
      }
      // The reverse of message 0x00070008: setting k - 1 goes to the address in word k, and an
      // address of 0 skips that setting.
      for (uint32_t k = 1; k <= 3; ++k) Write(w[k], MusicPlaybackSettings()[k - 1]);
      return 0;
    case 0x0007002E:
      if (!read(2) || !Writable(w[2])) return kHresultInvalidArgument;
      // Computed from word 1 alone: 2 gives 2 * 128 + 4 = 260. The shift is in 32 bits, so its
      // upper seven bits are lost.
      Write(w[2], (w[1] << 7) + 4);
      return 0;
    default:
      std::fprintf(stderr, "[xmp] unimplemented message %08X (buffer %08X, %u bytes)\n", message,
                   buffer, size);
      return kHresultFail;
  }
}

uint32_t GamerServicesMessage(uint32_t message, uint32_t buffer) {
  if (message != 0x000B0008) {
    std::fprintf(stderr, "[xmsg] app FB message %08X not implemented (returning X_E_FAIL)\n",
                 message);
    return kHresultFail;
  }
  uint32_t count = 0, pairs = 0;
  // Word 0 is the number of pairs and word 1 the guest address of the pair array.
  if (!ReadWord(buffer, 0, &count) || !ReadWord(buffer, 1, &pairs)) return kHresultInvalidArgument;
  // Pairs past the limit are neither checked nor logged: a count of 100 prints 64 lines and still
  // succeeds.
  uint32_t lines = std::min(count, kMaxAchievementLines);
  if (lines > 0 && (pairs == 0 || !IsGuestRange(pairs, 8 * lines))) return kHresultInvalidArgument;
  // Each pair is two big-endian words, user then achievement. They are only printed; nothing is
  // stored.
  for (uint32_t i = 0; i < lines; ++i) {
    const uint8_t* pair = HostAddress(pairs + 8 * i);
    std::fprintf(stderr, "[xgi] WriteAchievements: user %u, achievement %u\n", LoadBig32(pair),
                 LoadBig32(pair + 4));
  }
  return 0;
}

// Each byte after the first carries six bits: 0x20AC becomes E2 82 AC. The code point isn't
// checked here; GuestTextToUtf8 passes no surrogates and nothing above 0x10FFFF.
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::mutex& MusicPlayerMutex() {
  // Never freed, like the playlists and the launch data below, so threads still running at exit
  // don't meet a destroyed object.
  static auto* mutex = new std::mutex();
  return *mutex;
}
uint32_t& MusicPlayerState() {
  // Values used here are 0 stopped, 1 playing and 2 paused. The reference is shared by all threads
  // and must be used under MusicPlayerMutex.
  static uint32_t state = 0;
  return state;
}
uint32_t* MusicPlaybackSettings() {
  // Three words, all 0 until the game stores its own; the caller gets a bare pointer and must stay
  // within them.
  static uint32_t settings[3] = {};
  return settings;
}
uint32_t& MusicPlayerVolume() {
  static uint32_t volume = 0x3F800000;
  return volume;
}
std::set<uint32_t>& TitlePlaylists() {
  static auto* playlists = new std::set<uint32_t>();
  return *playlists;
}
std::mutex& LaunchDataMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}
LaunchDataRecord& LaunchData() {
  static auto* record = new LaunchDataRecord();
  return *record;
}

uint32_t DispatchXMsg(uint32_t application, uint32_t message, uint32_t buffer, uint32_t size) {
  switch (application) {
    case 0xFC:
      std::fprintf(stderr, "[xmsg] app %02X message %08X not implemented (returning X_E_FAIL)\n",
                   application, message);
      return kHresultFail;
    case 0xFB:
      return GamerServicesMessage(message, buffer);
    case 0xFA:
      return MusicPlayerMessage(message, buffer, size);
    default:
      // An unknown application is silent here; StartXMsgRequest logs it, while the two direct
      // calls just return the code.
      return kHresultNotFound;
  }
}

uint32_t StartXMsgRequest(uint32_t application, uint32_t message, uint8_t* overlapped,
                          uint32_t buffer, uint32_t size) {
  uint32_t result = DispatchXMsg(application, message, buffer, size);
  // A not-found answer is changed to kHresultInvalidArgument for the requester, with the details
  // left in the guest's last error.
  if (result == kHresultNotFound) {
    std::fprintf(stderr, "[xmsg] XMsgStartIORequest: app %08X undefined\n", application);
    cpu::SetLastGuestError(kErrorNotFound);
    result = kHresultInvalidArgument;
  }
  // The work is already finished, so the block is completed at once with the real result. The last
  // error is cleared, even after a failure, because the outcome now travels in the block.
  if (overlapped != nullptr) {
    CompleteOverlapped(overlapped, result, 0, 0);
    cpu::SetLastGuestError(0);
    return kErrorIoPending;
  }
  // A failure without a block leaves the last error as it is, so the value set above for an
  // unknown application survives.
  if (result == 0) cpu::SetLastGuestError(0);
  return result;
}

std::string GuestTextToUtf8(uint32_t address) {
  std::string out;
  if (address == 0) return out;
  auto unit_at = [](uint64_t at) { return static_cast<uint32_t>(LoadBig16(HostAddress(static_cast<uint32_t>(at)))); };
  // The position is 64 bits wide, so text with no terminator ends at the top of guest memory
  // instead of wrapping to 0.
  uint64_t at = address;
  while (at + 2 <= kGuestSpaceSize) {
    uint32_t unit = unit_at(at);
    at += 2;
    if (unit == 0) break;
    if (unit >= 0xD800 && unit < 0xDC00 && at + 2 <= kGuestSpaceSize) {
      uint32_t low = unit_at(at);
      if (low >= 0xDC00 && low < 0xE000) {
        at += 2;
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        continue;
      }
    }
    // Half of a pair on its own becomes the replacement character 0xFFFD. The unit after a lone
    // high half was only looked at, so the next turn reads it as normal text.
    AppendUtf8(out, unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
  }
  return out;
}

std::string GuestBytesToNul(uint32_t address) {
  std::string out;
  // Copies bytes unchanged up to the zero, with no change of encoding, unlike GuestTextToUtf8. An
  // address of 0 gives an empty string.
  for (uint64_t at = address; address != 0 && at < kGuestSpaceSize; ++at) {
    const char c = static_cast<char>(*HostAddress(static_cast<uint32_t>(at)));
    if (c == 0) break;
    out += c;
  }
  return out;
}

uint32_t AnswerMessageBox(uint32_t title, uint32_t text, uint32_t button_count,
                          uint32_t buttons, uint32_t answer, uint8_t* overlapped) {
  if ((button_count > 0 && (buttons == 0 || !IsGuestRange(buttons, 4 * button_count))) ||
      !Writable(answer)) {
    return kErrorInvalidParameter;
  }
  // Picks the last button, so three buttons give 2. With no buttons the answer is 0.
  uint32_t chosen = button_count > 0 ? button_count - 1 : 0;
  // The answer is written before the block is completed, so a thread that waits on the block finds
  // it there.
  Write(answer, chosen);
  std::string joined;
  for (uint32_t i = 0; i < button_count; ++i) {
    if (i > 0) joined += " | ";
    joined += GuestTextToUtf8(LoadBig32(HostAddress(buttons + 4 * i)));
  }
  std::fprintf(stderr,
               "[xam] the game showed a message box, answered with button %u: \"%s\": \"%s\" [%s]\n",
               chosen, GuestTextToUtf8(title).c_str(), GuestTextToUtf8(text).c_str(),
               joined.c_str());
  BroadcastNotification(9, 0);
  if (overlapped != nullptr) {
    CompleteOverlapped(overlapped, 0, 0, 0);
    return kErrorIoPending;
  }
  return 0;
}

uint32_t XMsgInProcessCall(uint32_t application, uint32_t message, GuestAddress buffer,
                           uint32_t size) {
  // The direct calls return the dispatcher's result as it is and leave the guest's last error
  // alone.
  return DispatchXMsg(application, message, buffer.value, size);
}
uint32_t XMsgSystemProcessCall(uint32_t application, uint32_t message, GuestAddress buffer,
                               uint32_t size) {
  return DispatchXMsg(application, message, buffer.value, size);
}
uint32_t XMsgStartIORequest(uint32_t application, uint32_t message, uint8_t* overlapped,
                            GuestAddress buffer, uint32_t size) {
  return StartXMsgRequest(application, message, overlapped, buffer.value, size);
}
uint32_t XMsgStartIORequestEx(uint32_t application, uint32_t message, uint8_t* overlapped,
                              GuestAddress buffer, uint32_t size, uint32_t) {
  return StartXMsgRequest(application, message, overlapped, buffer.value, size);
}
// There is never anything to cancel, as each request is finished before StartXMsgRequest returns.
uint32_t XMsgCancelIORequest() { return 0; }

uint32_t XamLoaderSetLaunchData(GuestAddress data, uint32_t size) {
  if (size > 0 && (data.value == 0 || !IsGuestRange(data.value, size))) {
    return kHresultInvalidArgument;
  }
  std::lock_guard<std::mutex> lock(LaunchDataMutex());
  // A size of 0 may come with a null address, so it isn't translated; the empty range then clears
  // the stored bytes.
  const uint8_t* bytes = size > 0 ? HostAddress(data.value) : nullptr;
  LaunchData().bytes.assign(bytes, bytes + size);
  // Kept apart from the bytes so that empty data differs from none: after a size of 0 the size
  // import succeeds with 0, while before any set it returns kErrorNotFound.
  LaunchData().set = true;
  return 0;
}

uint32_t XamLoaderGetLaunchDataSize(GuestAddress size_out) {
  if (size_out.value == 0 || !IsGuestRange(size_out.value, 4)) return kHresultInvalidArgument;
  std::lock_guard<std::mutex> lock(LaunchDataMutex());
  const LaunchDataRecord& data = LaunchData();
  // The size word is written even when no data is set, so the game never reads an old value there.
  Write(size_out.value, data.set ? static_cast<uint32_t>(data.bytes.size()) : 0);
  return data.set ? 0 : kErrorNotFound;
}

uint32_t XamLoaderGetLaunchData(GuestAddress buffer, uint32_t size) {
  std::lock_guard<std::mutex> lock(LaunchDataMutex());
  const LaunchDataRecord& data = LaunchData();
  if (!data.set) return kErrorNotFound;
  // A buffer smaller than the data gets the first size bytes and a success code. Reading doesn't
  // use the data up, so it can be fetched again.
  uint32_t length = std::min<uint32_t>(size, static_cast<uint32_t>(data.bytes.size()));
  if (length > 0 && (buffer.value == 0 || !IsGuestRange(buffer.value, length))) {
    return kHresultInvalidArgument;
  }
  if (length > 0) std::memcpy(HostAddress(buffer.value), data.bytes.data(), length);
  return 0;
}

[[noreturn]] void XamLoaderTerminateTitle() {
  std::fprintf(stderr, "[xam] the title asked to terminate; exiting\n");
  diag::QuitProcess(0);
}

[[noreturn]] void XamLoaderLaunchTitle(GuestAddress path, uint32_t flags) {
  // The path is copied out before printing, as the guest's text can't be handed to printf when the
  // address is 0.
  const std::string shown = path.value == 0 ? "(null)" : GuestBytesToNul(path.value);
  std::fprintf(stderr,
               "[xam] the title asked to launch \"%s\" (flags %08X); relaunching isn't supported, "
               "exiting\n",
               shown.c_str(), flags);
  diag::QuitProcess(0);
}

void ExRegisterTitleTerminateNotification(uint32_t, uint32_t do_register) {
  // The request is only logged. No routine is kept, so nothing is called at exit.
  std::fprintf(stderr, "[xam] title terminate notification %s (exits don't call it)\n",
               do_register != 0 ? "registered" : "unregistered");
}

uint32_t XamShowMessageBoxUI(uint32_t, GuestAddress title, GuestAddress text,
                             uint32_t button_count, GuestAddress buttons, uint32_t, uint32_t,
                             GuestAddress answer, uint8_t* overlapped) {
  return AnswerMessageBox(title.value, text.value, button_count, buttons.value, answer.value,
                          overlapped);
}

uint32_t XamShowSigninUI() {
  // Listener queues are read oldest first, so the game sees 1 and then 0, as if the panel had
  // opened and closed again, though none is shown.
  BroadcastNotification(9, 1);
  BroadcastNotification(9, 0);
  return 0;
}

uint32_t XamGetSystemVersion() { return 0; }
uint32_t XGetLanguage() { return 1; }
uint32_t XGetGameRegion() { return 0x3FF; }
uint32_t XGetAVPack() { return 0; }
uint32_t XamVoiceHeadsetPresent() { return 0; }
uint32_t XamVoiceCreate(uint32_t, uint32_t, GuestAddress voice) {
  // The voice handle is cleared when it can be written. The nonzero result is returned either way,
  // so creation never succeeds.
  if (voice.value != 0 && IsGuestRange(voice.value, 4)) Write(voice.value, 0);
  return 5;
}
uint32_t XamVoiceClose() { return 0; }
uint32_t XamVoiceSubmitPacket() { return 0; }

}  // namespace kernel

// Connects the import names to the functions above. The shared bodies, such as DispatchXMsg and
// AnswerMessageBox, are reached only through them.
DFMNW_IMPORT(XMsgInProcessCall, kernel::XMsgInProcessCall)
DFMNW_IMPORT(XMsgSystemProcessCall, kernel::XMsgSystemProcessCall)
DFMNW_IMPORT(XMsgStartIORequest, kernel::XMsgStartIORequest)
DFMNW_IMPORT(XMsgStartIORequestEx, kernel::XMsgStartIORequestEx)
DFMNW_IMPORT(XMsgCancelIORequest, kernel::XMsgCancelIORequest)
DFMNW_IMPORT(XamLoaderSetLaunchData, kernel::XamLoaderSetLaunchData)
DFMNW_IMPORT(XamLoaderGetLaunchDataSize, kernel::XamLoaderGetLaunchDataSize)
DFMNW_IMPORT(XamLoaderGetLaunchData, kernel::XamLoaderGetLaunchData)
DFMNW_IMPORT(XamLoaderTerminateTitle, kernel::XamLoaderTerminateTitle)
DFMNW_IMPORT(XamLoaderLaunchTitle, kernel::XamLoaderLaunchTitle)
DFMNW_IMPORT(ExRegisterTitleTerminateNotification, kernel::ExRegisterTitleTerminateNotification)
DFMNW_IMPORT(XamShowMessageBoxUI, kernel::XamShowMessageBoxUI)
DFMNW_IMPORT(XamShowSigninUI, kernel::XamShowSigninUI)
DFMNW_IMPORT(XamGetSystemVersion, kernel::XamGetSystemVersion)
DFMNW_IMPORT(XGetLanguage, kernel::XGetLanguage)
DFMNW_IMPORT(XGetGameRegion, kernel::XGetGameRegion)
DFMNW_IMPORT(XGetAVPack, kernel::XGetAVPack)
DFMNW_IMPORT(XamVoiceHeadsetPresent, kernel::XamVoiceHeadsetPresent)
DFMNW_IMPORT(XamVoiceCreate, kernel::XamVoiceCreate)
DFMNW_IMPORT(XamVoiceClose, kernel::XamVoiceClose)
DFMNW_IMPORT(XamVoiceSubmitPacket, kernel::XamVoiceSubmitPacket)
