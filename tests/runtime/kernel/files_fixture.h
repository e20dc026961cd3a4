/*
 * Points the runtime's data and game folders at a fresh temporary tree for each test, then drives
 * the kernel file calls with big-endian records laid out in one block of guest scratch memory.
 * Opening stores the object attributes, calls NtCreateFile and copies the results out. Reading
 * reuses the same IO status record and scratch buffer, so a test must check one call's results
 * before it makes the next.
 */
#pragma once
// What the file-import tests share: a temporary tree with a game folder (the read-only game
// files) and a data folder (hdd), guest records in the guest arena, and the open, read and
// close calls through the imports' bodies with the records the game would pass.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "runtime/kernel/game_files_root.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/imports_files.h"
#include "runtime/kernel/imports_wait.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/runtime_heaps.h"
#include "runtime/paths.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/import_call.h"
#include "tests/support/scoped_env.h"

namespace filestest {

namespace fs = std::filesystem;

// Replaces whatever the file held. The stream is a temporary, so it is flushed and closed before
// the function returns and the code under test sees the bytes.
inline void WriteFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that can't be opened reads as an empty string, just like an empty file.
inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline uint8_t* Host(uint32_t address) { return kernel::HostAddress(address); }

struct Opened {
  uint32_t status;
  uint32_t information;
  uint32_t handle;
};

class FilesTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { kernel::InitRuntimeHeaps(); }
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    game_ = temp_ / "game";
    fs::create_directories(game_);
    // The root is set outside the fixture object, so TearDown clears it to keep it from outlasting
    // this test.
    kernel::SetGameFilesRoot(game_);
    hdd_ = paths::DataFolder() / "hdd";
    fs::create_directories(hdd_);
    records_ = test_support::GuestScratch(0x1000);
  }
  void TearDown() override { kernel::SetGameFilesRoot({}); }

  // Guest addresses of the records.
  uint32_t HandleOut() const { return records_; }
  // Two words: the status, then the information count at +4.
  uint32_t Io() const { return records_ + 0x08; }
  uint32_t Attributes() const { return records_ + 0x10; }
  uint32_t Name() const { return records_ + 0x20; }
  uint32_t Offset() const { return records_ + 0x28; }
  uint32_t PatternRecord() const { return records_ + 0x30; }
  // Holds 0x200 bytes before PatternText begins; StoreAttributes checks no length, so a longer
  // path would run over it.
  uint32_t Text() const { return records_ + 0x100; }
  uint32_t PatternText() const { return records_ + 0x300; }
  uint32_t Buffer() const { return records_ + 0x400; }  // 0xC00 bytes

  uint32_t IoStatus() const { return test_support::GuestWord(Io()); }
  uint32_t IoInformation() const { return test_support::GuestWord(Io() + 4); }

  // Object attributes naming `path` under `root`.
  void StoreAttributes(std::string_view path, uint32_t root = 0) {
    std::memcpy(Host(Text()), path.data(), path.size());
    // The name is counted, not NUL-terminated: "hdd:\file.bin" stores 13 as both lengths, and a
    // NUL inside a path is passed on as part of it.
    kernel::StoreBig16(Host(Name()), static_cast<uint16_t>(path.size()));
    kernel::StoreBig16(Host(Name() + 2), static_cast<uint16_t>(path.size()));
    test_support::SetGuestWord(Name() + 4, Text());
    test_support::SetGuestWord(Attributes(), root);
    test_support::SetGuestWord(Attributes() + 4, Name());
    test_support::SetGuestWord(Attributes() + 8, 0);
  }

  Opened Open(std::string_view path, uint32_t access, uint32_t disposition, uint32_t options,
              uint32_t root = 0) {
    StoreAttributes(path, root);
    // Filler values, so a status or information word the call leaves unwritten can't pass for a
    // real result left by an earlier call.
    test_support::SetGuestWord(Io(), 0xDEADBEEF);
    test_support::SetGuestWord(Io() + 4, 0xDEADBEEF);
    uint32_t status = kernel::NtCreateFile(Host(HandleOut()), access, Host(Attributes()), Host(Io()),
                                           nullptr, 0, 0, disposition, options);
    return {status, IoInformation(), test_support::GuestWord(HandleOut())};
  }
  // An existing file or folder opened for reading, synchronous.
  uint32_t OpenForReading(std::string_view path, uint32_t options = kernel::kFileSynchronousIoNonalert) {
    Opened opened = Open(path, kGenericRead, kernel::kFileOpen, options);
    EXPECT_EQ(opened.status, 0u) << path;
    return opened.handle;
  }

  // NtReadFile into `buffer` (the scratch buffer by default); offset < 0 passes no byte offset.
  uint32_t Read(uint32_t handle, uint32_t length, int64_t offset = -1, uint32_t event = 0,
                uint32_t buffer = 0) {
    // Stays null for a negative offset, so -1 here means no record at all. Tests that want -1 or
    // -2 inside the record store it themselves and call the import directly.
    const uint8_t* offset_record = nullptr;
    if (offset >= 0) {
      kernel::StoreBig64(Host(Offset()), static_cast<uint64_t>(offset));
      offset_record = Host(Offset());
    }
    return kernel::NtReadFile(handle, event, 0, 0, Host(Io()), Host(buffer == 0 ? Buffer() : buffer),
                              length, offset_record);
  }
  // Looks only at the scratch buffer, not at another buffer given to Read. The explicit length
  // keeps zero bytes.
  std::string BufferText(uint32_t length) const {
    return std::string(reinterpret_cast<const char*>(Host(Buffer())), length);
  }
  static void Close(uint32_t handle) { EXPECT_EQ(kernel::CloseGuestHandle(handle), 0u); }

  static constexpr uint32_t kGenericRead = 0x80000000;
  static constexpr uint32_t kGenericWrite = 0x40000000;

  TempFolder temp_;
  // Must stay declared after temp_, whose path it uses. As a member it is set before SetUp asks
  // for the data folder, so hdd_ falls inside the temporary tree.
  test_support::ScopedEnv data_home_{"XDG_DATA_HOME", (temp_ / "xdg").c_str()};
  fs::path game_;
  fs::path hdd_;
  uint32_t records_ = 0;
};

}  // namespace filestest
