// The project's own writer of executable images (default.xex), for the tests and the
// sample title: it composes a memory image with its PE section table and import records
// from a description, then writes it uncompressed, with basic blocks or as LZX (stored
// blocks with the SHA-1 chain), encrypted or not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/xex/crypto.h"

namespace xex_writer {

enum class Compression { kNone, kBasic, kLzx };

struct SectionDesc {
  std::string name;          // at most 8 characters
  uint32_t address = 0;      // guest address (base + virtual address)
  uint32_t virtual_size = 0;
  bool code = false;
  std::vector<uint8_t> bytes;  // the section's contents from its start; the rest is zero
};

// A data import has only a slot; a function import has a slot and a thunk.
struct ImportDesc {
  uint16_t ordinal = 0;
  uint32_t slot = 0;
  uint32_t thunk = 0;  // 0: a data import
};

struct LibraryDesc {
  std::string name;  // e.g. "xboxkrnl.exe"
  uint32_t id = 0;
  uint32_t version = 0x02000000;
  uint32_t min_version = 0x02000000;
  std::vector<ImportDesc> imports;
  // Written instead of 40 + 4 x the record count, to make malformed files.
  std::optional<uint32_t> size_field;
};

struct ImageDesc {
  uint32_t base = 0x82000000;
  uint32_t size = 0;
  uint32_t entry = 0;
  uint32_t stack_size = 0;  // 0: no default-stack-size header
  uint32_t title_id = 0;
  std::vector<SectionDesc> sections;
  std::vector<LibraryDesc> libraries;
};

struct WriteOptions {
  Compression compression = Compression::kNone;
  bool encrypt = false;
  xex::Aes128Key key = xex::BuildKey();  // decrypts the file key
  xex::Aes128Key file_key = {0x46, 0x69, 0x6C, 0x65, 0x4B, 0x65, 0x79, 0x2D,
                             0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37};
  uint32_t lzx_window = 0x8000;           // LZX window size (a power of two)
  uint32_t lzx_chunk_bytes = 0x8000;      // largest chunk of an LZX block (at most 0xFFFF)
  uint32_t lzx_block_bytes = 0x10000;     // compressed bytes gathered into one LZX block
  uint32_t basic_min_zero_run = 0x100;    // shorter zero runs stay in a block's data
  uint32_t basic_max_data = 0x10000;      // largest data part of one basic block
};

// Where the writer put things, as file offsets (for tests that damage a file on purpose).
struct Layout {
  size_t header_size = 0;       // the PE-data offset: the data starts here
  size_t security_info = 0;
  size_t file_format_info = 0;
  size_t import_table = 0;      // 0 without import libraries
  std::vector<size_t> library_records;
  std::vector<size_t> lzx_blocks;  // file offsets of the LZX blocks, in chain order
};

struct Written {
  std::vector<uint8_t> file;
  Layout layout;
};

// The memory image as the description gives it, before any loader touches it: zeroed,
// the PE headers at its start, each section's bytes at its address, and each import
// record's word (type, library index, ordinal) at its slot and thunk, big-endian.
std::vector<uint8_t> ComposeImage(const ImageDesc& desc);

// The record word the image holds at an import's slot (thunk false) or thunk (true).
uint32_t RecordWord(size_t library_index, uint16_t ordinal, bool thunk);

// Descriptions that don't make a valid image (sections outside the image, overlapping the
// headers, imports outside the sections, an entry outside the image...), one text each.
std::vector<std::string> DescribeProblems(const ImageDesc& desc);

// Writes the file. The description is written as it stands, even when invalid: tests use
// that to make malformed files.
Written WriteXex(const ImageDesc& desc, const WriteOptions& options);

// Writes bytes through a temporary file beside the target, renamed over it.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         std::string* error);

}  // namespace xex_writer
