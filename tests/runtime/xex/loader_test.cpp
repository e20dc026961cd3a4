// Images from the writer load with their base, size, entry, sections and bytes, with the
// import records in their prepared form, in every compression with and without encryption.
#include <algorithm>
#include <cstring>
#include <tuple>

#include <gtest/gtest.h>

#include "runtime/xex/image.h"
#include "runtime/xex/import_names.h"
#include "runtime/xex/lzx.h"
#include "tests/runtime/xex/sample_image.h"
#include "tools/xex_writer/xex_writer.h"

namespace {

using xex_writer::Compression;

// Builds an image description, writes it to an in-memory file with the writer, loads that file and
// compares the result with the description. The expected bytes come from PreparedImage, which
// composes the same description without going through the file, so a fault in packing, encryption
// or loading shows as a difference. Options picks the form to write, and Be32 reads the big-endian
// words of the file and the image. Other tests damage, extend or re-split the written file, or
// call the lookup functions and the LZX decoder directly.
uint32_t Be32(const uint8_t* at) {
  return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

// The description's image with the import records as the loader leaves them.
std::vector<uint8_t> PreparedImage(const xex_writer::ImageDesc& desc) {
  std::vector<uint8_t> image = xex_writer::ComposeImage(desc);
  for (size_t l = 0; l < desc.libraries.size(); ++l) {
    for (const xex_writer::ImportDesc& import : desc.libraries[l].imports) {
      // The last argument selects the kind of record: false gives the slot's word, true the
      // thunk's. Only the slot's word is stored in the image; the thunk's is checked in the loaded
      // records.
      uint32_t word = xex_writer::RecordWord(l, import.ordinal, false);
      std::memcpy(&image[import.slot - desc.base], &word, 4);  // host byte order
      // An import without a thunk has only its slot, so address 0 must not be turned into an
      // offset.
      if (import.thunk == 0) continue;
      // Every thunk gets these same 16 bytes whatever its ordinal; EveryForm reads the first four
      // back as 0x60000000.
      const uint8_t code[16] = {0x60, 0, 0, 0, 0x60, 0, 0, 0, 0x60, 0, 0, 0, 0x4E, 0x80, 0x00, 0x20};
      std::memcpy(&image[import.thunk - desc.base], code, 16);
    }
  }
  return image;
}

xex_writer::WriteOptions Options(Compression compression, bool encrypt) {
  xex_writer::WriteOptions options;
  options.compression = compression;
  options.encrypt = encrypt;
  options.lzx_block_bytes = 0x6000;  // several LZX blocks even for a small image
  options.lzx_chunk_bytes = 0x1800;
  return options;
}

bool SameBytes(const xex::ImageBytes& a, const std::vector<uint8_t>& b) {
  // The sizes are compared first because this form of std::equal takes no end for b and would read
  // past a shorter one.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

xex::Image Load(const std::vector<uint8_t>& file) { return xex::LoadImage(file.data(), file.size()); }

class EveryForm : public testing::TestWithParam<std::tuple<Compression, bool>> {};

TEST_P(EveryForm, LoadsTheDescribedImage) {
  auto [compression, encrypt] = GetParam();
  xex_writer::ImageDesc desc = xex_test::SampleImage();
  ASSERT_TRUE(xex_writer::DescribeProblems(desc).empty());
  xex_writer::Written written = xex_writer::WriteXex(desc, Options(compression, encrypt));
  if (compression == Compression::kBasic) {  // the zero runs became zero sizes
    size_t info = written.layout.file_format_info;
    bool zero_sizes = false;
    // The block's first word is its own length in bytes. Pairs of 8 bytes start at offset 8, data
    // size first, so the zero sizes stand at 12, 20 and so on: a length of 24 means two pairs,
    // read at 12 and 20.
    for (size_t at = info + 12; at < info + Be32(&written.file[info]); at += 8)
      zero_sizes = zero_sizes || Be32(&written.file[at]) != 0;
    EXPECT_TRUE(zero_sizes);
  }
  xex::Image image = Load(written.file);

  ASSERT_FALSE(image.Empty());
  EXPECT_EQ(image.base, 0x82000000u);
  EXPECT_EQ(image.size, desc.size);
  EXPECT_EQ(image.entry, desc.entry);
  ASSERT_EQ(image.bytes.size(), desc.size);
  EXPECT_TRUE(SameBytes(image.bytes, PreparedImage(desc)));

  ASSERT_EQ(image.sections.size(), 3u);
  EXPECT_EQ(image.sections[0].name, ".text");
  EXPECT_TRUE(image.sections[0].code);
  EXPECT_EQ(image.sections[1].name, ".data");
  EXPECT_FALSE(image.sections[1].code);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(image.sections[i].guest_base, desc.sections[i].address);
    EXPECT_EQ(image.sections[i].virtual_size, desc.sections[i].virtual_size);
    // A section's host pointer points into image.bytes rather than to a copy, at the section's
    // offset from the base.
    EXPECT_EQ(image.sections[i].host, image.bytes.data() + (desc.sections[i].address - desc.base));
  }

  // The records, in the table's order: each function's slot, then its thunk.
  ASSERT_EQ(image.imports.size(), desc.libraries.size());
  for (size_t l = 0; l < desc.libraries.size(); ++l) {
    EXPECT_EQ(image.imports[l].name, desc.libraries[l].name);
    // r runs over the loaded records while the inner loop runs over the described imports. An
    // import moves it by one, or by two when it has a thunk, so an import's index can't be used as
    // its record's index.
    size_t r = 0;
    for (const xex_writer::ImportDesc& import : desc.libraries[l].imports) {
      ASSERT_LT(r, image.imports[l].records.size());
      const xex::ImportRecord& slot = image.imports[l].records[r++];
      EXPECT_EQ(slot.address, import.slot);
      EXPECT_EQ(slot.kind, xex::ImportKind::kSlot);
      EXPECT_EQ(slot.Ordinal(), import.ordinal);
      EXPECT_EQ(slot.word, xex_writer::RecordWord(l, import.ordinal, false));
      if (import.thunk == 0) continue;
      ASSERT_LT(r, image.imports[l].records.size());
      const xex::ImportRecord& thunk = image.imports[l].records[r++];
      EXPECT_EQ(thunk.address, import.thunk);
      EXPECT_EQ(thunk.kind, xex::ImportKind::kThunk);
      EXPECT_EQ(thunk.word, xex_writer::RecordWord(l, import.ordinal, true));
      EXPECT_EQ(Be32(xex::FindHost(image, import.thunk, 16)), 0x60000000u);
    }
    // Catches surplus records, which the loop above would not reach.
    EXPECT_EQ(r, image.imports[l].records.size());
  }
}

// Three compressions, each with encryption off and on, make six runs.
INSTANTIATE_TEST_SUITE_P(Forms, EveryForm,
                         testing::Combine(testing::Values(Compression::kNone, Compression::kBasic,
                                                          Compression::kLzx),
                                          testing::Bool()));

TEST(Loader, FlippedByteInTheSecondLzxBlockGivesTheEmptyResult) {
  for (bool encrypt : {false, true}) {
    xex_writer::Written written =
        xex_writer::WriteXex(xex_test::SampleImage(), Options(Compression::kLzx, encrypt));
    ASSERT_GE(written.layout.lzx_blocks.size(), 3u);
    // The untouched file must load first, otherwise an empty result below would prove nothing
    // about the flipped byte.
    ASSERT_FALSE(Load(written.file).Empty());
    size_t second = written.layout.lzx_blocks[1];
    // The first byte of the second block, one 30 bytes in, and its last byte, just before the
    // third block starts. That last position is why at least three blocks are required.
    for (size_t at : {second, second + 30, written.layout.lzx_blocks[2] - 1}) {
      std::vector<uint8_t> file = written.file;
      file[at] ^= 0x01;
      xex::Image image = Load(file);
      EXPECT_TRUE(image.Empty()) << "encrypted " << encrypt << " at " << at;
      EXPECT_EQ(image.base, 0u);
      EXPECT_EQ(image.size, 0u);
    }
  }
}

TEST(Loader, LzxLoadsWithEveryWindowTheDecoderTakes) {
  xex_writer::ImageDesc desc = xex_test::SampleImage();
  for (uint32_t bits = 15; bits <= 21; ++bits) {
    // Windows run from 2^15 (32 KiB) to 2^21 (2 MiB); the even exponents 16, 18 and 20 are also
    // encrypted, so both paths are used without doubling the runs.
    xex_writer::WriteOptions options = Options(Compression::kLzx, bits % 2 == 0);
    options.lzx_window = 1u << bits;
    xex::Image image = Load(xex_writer::WriteXex(desc, options).file);
    ASSERT_FALSE(image.Empty()) << "window 2^" << bits;
    EXPECT_TRUE(SameBytes(image.bytes, PreparedImage(desc)));
  }
}

TEST(Loader, TrailingPartialCipherBlockIsLeftAsItIs) {
  for (Compression compression : {Compression::kNone, Compression::kLzx}) {
    xex_writer::ImageDesc desc = xex_test::SampleImage();
    xex_writer::Written written = xex_writer::WriteXex(desc, Options(compression, true));
    // Seven bytes are too few for a whole cipher block. They come after the image's data, so the
    // load must succeed with unchanged bytes.
    written.file.insert(written.file.end(), {1, 2, 3, 4, 5, 6, 7});
    xex::Image image = Load(written.file);
    ASSERT_FALSE(image.Empty());
    EXPECT_TRUE(SameBytes(image.bytes, PreparedImage(desc)));
  }
}

TEST(Loader, BasicBlocksWithoutZeroSizesAreTheirDataConcatenated) {
  xex_writer::ImageDesc desc = xex_test::SampleImage();
  xex_writer::WriteOptions options = Options(Compression::kBasic, false);
  // No run of zeros in this image reaches this length, so none is turned into a zero size, and the
  // data is cut every 0x1000 bytes instead.
  options.basic_min_zero_run = 0xFFFFFFFF;
  options.basic_max_data = 0x1000;
  xex_writer::Written written = xex_writer::WriteXex(desc, options);
  size_t info = written.layout.file_format_info;
  // The table has 8 bytes before its 8-byte pairs, hence the minus one: a length of 40 gives 40 /
  // 8 - 1 = 4 blocks, which is what an image of 0x4000 bytes needs.
  uint32_t blocks = Be32(&written.file[info]) / 8 - 1;
  ASSERT_EQ(blocks, desc.size / 0x1000);
  for (uint32_t i = 0; i < blocks; ++i) ASSERT_EQ(Be32(&written.file[info + 12 + 8 * i]), 0u);
  xex::Image image = Load(written.file);
  ASSERT_FALSE(image.Empty());
  EXPECT_TRUE(SameBytes(image.bytes, PreparedImage(desc)));
}

TEST(Loader, ImageAboveTheBuildsSizeStillLoadsWithItsRealSize) {
  // `main` refuses it with its mismatch line; the loader must give the real size.
  xex_writer::ImageDesc desc = xex_test::SampleImage(0x10D0001);
  xex::Image image = Load(xex_writer::WriteXex(desc, Options(Compression::kBasic, true)).file);
  ASSERT_FALSE(image.Empty());
  // The size is one past a round number, so a loader that rounded it would fail here too.
  EXPECT_EQ(image.size, 0x10D0001u);
}

TEST(Loader, ImageWithoutImportsOrSectionsLoads) {
  xex_writer::ImageDesc desc;
  desc.size = 0x1000;
  desc.entry = 0x82000800;
  xex::Image image = Load(xex_writer::WriteXex(desc, Options(Compression::kLzx, true)).file);
  ASSERT_FALSE(image.Empty());
  // Empty() must tell a failed load from an image that merely has no sections or imports.
  EXPECT_TRUE(image.sections.empty());
  EXPECT_TRUE(image.imports.empty());
  EXPECT_EQ(image.entry, 0x82000800u);
}

TEST(Loader, FindHostStaysInsideItsSection) {
  xex_writer::ImageDesc desc = xex_test::SampleImage();
  xex::Image image = Load(xex_writer::WriteXex(desc, {}).file);
  ASSERT_FALSE(image.Empty());
  const xex_writer::SectionDesc& data = desc.sections[1];
  EXPECT_EQ(xex::FindHost(image, data.address, 4), image.bytes.data() + (data.address - desc.base));
  // The range may end exactly at the section's end: four bytes from end - 4 fit, while four from
  // end - 3 reach one byte too far and give null.
  EXPECT_NE(xex::FindHost(image, data.address + data.virtual_size - 4, 4), nullptr);
  EXPECT_EQ(xex::FindHost(image, data.address + data.virtual_size - 3, 4), nullptr);
  EXPECT_EQ(xex::FindHost(image, desc.base, 4), nullptr);  // the headers: no section
  // Address plus length wraps to 0 in 32 bits here, so a bounds check on the wrapped sum could
  // wrongly accept it.
  EXPECT_EQ(xex::FindHost(image, 0xFFFFFFFFu, 1), nullptr);
}

TEST(Loader, OptionalHeadersAreFoundByKey) {
  xex_writer::ImageDesc desc = xex_test::SampleImage();
  std::vector<uint8_t> file = xex_writer::WriteXex(desc, {}).file;
  uint32_t value = 0;
  ASSERT_TRUE(xex::FindOptionalHeader(file.data(), file.size(), xex::kHeaderDefaultStackSize, &value));
  EXPECT_EQ(value, 0x40000u);
  EXPECT_FALSE(xex::FindOptionalHeader(file.data(), file.size(), 0x12345678, &value));
  // Only 16 bytes of the file are offered, so the search must give up within that size instead of
  // reading on.
  EXPECT_FALSE(xex::FindOptionalHeader(file.data(), 0x10, xex::kHeaderEntryPoint, &value));
}

TEST(ImportNames, MapsByLibraryName) {
  EXPECT_STREQ(xex::FindImportName("xboxkrnl.exe", 1), "__imp__DbgBreakPoint");
  EXPECT_STREQ(xex::FindImportName("xam.xex", 1), "__imp__NetDll_WSAStartup");
  // Ordinals start at 1, and 2891 is one past the highest that xam.xex may hold; both give null
  // rather than a neighbouring name.
  EXPECT_EQ(xex::FindImportName("xboxkrnl.exe", 0), nullptr);
  EXPECT_EQ(xex::FindImportName("xam.xex", 2891), nullptr);
  EXPECT_TRUE(xex::ImportNamesOf("xbdm.xex").empty());
  for (const auto& [ordinal, name] : xex::ImportNamesOf("xboxkrnl.exe")) {
    EXPECT_GE(ordinal, 1);
    EXPECT_LE(ordinal, 931);
    // rfind with position 0 can match only at the start, so this checks for a prefix.
    EXPECT_EQ(name.rfind("__imp__", 0), 0u) << name;
  }
  for (const auto& [ordinal, name] : xex::ImportNamesOf("xam.xex")) {
    EXPECT_LE(ordinal, 2890);
    EXPECT_EQ(name.rfind("__imp__", 0), 0u) << name;
  }
}

TEST(Lzx, RefusesBadWindowsAndReferenceData) {
  std::vector<uint8_t> out(16);
  const uint8_t in[4] = {};
  EXPECT_NE(xex::DecompressLzx(in, sizeof in, out.data(), out.size(), 0), 0);
  EXPECT_NE(xex::DecompressLzx(in, sizeof in, out.data(), out.size(), 0x100), 0);
  // 0x8000 is 2^15, a window the decoder accepts, so this call is about the reference data and the
  // next one about input of zero length.
  EXPECT_NE(xex::DecompressLzx(in, sizeof in, out.data(), out.size(), 0x8000, in, 4), 0);
  EXPECT_NE(xex::DecompressLzx(in, 0, out.data(), out.size(), 0x8000), 0);
}

}  // namespace
