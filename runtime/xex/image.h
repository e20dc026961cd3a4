// The game's executable image (default.xex) loaded into host memory: decrypted,
// decompressed, with its import records prepared for wiring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace xex {

// The largest memory image the loader accepts. Far above any valid image (the supported
// one is 0x10D0000 bytes), so that `main`'s size check still sees an oversized image's real
// size, while a crafted header can't make the loader allocate gigabytes.
inline constexpr uint32_t kMaxImageSize = 64u * 1024 * 1024;

// Optional-header keys read by the loader and its users.
inline constexpr uint32_t kHeaderFileFormatInfo = 0x000003FF;
inline constexpr uint32_t kHeaderImportLibraries = 0x000103FF;
inline constexpr uint32_t kHeaderEntryPoint = 0x00010100;
inline constexpr uint32_t kHeaderImageBase = 0x00010201;
inline constexpr uint32_t kHeaderDefaultStackSize = 0x00020200;
inline constexpr uint32_t kHeaderExecutionInfo = 0x00040006;

// An allocator that leaves bytes uninitialised when a vector grows: the loader writes every
// byte of the image itself (the decoder's output, or the data and zero parts of the blocks),
// so clearing 17 MB first would only cost time.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using ImageBytes = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

// One PE section of the image.
struct Section {
  std::string name;        // the name field up to its first NUL, at most 8 characters
  uint64_t guest_base = 0;  // image base + virtual address
  uint32_t virtual_size = 0;
  bool code = false;       // characteristics bit 5
  uint8_t* host = nullptr;  // image bytes + virtual address
};

enum class ImportKind : uint8_t {
  kSlot,   // a variable slot: after loading it holds its record word in host byte order
  kThunk,  // a function thunk: after loading its 16 bytes are nop, nop, nop, blr
};

// One import record of a library, in the order of the library's record list. For every
// function import the list has its slot and, right after it, its thunk.
struct ImportRecord {
  uint32_t address = 0;  // guest address of the slot or thunk (inside a section)
  ImportKind kind = ImportKind::kSlot;
  uint32_t word = 0;     // the record word as the file had it: type, library index, ordinal
  uint16_t Ordinal() const { return static_cast<uint16_t>(word & 0xFFFF); }
};

struct ImportLibrary {
  std::string name;  // by the record's name index, e.g. "xboxkrnl.exe"
  std::vector<ImportRecord> records;
};

// The loaded image. Move-only: the sections point into `bytes`.
struct Image {
  ImageBytes bytes;  // the memory image, `size` bytes
  uint64_t base = 0;
  uint32_t size = 0;
  uint64_t entry = 0;
  std::vector<Section> sections;        // ordered by guest base
  std::vector<ImportLibrary> imports;   // in the order of the import-library table

  Image() = default;
  Image(Image&&) = default;
  Image& operator=(Image&&) = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // The empty result: no bytes, base 0, size 0, entry 0.
  bool Empty() const { return bytes.empty() && base == 0 && size == 0 && entry == 0; }
};

// Loads default.xex from its bytes. Every offset, size, block and import record is checked
// against the file and the image; a file that can't be loaded gives the empty result.
Image LoadImage(const uint8_t* data, size_t length);

// The host place of `length` bytes at a guest address: the section with the highest base
// not above the address, when the whole range lies inside it; else nullptr.
uint8_t* FindHost(const Image& image, uint64_t address, size_t length);

// The value of an optional header of the file (the first pair with the key), or false when
// the header area can't hold the table or no pair has the key.
bool FindOptionalHeader(const uint8_t* data, size_t length, uint32_t key, uint32_t* value);

}  // namespace xex
