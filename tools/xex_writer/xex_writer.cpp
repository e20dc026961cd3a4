/*
 * Turns an image description into the bytes of a XEX2 file. ComposeImage lays out a PE image as it
 * sits in memory; WriteXex packs that image plainly, as data and zero runs, or as a chain of
 * hashed LZX blocks, then builds the headers in a growing buffer, patching in offsets as they
 * become known, and puts the data behind them. PE fields are little-endian, XEX headers and import
 * records big-endian. DescribeProblems should run first, because WriteXex reports no errors.
 * WriteFileAtomically puts the finished bytes on disk.
 */
#include "tools/xex_writer/xex_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "runtime/xex/image.h"

namespace xex_writer {
namespace {

constexpr uint32_t kNtHeaders = 0x80;
// 0xF8 covers the PE signature (4 bytes), the file header (20) and the optional header (0xE0), so
// the section table starts at 0x178.
constexpr uint32_t kSectionTable = kNtHeaders + 0xF8;
constexpr size_t kSecurityInfoSize = 0x184;
constexpr uint32_t kLzxFrame = 0x8000;

void PutBe16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v >> 8);
  at[1] = static_cast<uint8_t>(v);
}
void PutBe32(uint8_t* at, uint32_t v) {
  PutBe16(at, static_cast<uint16_t>(v >> 16));
  PutBe16(at + 2, static_cast<uint16_t>(v));
}
void PutLe16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}
void PutLe32(uint8_t* at, uint32_t v) {
  PutLe16(at, static_cast<uint16_t>(v));
  PutLe16(at + 2, static_cast<uint16_t>(v >> 16));
}

// A byte buffer that grows as fields are appended.
struct Buffer {
  std::vector<uint8_t> bytes;
  // Returns the offset of n new zero bytes. Keep the offset, not a pointer: a later append may
  // move the storage.
  size_t Append(size_t n) {
    size_t at = bytes.size();
    bytes.resize(at + n, 0);
    return at;
  }
  // Zero-fills to the next multiple: 13 bytes aligned to 8 become 16, and 16 stay 16.
  void AlignTo(size_t alignment) { bytes.resize((bytes.size() + alignment - 1) / alignment * alignment, 0); }
  size_t AppendBe32(uint32_t v) {
    size_t at = Append(4);
    PutBe32(&bytes[at], v);
    return at;
  }
  void AppendBytes(const uint8_t* data, size_t n) { bytes.insert(bytes.end(), data, data + n); }
};

// Writes inside the image only: an invalid description can place records anywhere.
void PutImageBe32(std::vector<uint8_t>& image, uint32_t base, uint32_t address, uint32_t v) {
  // Below base the subtraction wraps, but the next line tests the address first, so the wrapped
  // offset is never used.
  uint64_t offset = uint64_t{address} - base;
  if (address >= base && offset + 4 <= image.size()) PutBe32(&image[offset], v);
}

// LZX bits are packed most significant first into 16-bit little-endian words.
struct BitWriter {
  std::vector<uint8_t>& out;
  uint64_t bits = 0;
  int count = 0;
  // value must fit in n bits, or it would spill into bits already queued. Fewer than 16 bits wait
  // between calls; those already written remain higher up in `bits`, where the cast to 16 bits
  // drops them.
  void Put(uint32_t value, int n) {
    bits = bits << n | value;
    count += n;
    while (count >= 16) {
      uint16_t word = static_cast<uint16_t>(bits >> (count - 16));
      out.push_back(static_cast<uint8_t>(word));
      out.push_back(static_cast<uint8_t>(word >> 8));
      count -= 16;
    }
  }
  // Pads to the next 16-bit boundary: 1 to 16 bits, a full 16 when already aligned.
  void PadToWord() { Put(0, count == 0 ? 16 : 16 - count); }
};

// An LZX stream made only of uncompressed blocks, one per 32 KB decoder frame.
std::vector<uint8_t> StoredLzx(const std::vector<uint8_t>& image) {
  std::vector<uint8_t> out;
  // A frame costs 16 extra bytes: 4 of padded bit header and 12 for R0 to R2.
  out.reserve(image.size() + image.size() / kLzxFrame * 16 + 16);
  BitWriter writer{out};
  writer.Put(0, 1);  // no E8 translation
  for (size_t at = 0; at < image.size(); at += kLzxFrame) {
    uint32_t size = static_cast<uint32_t>(std::min<size_t>(kLzxFrame, image.size() - at));
    // The type takes 3 bits and the size 24. For a full first frame, with the translation bit in
    // front, the bits make the words 0x3008 and 0x0000, stored as 08 30 00 00.
    writer.Put(3, 3);  // uncompressed block
    writer.Put(size >> 8, 16);
    writer.Put(size & 0xFF, 8);
    // With no bits left pending, the raw bytes below can go straight into the vector that the
    // writer also appends to.
    writer.PadToWord();
    for (int r = 0; r < 3; ++r) {  // R0, R1, R2
      uint8_t word[4];
      // 1 is the value LZX itself starts these repeated offsets with; the block stores them as
      // plain 32-bit little-endian words.
      PutLe32(word, 1);
      out.insert(out.end(), word, word + 4);
    }
    out.insert(out.end(), image.begin() + at, image.begin() + at + size);
    // The next bit header has to start on a 16-bit boundary. Only the last frame can have an odd
    // size.
    if (size & 1) out.push_back(0);
  }
  return out;
}

// Basic compression: runs of zeros of at least the minimum length become zero sizes.
std::vector<uint8_t> BasicBlocks(const std::vector<uint8_t>& image, const WriteOptions& options,
                                 std::vector<std::pair<uint32_t, uint32_t>>& blocks) {
  std::vector<uint8_t> data;
  size_t at = 0, size = image.size();
  size_t min_run = std::max<uint32_t>(options.basic_min_zero_run, 1);
  // At least 1, because a limit of 0 would make empty blocks without ever advancing `at`.
  size_t max_data = std::max<uint32_t>(options.basic_max_data, 1);
  while (at < size) {
    // The data part ends where a long enough run of zeros starts (or at the size limit).
    size_t d = at;
    bool zero_run = false;
    while (d < size && d - at < max_data) {
      if (image[d] != 0) {
        ++d;
        continue;
      }
      size_t r = d;
      while (r < size && image[r] == 0 && r - d < min_run) ++r;
      // With a minimum of 4, the bytes 01 00 00 02 00 00 00 00 give one block of 4 data bytes and
      // 4 zeros: the run of two is too short and stays in the data.
      if (r - d >= min_run) {
        zero_run = true;
        break;
      }
      // A short run is skipped as a whole, but not past the size limit of this data part.
      d = std::min(r, at + max_data);
    }
    size_t z = d;
    while (zero_run && z < size && image[z] == 0) ++z;
    data.insert(data.end(), image.begin() + at, image.begin() + d);
    // Either size can be 0: the data size when the block starts on a long run, the zero size when
    // the limit or the image's end closed the data part.
    blocks.emplace_back(static_cast<uint32_t>(d - at), static_cast<uint32_t>(z - d));
    at = z;
  }
  return data;
}

// The chain of LZX blocks: each starts with the next block's {size, SHA-1}, then its
// chunks, then a chunk size of 0. Built from the last block back to the first.
std::vector<uint8_t> LzxBlocks(const std::vector<uint8_t>& stream, const WriteOptions& options,
                               uint8_t first_info[24], std::vector<size_t>& offsets) {
  // A chunk's size is a 16-bit field in which 0 ends the block, hence 1 to 0xFFFF.
  size_t chunk_max = std::clamp<uint32_t>(options.lzx_chunk_bytes, 1, 0xFFFF);
  size_t block_max = std::max<uint32_t>(options.lzx_block_bytes, 1);
  std::vector<std::vector<uint8_t>> blocks;
  for (size_t at = 0; at < stream.size();) {
    std::vector<uint8_t> block(24, 0);
    // block_max counts stream bytes only; the 24-byte head, the chunk sizes and the end mark come
    // on top. With chunks of 3 and blocks of 5, a stream of 7 bytes gives blocks of 35 and 30
    // bytes.
    size_t end = std::min(stream.size(), at + block_max);
    while (at < end) {
      size_t n = std::min(chunk_max, end - at);
      uint8_t size[2];
      PutBe16(size, static_cast<uint16_t>(n));
      block.insert(block.end(), size, size + 2);
      block.insert(block.end(), stream.begin() + at, stream.begin() + at + n);
      at += n;
    }
    block.push_back(0);
    block.push_back(0);
    blocks.push_back(std::move(block));
  }
  uint8_t next[24] = {};
  // A block's hash covers its head, which holds the next block's size and hash, so the head must
  // be filled in before hashing. That forces the backward order. The last block's head stays zero,
  // and the first block's size and hash end up in first_info.
  for (size_t i = blocks.size(); i-- > 0;) {
    std::copy(next, next + 24, blocks[i].begin());
    PutBe32(next, static_cast<uint32_t>(blocks[i].size()));
    xex::Sha1Digest digest = xex::Sha1(blocks[i].data(), blocks[i].size());
    std::copy(digest.begin(), digest.end(), next + 4);
  }
  std::copy(next, next + 24, first_info);
  std::vector<uint8_t> data;
  for (const std::vector<uint8_t>& block : blocks) {
    offsets.push_back(data.size());
    data.insert(data.end(), block.begin(), block.end());
  }
  return data;
}

}  // namespace

// Thunk flag in bit 24, library index in bits 16 to 23, ordinal below: library 1, ordinal 3 gives
// 0x00010003 for the slot and 0x01010003 for the thunk.
uint32_t RecordWord(size_t library_index, uint16_t ordinal, bool thunk) {
  return (thunk ? 0x01000000u : 0u) | static_cast<uint32_t>(library_index & 0xFF) << 16 | ordinal;
}

std::vector<uint8_t> ComposeImage(const ImageDesc& desc) {
  std::vector<uint8_t> image(desc.size, 0);
  auto put16 = [&](size_t at, uint16_t v) { if (at + 2 <= image.size()) PutLe16(&image[at], v); };
  auto put32 = [&](size_t at, uint32_t v) { if (at + 4 <= image.size()) PutLe32(&image[at], v); };
  put16(0, 0x5A4D);  // "MZ"
  put32(0x3C, kNtHeaders);
  put32(kNtHeaders, 0x00004550);  // "PE\0\0"
  put16(kNtHeaders + 4, 0x01F2);  // PowerPC big-endian
  put16(kNtHeaders + 6, static_cast<uint16_t>(desc.sections.size()));
  put16(kNtHeaders + 0x14, 0xE0);  // size of the optional header
  put16(kNtHeaders + 0x16, 0x0102);
  put16(kNtHeaders + 0x18, 0x010B);
  put32(kNtHeaders + 0x18 + 0x10, desc.entry - desc.base);
  put32(kNtHeaders + 0x18 + 0x1C, desc.base);
  put32(kNtHeaders + 0x18 + 0x38, desc.size);
  for (size_t i = 0; i < desc.sections.size(); ++i) {
    const SectionDesc& s = desc.sections[i];
    size_t entry = kSectionTable + i * 40;
    uint32_t va = s.address - desc.base;
    // Eight bytes is the whole field; a name of exactly eight has no terminator, and a shorter one
    // is filled up by the image's zeros.
    if (entry + 40 <= image.size()) std::memcpy(&image[entry], s.name.data(), std::min<size_t>(s.name.size(), 8));
    put32(entry + 8, s.virtual_size);
    // The file position and size of a section equal its virtual ones, because the image is kept in
    // its memory layout.
    put32(entry + 12, va);
    put32(entry + 16, s.virtual_size);
    put32(entry + 20, va);
    put32(entry + 36, s.code ? 0x60000020u : 0xC0000040u);
    for (size_t b = 0; b < s.bytes.size(); ++b) {
      uint64_t at = uint64_t{va} + b;
      if (at < image.size()) image[at] = s.bytes[b];
    }
  }
  // Runs after the sections are copied, so that records replace whatever section bytes lie at the
  // slots and thunks.
  for (size_t l = 0; l < desc.libraries.size(); ++l) {
    for (const ImportDesc& import : desc.libraries[l].imports) {
      PutImageBe32(image, desc.base, import.slot, RecordWord(l, import.ordinal, false));
      if (import.thunk == 0) continue;
      // The console's thunk: the record word, then an indirect branch through r11.
      PutImageBe32(image, desc.base, import.thunk, RecordWord(l, import.ordinal, true));
      PutImageBe32(image, desc.base, import.thunk + 4, 0x816B0000);   // lwz r11, 0(r11)
      PutImageBe32(image, desc.base, import.thunk + 8, 0x7D6903A6);   // mtctr r11
      PutImageBe32(image, desc.base, import.thunk + 12, 0x4E800420);  // bctr
    }
  }
  return image;
}

// Collects every problem instead of stopping at the first; an empty result means that none of
// these checks failed.
std::vector<std::string> DescribeProblems(const ImageDesc& desc) {
  std::vector<std::string> problems;
  uint64_t headers_end = kSectionTable + 40 * uint64_t{desc.sections.size()};
  if (desc.size > xex::kMaxImageSize)
    problems.push_back(fmt::format("image size {:X} is above the loader's limit {:X}", desc.size, xex::kMaxImageSize));
  if (desc.size < headers_end)
    problems.push_back(fmt::format("image size {:X} can't hold the PE headers ({:X} bytes)", desc.size, headers_end));
  // The range must lie within a single section; one that crosses into an adjoining section is
  // refused. The sums are 64-bit so that an end near 4 GB doesn't wrap.
  auto inside = [&](uint32_t address, uint32_t length) {
    for (const SectionDesc& s : desc.sections)
      if (address >= s.address && uint64_t{address} + length <= uint64_t{s.address} + s.virtual_size) return true;
    return false;
  };
  for (const SectionDesc& s : desc.sections) {
    // Wraps when the address is below base, which the first half of the next condition catches
    // before start is used.
    uint64_t start = uint64_t{s.address} - desc.base;
    if (s.address < desc.base || start + s.virtual_size > desc.size)
      problems.push_back(fmt::format("section {} ({:08X}, {:X} bytes) is outside the image", s.name, s.address, s.virtual_size));
    else if (start < headers_end)
      problems.push_back(fmt::format("section {} overlaps the PE headers", s.name));
    if (s.bytes.size() > s.virtual_size)
      problems.push_back(fmt::format("section {} has more bytes than its virtual size", s.name));
    if (s.name.size() > 8) problems.push_back(fmt::format("section name {} is longer than 8 characters", s.name));
  }
  for (const LibraryDesc& library : desc.libraries) {
    // A record counts its addresses in 16 bits and an import can add two, a slot and a thunk, so
    // 32,767 imports is the most that is sure to fit.
    if (library.imports.size() * 2 > 0xFFFF)
      problems.push_back(fmt::format("library {} has too many imports", library.name));
    for (const ImportDesc& import : library.imports) {
      if (!inside(import.slot, 4))
        problems.push_back(fmt::format("{} ordinal {}: slot {:08X} is outside the sections", library.name, import.ordinal, import.slot));
      if (import.thunk != 0 && !inside(import.thunk, 16))
        problems.push_back(fmt::format("{} ordinal {}: thunk {:08X} is outside the sections", library.name, import.ordinal, import.thunk));
    }
  }
  if (desc.libraries.size() > 0xFF) problems.push_back("more than 255 import libraries");
  // An entry of 0 counts as "not given" and skips the check.
  if (desc.entry != 0 && (desc.entry < desc.base || uint64_t{desc.entry} - desc.base >= desc.size))
    problems.push_back(fmt::format("entry point {:08X} is outside the image", desc.entry));
  return problems;
}

Written WriteXex(const ImageDesc& desc, const WriteOptions& options) {
  Written written;
  Layout& layout = written.layout;
  std::vector<uint8_t> image = ComposeImage(desc);

  // The data after the headers, before encryption.
  std::vector<uint8_t> data;
  std::vector<std::pair<uint32_t, uint32_t>> basic;
  uint8_t first_info[24] = {};
  std::vector<size_t> lzx_offsets;
  switch (options.compression) {
    case Compression::kNone: data = image; break;
    case Compression::kBasic: data = BasicBlocks(image, options, basic); break;
    case Compression::kLzx: data = LzxBlocks(StoredLzx(image), options, first_info, lzx_offsets); break;
  }
  // AES-CBC works on whole 16-byte blocks, so 17 bytes become 32.
  if (options.encrypt) data.resize((data.size() + 15) / 16 * 16, 0);

  // Optional headers, ordered by key; the ones that point at data are patched below.
  std::vector<std::pair<uint32_t, uint32_t>> optional = {{xex::kHeaderFileFormatInfo, 0}};
  // Keep the pushes in key order when adding a header; nothing sorts the list later. A value of 0
  // here is a placeholder for an offset.
  if (!desc.libraries.empty()) optional.push_back({xex::kHeaderImportLibraries, 0});
  optional.push_back({xex::kHeaderEntryPoint, desc.entry});
  optional.push_back({xex::kHeaderImageBase, desc.base});
  if (desc.stack_size != 0) optional.push_back({xex::kHeaderDefaultStackSize, desc.stack_size});
  optional.push_back({xex::kHeaderExecutionInfo, 0});

  Buffer h;
  h.AppendBytes(reinterpret_cast<const uint8_t*>("XEX2"), 4);
  h.AppendBe32(0x00000001);  // module flags: a title
  size_t header_size_at = h.AppendBe32(0);
  h.AppendBe32(0);
  size_t security_at = h.AppendBe32(0);
  h.AppendBe32(static_cast<uint32_t>(optional.size()));
  std::vector<size_t> value_at;
  for (auto [key, value] : optional) {
    h.AppendBe32(key);
    value_at.push_back(h.AppendBe32(value));
  }
  // Patches the value of an optional header once the offset of its data is known; a key that isn't
  // in the list is ignored.
  auto point = [&](uint32_t key, size_t offset) {
    for (size_t i = 0; i < optional.size(); ++i)
      if (optional[i].first == key) PutBe32(&h.bytes[value_at[i]], static_cast<uint32_t>(offset));
  };

  // File-format info.
  h.AlignTo(8);
  layout.file_format_info = h.bytes.size();
  point(xex::kHeaderFileFormatInfo, layout.file_format_info);
  {
    // 8 fixed bytes, then 8 for each basic block, or the window size and first block's info for
    // LZX. Three basic blocks make 32 bytes.
    size_t size = 8;
    if (options.compression == Compression::kBasic) size += 8 * basic.size();
    if (options.compression == Compression::kLzx) size += 4 + 24;
    size_t at = h.Append(size);
    PutBe32(&h.bytes[at], static_cast<uint32_t>(size));
    PutBe16(&h.bytes[at + 4], options.encrypt ? 1 : 0);
    PutBe16(&h.bytes[at + 6], options.compression == Compression::kNone ? 0
                              : options.compression == Compression::kBasic ? 1 : 2);
    if (options.compression == Compression::kBasic) {
      for (size_t i = 0; i < basic.size(); ++i) {
        PutBe32(&h.bytes[at + 8 + 8 * i], basic[i].first);
        PutBe32(&h.bytes[at + 12 + 8 * i], basic[i].second);
      }
    }
    if (options.compression == Compression::kLzx) {
      PutBe32(&h.bytes[at + 8], options.lzx_window);
      std::copy(first_info, first_info + 24, &h.bytes[at + 12]);
    }
  }

  // Import-library table: sizes, names, one record per library.
  if (!desc.libraries.empty()) {
    h.AlignTo(8);
    size_t table = layout.import_table = h.bytes.size();
    point(xex::kHeaderImportLibraries, table);
    h.Append(12);
    for (const LibraryDesc& library : desc.libraries) {
      // Rounds up to 4 bytes with at least one zero as terminator: "xam.xex" (7) takes 8 bytes,
      // "xboxkrnl.exe" (12) takes 16.
      size_t at = h.Append((library.name.size() & ~size_t{3}) + 4);
      std::memcpy(&h.bytes[at], library.name.data(), library.name.size());
    }
    // Must be taken before the records are appended, or it would count them as names.
    size_t names_size = h.bytes.size() - table - 12;
    for (size_t l = 0; l < desc.libraries.size(); ++l) {
      const LibraryDesc& library = desc.libraries[l];
      std::vector<uint32_t> addresses;
      for (const ImportDesc& import : library.imports) {
        addresses.push_back(import.slot);
        if (import.thunk != 0) addresses.push_back(import.thunk);
      }
      size_t record = h.Append(40 + 4 * addresses.size());
      layout.library_records.push_back(record);
      // A set size_field changes only the number written; the space the record takes still follows
      // from its addresses.
      PutBe32(&h.bytes[record], library.size_field.value_or(static_cast<uint32_t>(40 + 4 * addresses.size())));
      PutBe32(&h.bytes[record + 0x18], library.id);
      PutBe32(&h.bytes[record + 0x1C], library.version);
      PutBe32(&h.bytes[record + 0x20], library.min_version);
      // The same index that RecordWord puts into the image's records, so both must follow the
      // order of desc.libraries.
      PutBe16(&h.bytes[record + 0x24], static_cast<uint16_t>(l));
      PutBe16(&h.bytes[record + 0x26], static_cast<uint16_t>(addresses.size()));
      for (size_t i = 0; i < addresses.size(); ++i) PutBe32(&h.bytes[record + 40 + 4 * i], addresses[i]);
    }
    // The total can be filled in only now that the last record has been appended.
    PutBe32(&h.bytes[table], static_cast<uint32_t>(h.bytes.size() - table));
    PutBe32(&h.bytes[table + 4], static_cast<uint32_t>(names_size));
    PutBe32(&h.bytes[table + 8], static_cast<uint32_t>(desc.libraries.size()));
  }

  // Execution info: media id, version, base version, title id, platform, table, discs.
  h.AlignTo(8);
  {
    size_t at = h.Append(24);
    point(xex::kHeaderExecutionInfo, at);
    PutBe32(&h.bytes[at + 12], desc.title_id);
    h.bytes[at + 18] = 1;  // disc number
    h.bytes[at + 19] = 1;  // disc count
  }

  // Security info: image size, load address and the encrypted file key.
  h.AlignTo(8);
  layout.security_info = h.bytes.size();
  PutBe32(&h.bytes[security_at], static_cast<uint32_t>(layout.security_info));
  {
    size_t at = h.Append(kSecurityInfoSize);
    PutBe32(&h.bytes[at], static_cast<uint32_t>(kSecurityInfoSize));
    PutBe32(&h.bytes[at + 0x004], desc.size);
    PutBe32(&h.bytes[at + 0x110], desc.base);
    // Holds the file key encrypted with options.key, a single 16-byte block; it stays zero when
    // the data isn't encrypted.
    xex::Aes128Key stored{};
    if (options.encrypt) xex::EncryptAes128Cbc(options.key, options.file_key.data(), stored.data(), 16);
    std::copy(stored.begin(), stored.end(), &h.bytes[at + 0x150]);
    PutBe32(&h.bytes[at + 0x178], 0xFFFFFFFF);  // all regions
  }

  h.AlignTo(16);
  layout.header_size = h.bytes.size();
  PutBe32(&h.bytes[header_size_at], static_cast<uint32_t>(layout.header_size));
  // LzxBlocks counts offsets from the start of the data; adding the final header size makes them
  // file offsets.
  for (size_t offset : lzx_offsets) layout.lzx_blocks.push_back(layout.header_size + offset);

  // Encrypted in place, and only after packing, so the hashes in the LZX chain cover the
  // unencrypted blocks.
  if (options.encrypt) xex::EncryptAes128Cbc(options.file_key, data.data(), data.data(), data.size());
  written.file = std::move(h.bytes);
  written.file.insert(written.file.end(), data.begin(), data.end());
  return written;
}

// Writes a temporary file next to the target and renames it over, so that a failed write leaves an
// existing target as it was.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         std::string* error) {
  std::string temporary = fmt::format("{}.{}.tmp", path, getpid());
  auto fail = [&](const char* what) {
    // The message is built before the removal, which could change errno.
    if (error) *error = fmt::format("{} {}: {}", what, temporary, std::strerror(errno));
    std::remove(temporary.c_str());
    return false;
  };
  // The x makes creation fail when the file already exists instead of truncating it.
  std::FILE* file = std::fopen(temporary.c_str(), "wbx");
  if (file == nullptr) return fail("cannot create");
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // The call stands before `&& ok` so that it runs even after an earlier failure. The flush must
  // precede fsync, which sees only what has left the stdio buffer.
  ok = std::fflush(file) == 0 && ok;
  ok = fsync(fileno(file)) == 0 && ok;
  // fclose comes first in the condition, so the file is closed on failure too, and an error it
  // reports also counts.
  if (std::fclose(file) != 0 || !ok) return fail("cannot write");
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    if (error) *error = fmt::format("cannot rename {} to {}: {}", temporary, path, std::strerror(errno));
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace xex_writer
