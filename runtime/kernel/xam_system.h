#pragma once
// The system software the game talks to besides files and saves
// (runtime/kernel/xam_system.cpp): messages to system applications (the music player, kept as
// a state machine that plays nothing, and the gamer services, whose achievements are logged),
// the title loader's launch data and endings, the system panels, answered at once without
// drawing anything, and the constant answers about voice, version, language and region.
//
// Lock order: MusicPlayerMutex, then the listener lock (the music player broadcasts while it
// holds its own).

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "runtime/kernel/win32_errors.h"

namespace kernel {

inline constexpr uint32_t kHresultFail = 0x80004005;
inline constexpr uint32_t kHresultNotFound = 0x80070490;
inline constexpr uint32_t kHresultInvalidArgument = 0x80070057;

// The music player, all under MusicPlayerMutex. State: 0 stopped, 1 playing, 2 paused.
std::mutex& MusicPlayerMutex();
uint32_t& MusicPlayerState();
uint32_t* MusicPlaybackSettings();  // three words
uint32_t& MusicPlayerVolume();      // the float 1.0 at start, kept as its bits
std::set<uint32_t>& TitlePlaylists();

// Launch data: the bytes, and whether they were ever set; under LaunchDataMutex.
struct LaunchDataRecord {
  std::vector<uint8_t> bytes;
  bool set = false;
};
std::mutex& LaunchDataMutex();
LaunchDataRecord& LaunchData();

// Handles one message to a system application; an HRESULT. A buffer word or a destination
// that doesn't lie in guest memory fails the message with 0x80070057, touching nothing; a
// destination of 0 is skipped.
uint32_t DispatchXMsg(uint32_t application, uint32_t message, uint32_t buffer, uint32_t size);

// XMsgStartIORequest and its Ex form: 997 with the block completed, or the HRESULT.
uint32_t StartXMsgRequest(uint32_t application, uint32_t message, uint8_t* overlapped,
                          uint32_t buffer, uint32_t size);

// A UTF-16 big-endian guest string up to its NUL (never read past the end of guest memory;
// address 0 is empty) in UTF-8, an unpaired surrogate becoming U+FFFD.
std::string GuestTextToUtf8(uint32_t address);

// A guest byte string up to its NUL, never read past the end of guest memory; address 0 is
// empty.
std::string GuestBytesToNul(uint32_t address);

// Answers a message box with its last button and logs it; 997 with the block completed, 0,
// or 87 when the button array or the answer word doesn't lie in guest memory.
uint32_t AnswerMessageBox(uint32_t title, uint32_t text, uint32_t button_count,
                          uint32_t buttons, uint32_t answer, uint8_t* overlapped);

}  // namespace kernel
