// Loads default.xex. The file comes from the player's disc or the command line, so every
// offset and size in it is checked against the file and the image before it is used; a
// file that fails any check gives the empty result, which `main` reports through its base
// and size check.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "runtime/xex/crypto.h"
#include "runtime/xex/image.h"
#include "runtime/xex/lzx.h"

namespace xex {
namespace {

// A bounds-checked view of bytes; all range arithmetic is done in 64 bits.
struct View {
  const uint8_t* data = nullptr;
  size_t size = 0;

  bool Has(uint64_t offset, uint64_t length) const {
    return offset <= size && length <= size - offset;
  }
  uint16_t Be16(size_t offset) const {
    return static_cast<uint16_t>(data[offset] << 8 | data[offset + 1]);
  }
  uint32_t Be32(size_t offset) const {
    return uint32_t{data[offset]} << 24 | uint32_t{data[offset + 1]} << 16 |
           uint32_t{data[offset + 2]} << 8 | data[offset + 3];
  }
  uint16_t Le16(size_t offset) const {
    return static_cast<uint16_t>(data[offset] | data[offset + 1] << 8);
  }
  uint32_t Le32(size_t offset) const {
    return data[offset] | uint32_t{data[offset + 1]} << 8 | uint32_t{data[offset + 2]} << 16 |
           uint32_t{data[offset + 3]} << 24;
  }
};

constexpr size_t kFixedHeaderSize = 0x18;
constexpr size_t kSecurityInfoRead = 0x160;  // up to the end of the encrypted file key
constexpr size_t kLibraryRecordFixed = 40;
constexpr size_t kLzxBlockInfo = 24;

constexpr uint32_t kNop = 0x60000000;
constexpr uint32_t kBlr = 0x4E800020;

// The header area: the file's first (PE-data offset) bytes, which hold every header the
// loader reads.
std::optional<View> HeaderArea(const uint8_t* data, size_t length) {
  View file{data, length};
  if (!file.Has(0, kFixedHeaderSize)) return std::nullopt;
  uint32_t header_size = file.Be32(0x08);
  if (header_size < kFixedHeaderSize || !file.Has(0, header_size)) return std::nullopt;
  View header{data, header_size};
  uint32_t count = header.Be32(0x14);
  if (!header.Has(kFixedHeaderSize, uint64_t{count} * 8)) return std::nullopt;
  return header;
}

std::optional<uint32_t> FindKey(const View& header, uint32_t key) {
  uint32_t count = header.Be32(0x14);
  for (uint32_t i = 0; i < count; ++i) {
    size_t pair = kFixedHeaderSize + size_t{i} * 8;
    if (header.Be32(pair) == key) return header.Be32(pair + 4);
  }
  return std::nullopt;
}

void PutBe32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

// The data after the headers as plain bytes. Encrypted data is decrypted just ahead of its
// use, so that the SHA-1 of each LZX block runs over bytes still in the cache.
struct PlainData {
  View view;                           // the plain bytes (decrypted in [0, ready))
  const uint8_t* cipher = nullptr;     // the file's data when encrypted
  CbcDecryptStream* stream = nullptr;  // null: the data isn't encrypted
  size_t ready = 0;

  // Makes the first `end` bytes plain (end <= view.size).
  bool Ensure(size_t end) {
    if (stream == nullptr || end <= ready) return true;
    size_t whole = view.size & ~size_t{15};
    size_t target = std::min(whole, (end + 15) & ~size_t{15});
    uint8_t* plain = const_cast<uint8_t*>(view.data);
    if (target > ready && !stream->Decrypt(cipher + ready, plain + ready, target - ready))
      return false;
    ready = std::max(ready, target);
    if (end > whole) {  // a trailing partial cipher block is left as it is
      std::memcpy(plain + whole, cipher + whole, view.size - whole);
      ready = view.size;
    }
    return true;
  }
};

// Compression 1: blocks of {data size, zero size}; the data is read on by the data sizes
// only. The blocks must add up to the recorded image size.
bool ExpandBasic(const View& header, uint32_t info, uint32_t info_size, const View& data,
                 uint32_t image_size, ImageBytes& image) {
  uint32_t blocks = info_size / 8 - 1;
  uint64_t total = 0, read = 0;
  for (uint32_t i = 0; i < blocks; ++i) {
    size_t block = info + 8 + size_t{i} * 8;
    read += header.Be32(block);
    total += uint64_t{header.Be32(block)} + header.Be32(block + 4);
  }
  if (total != image_size || read > data.size) return false;
  image.resize(image_size);
  size_t from = 0, to = 0;
  for (uint32_t i = 0; i < blocks; ++i) {
    size_t block = info + 8 + size_t{i} * 8;
    uint32_t data_size = header.Be32(block), zero_size = header.Be32(block + 4);
    if (data_size != 0) std::memcpy(image.data() + to, data.data + from, data_size);
    if (zero_size != 0) std::memset(image.data() + to + data_size, 0, zero_size);
    from += data_size;
    to += size_t{data_size} + zero_size;
  }
  return true;
}

// Compression 2: a chain of blocks, each checked against the SHA-1 in the info before it.
// The chunks of the verified blocks are then read by the decoder in place, in chain order,
// as one LZX stream (the same bytes a collection buffer would hold, without the copy).
struct LzxChain {
  View data;
  uint32_t first_size = 0;
  // Reading position.
  size_t block = 0;
  uint32_t block_size = 0;
  size_t at = 0;         // inside the block
  size_t chunk_left = 0;
  bool done = false;
};

bool VerifyLzxChain(const LzxChain& chain, const uint8_t* first_digest, PlainData& plain) {
  const View& data = chain.data;
  uint32_t block_size = chain.first_size;
  const uint8_t* digest = first_digest;
  size_t position = 0;
  while (block_size != 0) {
    if (block_size < kLzxBlockInfo || !data.Has(position, block_size)) return false;
    if (!plain.Ensure(position + block_size)) return false;
    View block{data.data + position, block_size};
    Sha1Digest actual = Sha1(block.data, block.size);
    if (std::memcmp(actual.data(), digest, actual.size()) != 0) return false;
    size_t at = kLzxBlockInfo;
    for (;;) {
      if (!block.Has(at, 2)) return false;
      uint16_t chunk = block.Be16(at);
      at += 2;
      if (chunk == 0) break;
      if (!block.Has(at, chunk)) return false;
      at += chunk;
    }
    block_size = block.Be32(0);
    digest = block.data + 4;
    position += block.size;
  }
  return true;
}

size_t ReadLzxChain(void* context, uint8_t* buffer, size_t length) {
  auto* c = static_cast<LzxChain*>(context);
  size_t given = 0;
  while (given < length && !c->done) {
    if (c->chunk_left != 0) {
      size_t n = std::min(length - given, c->chunk_left);
      std::memcpy(buffer + given, c->data.data + c->block + c->at, n);
      given += n;
      c->at += n;
      c->chunk_left -= n;
      continue;
    }
    View block{c->data.data + c->block, c->block_size};
    // The chain was verified: these checks only keep a reader bug from leaving the data.
    if (c->block_size == 0 || !block.Has(c->at, 2)) {
      c->done = true;
      break;
    }
    uint16_t chunk = block.Be16(c->at);
    c->at += 2;
    if (chunk != 0) {
      c->chunk_left = std::min<size_t>(chunk, block.size - c->at);
      continue;
    }
    c->block += c->block_size;
    c->block_size = block.Be32(0);
    c->at = kLzxBlockInfo;
  }
  return given;
}

bool ExpandLzx(const View& header, uint32_t info, uint32_t info_size, PlainData& plain,
               uint32_t image_size, ImageBytes& image) {
  const View& data = plain.view;
  if (info_size < 0x0C + kLzxBlockInfo) return false;
  uint32_t window_size = header.Be32(info + 0x08);
  LzxChain chain;
  chain.data = data;
  chain.first_size = header.Be32(info + 0x0C);
  if (!VerifyLzxChain(chain, header.data + info + 0x10, plain)) return false;
  chain.block_size = chain.first_size;
  chain.at = kLzxBlockInfo;
  image.resize(image_size);  // the decoder writes every byte, or the load fails
  return DecompressLzx(LzxSource{ReadLzxChain, &chain}, image.data(), image.size(),
                       window_size) == 0;
}

// The PE section table inside the image; every section must lie inside the image.
bool ReadSections(Image& image) {
  View pe{image.bytes.data(), image.bytes.size()};
  if (!pe.Has(0x3C, 4)) return false;
  int32_t nt = static_cast<int32_t>(pe.Le32(0x3C));
  if (nt < 0 || !pe.Has(uint64_t(nt) + 6, 2)) return false;
  uint16_t count = pe.Le16(size_t(nt) + 6);
  uint64_t table = uint64_t(nt) + 0xF8;
  if (!pe.Has(table, uint64_t{count} * 40)) return false;
  for (uint16_t i = 0; i < count; ++i) {
    size_t entry = size_t(table) + size_t{i} * 40;
    uint32_t virtual_size = pe.Le32(entry + 8);
    uint32_t virtual_address = pe.Le32(entry + 12);
    if (!pe.Has(virtual_address, virtual_size)) return false;
    Section section;
    const char* name = reinterpret_cast<const char*>(pe.data + entry);
    section.name.assign(name, strnlen(name, 8));
    section.guest_base = image.base + virtual_address;
    section.virtual_size = virtual_size;
    section.code = (pe.Le32(entry + 36) & 0x20) != 0;
    section.host = image.bytes.data() + virtual_address;
    image.sections.push_back(std::move(section));
  }
  std::stable_sort(image.sections.begin(), image.sections.end(),
                   [](const Section& a, const Section& b) { return a.guest_base < b.guest_base; });
  return true;
}

// Prepares the import records for wiring: slots get their record word in host byte order,
// thunks become nop, nop, nop, blr. Each library record's size field must be 40 + 4 x its
// count, so that a walk by count and a walk by size field meet the same records.
bool PrepareImports(const View& header, Image& image) {
  std::optional<uint32_t> offset = FindKey(header, kHeaderImportLibraries);
  if (!offset) return true;
  if (!header.Has(*offset, 12)) return false;
  uint32_t total = header.Be32(*offset);
  if (total < 12 || !header.Has(*offset, total)) return false;
  View table{header.data + *offset, total};
  uint32_t names_size = table.Be32(4);
  uint32_t library_count = table.Be32(8);
  if (!table.Has(12, names_size) || library_count > names_size / 4) return false;

  std::vector<std::string_view> names;
  size_t names_end = 12 + size_t{names_size};
  size_t at = 12;
  for (uint32_t k = 0; k < library_count; ++k) {
    if (at >= names_end) return false;
    const char* name = reinterpret_cast<const char*>(table.data + at);
    size_t length = strnlen(name, names_end - at);
    if (length == names_end - at) return false;  // no NUL inside the name table
    names.emplace_back(name, length);
    at += (length & ~size_t{3}) + 4;
  }

  size_t record = names_end;
  for (uint32_t k = 0; k < library_count; ++k) {
    if (!table.Has(record, kLibraryRecordFixed)) return false;
    uint32_t size = table.Be32(record);
    uint16_t name_index = table.Be16(record + 0x24);
    uint16_t count = table.Be16(record + 0x26);
    if (size != kLibraryRecordFixed + 4u * count || !table.Has(record, size)) return false;
    if (name_index >= names.size()) return false;
    ImportLibrary library;
    library.name = std::string(names[name_index]);
    for (uint16_t i = 0; i < count; ++i) {
      uint32_t address = table.Be32(record + kLibraryRecordFixed + 4 * size_t{i});
      uint8_t* host = FindHost(image, address, 4);
      if (host == nullptr) return false;
      uint32_t word = View{host, 4}.Be32(0);
      ImportRecord entry{address, ImportKind::kSlot, word};
      if ((word >> 24) != 0) {
        host = FindHost(image, address, 16);
        if (host == nullptr) return false;
        entry.kind = ImportKind::kThunk;
        PutBe32(host, kNop);
        PutBe32(host + 4, kNop);
        PutBe32(host + 8, kNop);
        PutBe32(host + 12, kBlr);
      } else {
        std::memcpy(host, &word, 4);
      }
      library.records.push_back(entry);
    }
    image.imports.push_back(std::move(library));
    record += size;
  }
  return true;
}

Image Load(const uint8_t* file, size_t length) {
  std::optional<View> found = HeaderArea(file, length);
  if (!found) return {};
  const View header = *found;

  uint32_t security = header.Be32(0x10);
  if (!header.Has(security, kSecurityInfoRead)) return {};
  std::optional<uint32_t> format = FindKey(header, kHeaderFileFormatInfo);
  if (!format || !header.Has(*format, 8)) return {};
  uint32_t format_size = header.Be32(*format);
  if (format_size < 8 || !header.Has(*format, format_size)) return {};
  uint16_t encryption = header.Be16(*format + 4);
  uint16_t compression = header.Be16(*format + 6);

  uint32_t image_size = header.Be32(security + 0x04);
  if (image_size > kMaxImageSize) return {};

  View file_data{file + header.size, length - header.size};
  PlainData plain{file_data};
  std::unique_ptr<uint8_t[]> decrypted;  // every byte is written before it is read
  std::optional<CbcDecryptStream> stream;
  if (encryption == 1) {
    Aes128Key file_key;
    if (!DecryptAes128Cbc(BuildKey(), header.data + security + 0x150, file_key.data(), 16))
      return {};
    decrypted.reset(new uint8_t[file_data.size]);
    stream.emplace(file_key);
    plain = PlainData{View{decrypted.get(), file_data.size}, file_data.data, &*stream};
  }

  Image image;
  switch (compression) {
    case 0:
      if (!plain.view.Has(0, image_size) || !plain.Ensure(image_size)) return {};
      image.bytes.assign(plain.view.data, plain.view.data + image_size);
      break;
    case 1:
      if (!plain.Ensure(plain.view.size) ||
          !ExpandBasic(header, *format, format_size, plain.view, image_size, image.bytes))
        return {};
      break;
    case 2:
      if (!ExpandLzx(header, *format, format_size, plain, image_size, image.bytes)) return {};
      break;
    default:
      return {};
  }
  stream.reset();
  decrypted.reset();

  image.size = image_size;
  image.base = header.Be32(security + 0x110);
  if (std::optional<uint32_t> base = FindKey(header, kHeaderImageBase)) image.base = *base;
  image.entry = FindKey(header, kHeaderEntryPoint).value_or(0);

  if (!ReadSections(image) || !PrepareImports(header, image)) return {};
  return image;
}

}  // namespace

Image LoadImage(const uint8_t* data, size_t length) {
  if (data == nullptr) return {};
  return Load(data, length);
}

uint8_t* FindHost(const Image& image, uint64_t address, size_t length) {
  auto after = std::upper_bound(
      image.sections.begin(), image.sections.end(), address,
      [](uint64_t value, const Section& section) { return value < section.guest_base; });
  if (after == image.sections.begin()) return nullptr;
  const Section& section = *(after - 1);
  uint64_t offset = address - section.guest_base;
  if (offset > section.virtual_size || length > section.virtual_size - offset) return nullptr;
  return section.host + offset;
}

bool FindOptionalHeader(const uint8_t* data, size_t length, uint32_t key, uint32_t* value) {
  if (data == nullptr) return false;
  std::optional<View> header = HeaderArea(data, length);
  if (!header) return false;
  std::optional<uint32_t> found = FindKey(*header, key);
  if (!found) return false;
  *value = *found;
  return true;
}

}  // namespace xex
