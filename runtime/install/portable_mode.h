// Turning portable mode on and off: the data folder and the installed game are copied, every
// game file checked, into an unfinished-copy folder beside the place they go, which is moved
// into place with one rename; "portable.txt" is written (on) or removed (off) last. Nothing is
// deleted from where the data came from, and a data folder already on this computer is
// renamed aside, never overwritten. The sentences of each step are appended to the messages
// for the caller to print, also after a failure.
#pragma once

#include <ctime>
#include <filesystem>

#include "runtime/install/portable_copy.h"

namespace install {

// None in *result when portable mode is on afterwards.
void PortableOn(Result* result, const std::filesystem::path& program_folder,
                const std::filesystem::path& user_data_folder, const GameCopier& copy_game,
                Messages* messages, const Manifest& manifest);
// None in *result when portable mode is off afterwards.
void PortableOff(Result* result, const paths::PortablePaths& portable,
                 const std::filesystem::path& user_data_folder, const GameCopier& copy_game,
                 Messages* messages, const Manifest& manifest);

// target + ".before-portable-off-YYYYMMDD-HHMMSS" (UTC), then "-2", "-3"... until free.
std::filesystem::path BeforePortableOffName(const std::filesystem::path& target);
std::filesystem::path BeforePortableOffNameAt(const std::filesystem::path& target, std::time_t now);

}  // namespace install
