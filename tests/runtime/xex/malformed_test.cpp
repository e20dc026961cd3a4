// Malformed files give the empty result, never a read or write outside a buffer (this
// test runs under the address and undefined-behaviour sanitizers).
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "runtime/xex/image.h"
#include "tests/runtime/xex/sample_image.h"
#include "tools/xex_writer/xex_writer.h"

namespace {

using xex_writer::Compression;

// Offsets go through at(), so one beyond the file throws std::out_of_range and fails the test,
// where operator[] would write outside the vector. The file never grows: a patch can only
// overwrite bytes the writer put there.
void PutBe32(std::vector<uint8_t>& file, size_t at, uint32_t v) {
  file.at(at) = static_cast<uint8_t>(v >> 24);
  file.at(at + 1) = static_cast<uint8_t>(v >> 16);
  file.at(at + 2) = static_cast<uint8_t>(v >> 8);
  file.at(at + 3) = static_cast<uint8_t>(v);
}
void PutBe16(std::vector<uint8_t>& file, size_t at, uint16_t v) {
  file.at(at) = static_cast<uint8_t>(v >> 8);
  file.at(at + 1) = static_cast<uint8_t>(v);
}
// The upper bytes are widened to uint32_t before their shift. As a plain int, a byte of 0x80 or
// more shifted by 24 would reach the sign bit.
uint32_t Be32(const std::vector<uint8_t>& file, size_t at) {
  return uint32_t{file.at(at)} << 24 | uint32_t{file.at(at + 1)} << 16 |
         uint32_t{file.at(at + 2)} << 8 | file.at(at + 3);
}
// The file offset of the value of an optional header.
size_t OptionalValueAt(const std::vector<uint8_t>& file, uint32_t key) {
  // The count is at 0x14 and the entries start at 0x18, eight bytes each: key, then value. For i =
  // 2 the key is at 0x28 and the returned offset is 0x2C, so a caller that wants the key itself
  // subtracts 4. The lookup trusts the count, so it has to run before that field is damaged.
  for (uint32_t i = 0; i < Be32(file, 0x14); ++i)
    if (Be32(file, 0x18 + 8 * i) == key) return 0x18 + 8 * i + 4;
  // This failure doesn't stop the caller, which goes on with offset 0, but the test is already
  // marked as failed.
  ADD_FAILURE() << "no optional header " << key;
  return 0;
}

// Only emptiness is reported, so a caller can't tell which check refused the file. That is why the
// damage cases try to leave exactly one thing wrong.
bool Loads(const std::vector<uint8_t>& file) {
  // A copy of exactly the file's length, so that any read past its end is caught.
  std::vector<uint8_t> exact(file);
  exact.shrink_to_fit();
  return !xex::LoadImage(exact.data(), exact.size()).Empty();
}

// One row of kCases. Either function may be null; `describe` runs before the file is written and
// `damage` after it, so only `damage` knows the final offsets.
struct Case {
  // Also becomes the test's name with every character but letters and digits turned into '_', so
  // two names must still differ after that.
  const char* name;
  Compression compression;
  // Changes the description before writing (may be empty).
  std::function<void(xex_writer::ImageDesc&)> describe;
  // Damages the written file.
  std::function<void(std::vector<uint8_t>&, const xex_writer::Layout&)> damage;
};

// The undamaged and the damaged file are written with the same options, so they differ only by
// what the case changes.
xex_writer::WriteOptions Options(Compression compression) {
  xex_writer::WriteOptions options;
  options.compression = compression;
  options.lzx_block_bytes = 0x6000;
  return options;
}

using Layout = xex_writer::Layout;
using File = std::vector<uint8_t>;
using Desc = xex_writer::ImageDesc;

// Offsets come from the layout of the file just written. In an uncompressed file the image starts
// at header_size, so header_size + 0x3C is the PE header's offset field. PE fields are
// little-endian while PutBe32 stores big-endian: 0x000000F0 is read back as 0xF0000000, negative
// as a signed number, and 0xFFFFFF00 as 0x00FFFFFF, past the 0x30000-byte image. In the wrapping
// section case the address lies 0x1000 below the base, an offset of 0xFFFFF000; adding the size
// 0x2000 in 32 bits gives 0x1000, which would look like an end inside the image.
const Case kCases[] = {
    {"header count 0xFFFFFFFF", Compression::kNone, nullptr,
     [](File& f, const Layout&) { PutBe32(f, 0x14, 0xFFFFFFFF); }},
    {"header count past the header area", Compression::kNone, nullptr,
     [](File& f, const Layout& l) { PutBe32(f, 0x14, static_cast<uint32_t>(l.header_size / 8)); }},
    {"header size past the end", Compression::kNone, nullptr,
     [](File& f, const Layout&) { PutBe32(f, 0x08, static_cast<uint32_t>(f.size() + 1)); }},
    {"header size below the fixed header", Compression::kNone, nullptr,
     [](File& f, const Layout&) { PutBe32(f, 0x08, 0x10); }},
    {"security info past the header", Compression::kNone, nullptr,
     [](File& f, const Layout& l) { PutBe32(f, 0x10, static_cast<uint32_t>(l.header_size - 0x100)); }},
    {"security info far past the end", Compression::kNone, nullptr,
     [](File& f, const Layout&) { PutBe32(f, 0x10, 0xFFFFFFF0); }},
    {"no file-format info", Compression::kNone, nullptr,
     [](File& f, const Layout&) { PutBe32(f, OptionalValueAt(f, xex::kHeaderFileFormatInfo) - 4, 0x000004FF); }},
    {"file-format info past the end", Compression::kNone, nullptr,
     [](File& f, const Layout&) { PutBe32(f, OptionalValueAt(f, xex::kHeaderFileFormatInfo), 0xFFFFFFFC); }},
    {"file-format info size past the header", Compression::kBasic, nullptr,
     [](File& f, const Layout& l) { PutBe32(f, l.file_format_info, 0x7FFFFFF8); }},
    {"file-format info size below 8", Compression::kNone, nullptr,
     [](File& f, const Layout& l) { PutBe32(f, l.file_format_info, 4); }},
    {"compression 3", Compression::kNone, nullptr,
     [](File& f, const Layout& l) { PutBe16(f, l.file_format_info + 6, 3); }},
    {"image size 4 GB", Compression::kNone, nullptr,
     [](File& f, const Layout& l) { PutBe32(f, l.security_info + 4, 0xFFFFFFFF); }},
    {"image size 4 GB, basic", Compression::kBasic, nullptr,
     [](File& f, const Layout& l) { PutBe32(f, l.security_info + 4, 0xFFFFFFFF); }},
    {"image size 4 GB, LZX", Compression::kLzx, nullptr,
     [](File& f, const Layout& l) { PutBe32(f, l.security_info + 4, 0xFFFFFFFF); }},
    {"image size above the data", Compression::kNone, nullptr,
     [](File& f, const Layout& l) { PutBe32(f, l.security_info + 4, Be32(f, l.security_info + 4) + 1); }},
    {"image size below the PE headers", Compression::kNone, nullptr,
     [](File& f, const Layout& l) { PutBe32(f, l.security_info + 4, 0x100); }},
    {"basic zero size one too many", Compression::kBasic, nullptr,
     [](File& f, const Layout& l) { PutBe32(f, l.file_format_info + 12, Be32(f, l.file_format_info + 12) + 1); }},
    {"basic data size past the data", Compression::kBasic, nullptr,
     [](File& f, const Layout& l) {
       // The last block reads 0x10000 more data than there is; the sizes still add up.
       size_t last = l.file_format_info + Be32(f, l.file_format_info) - 8;
       // `last` is the final pair of data size and zero size, found from the info's own size
       // field. A block of D data and Z zero bytes becomes D + Z + 0x10000 data bytes and no
       // zeros, so its total grows by exactly 0x10000.
       PutBe32(f, last, Be32(f, last) + Be32(f, last + 4) + 0x10000);
       // Cleared only now, because the line above still adds the old zero size.
       PutBe32(f, last + 4, 0);
       // Without this the sum of the blocks would no longer match the image size, and that
       // mismatch alone could refuse the file before the data bound is tried.
       PutBe32(f, l.security_info + 4, Be32(f, l.security_info + 4) + 0x10000);
     }},
    {"basic sizes that wrap 32 bits", Compression::kBasic, nullptr,
     [](File& f, const Layout& l) {
       // The two additions together make 0x100000000, which is 0 in 32 bits. A 32-bit sum of the
       // sizes would still equal the image size, so the loader has to notice the wrap or bound
       // each block on its own.
       PutBe32(f, l.file_format_info + 12, Be32(f, l.file_format_info + 12) + 0x80000000u);
       // Pairs start at offset 8, so 20 is the zero size of the second pair. The sample image must
       // therefore give at least two pairs, which the run of zeros within its data section helps
       // to ensure.
       PutBe32(f, l.file_format_info + 20, Be32(f, l.file_format_info + 20) + 0x80000000u);
     }},
    {"LZX first block past the data", Compression::kLzx, nullptr,
     [](File& f, const Layout& l) { PutBe32(f, l.file_format_info + 12, 0x7FFFFFFF); }},
    {"LZX first block shorter than its info", Compression::kLzx, nullptr,
     [](File& f, const Layout& l) { PutBe32(f, l.file_format_info + 12, 20); }},
    {"LZX window of 0", Compression::kLzx, nullptr,
     [](File& f, const Layout& l) { PutBe32(f, l.file_format_info + 8, 0); }},
    {"LZX window of 2^31", Compression::kLzx, nullptr,
     [](File& f, const Layout& l) { PutBe32(f, l.file_format_info + 8, 0x80000000u); }},
    {"LZX info cut short", Compression::kLzx, nullptr,
     [](File& f, const Layout& l) { PutBe32(f, l.file_format_info, 0x20); }},
    {"NT headers at a negative offset", Compression::kNone, nullptr,
     [](File& f, const Layout& l) { PutBe32(f, l.header_size + 0x3C, 0x000000F0); }},
    {"NT headers past the image", Compression::kNone, nullptr,
     [](File& f, const Layout& l) { PutBe32(f, l.header_size + 0x3C, 0xFFFFFF00); }},
    {"section table past the image", Compression::kNone, nullptr,
     [](File& f, const Layout& l) { f.at(l.header_size + 0x86) = 0xFF; f.at(l.header_size + 0x87) = 0xFF; }},
    {"section beyond the image", Compression::kNone,
     [](Desc& d) { d.sections[1].virtual_size = 0x100000; }, nullptr},
    {"section address wrapping past 4 GB", Compression::kNone,
     [](Desc& d) { d.sections[1].address = 0x81FFF000; d.sections[1].virtual_size = 0x2000; }, nullptr},
    {"import slot in the headers", Compression::kNone,
     [](Desc& d) { d.libraries[0].imports[2].slot = d.base + 0x20; }, nullptr},
    {"import slot past the image", Compression::kNone,
     [](Desc& d) { d.libraries[1].imports[1].slot = d.base + d.size + 0x100; }, nullptr},
    {"import slot straddling a section's end", Compression::kNone,
     [](Desc& d) { d.libraries[0].imports[2].slot = d.sections[2].address + 0xFE; }, nullptr},
    {"import thunk outside the sections", Compression::kNone,
     [](Desc& d) { d.libraries[0].imports[0].thunk = d.base + 0x10; }, nullptr},
    {"import thunk straddling a section's end", Compression::kNone,
     [](Desc& d) { d.libraries[2].imports[0].thunk = d.sections[0].address + d.sections[0].virtual_size - 8; },
     nullptr},
    {"library size field 4 too large", Compression::kNone,
     [](Desc& d) { d.libraries[0].size_field = 40 + 4 * 6 + 4; }, nullptr},
    {"library size field 4 too small", Compression::kLzx,
     [](Desc& d) { d.libraries[1].size_field = 40 + 4 * 3 - 4; }, nullptr},
    {"library size field of 0", Compression::kNone,
     [](Desc& d) { d.libraries[2].size_field = 0; }, nullptr},
    {"last library's size field 4 too large, inside the table", Compression::kNone, nullptr,
     [](File& f, const Layout& l) {
       // The table grows by the same 4 bytes, so only the record's own size is wrong.
       PutBe32(f, l.library_records[2], Be32(f, l.library_records[2]) + 4);
       // If the table kept its size, the last record would run past the table's end and a plain
       // bounds check would be enough to refuse it.
       PutBe32(f, l.import_table, Be32(f, l.import_table) + 4);
     }},
    {"only library's size field 8 too large, inside the table", Compression::kNone,
     [](Desc& d) { d.libraries.resize(1); }, [](File& f, const Layout& l) {
       // Four imports, two of them with thunks, make 6 entries and a record of 40 + 4 * 6 = 64
       // bytes. The size now says 72, still a whole number of entries, so it has to be compared
       // with the entry count.
       PutBe32(f, l.library_records[0], Be32(f, l.library_records[0]) + 8);
       PutBe32(f, l.import_table, Be32(f, l.import_table) + 8);
     }},
    {"import table past the header", Compression::kNone, nullptr,
     [](File& f, const Layout& l) { PutBe32(f, OptionalValueAt(f, xex::kHeaderImportLibraries), static_cast<uint32_t>(l.header_size - 8)); }},
    {"import table size past the header", Compression::kNone, nullptr,
     [](File& f, const Layout& l) { PutBe32(f, l.import_table, 0x10000000); }},
    {"import table size below its fixed part", Compression::kNone, nullptr,
     [](File& f, const Layout& l) { PutBe32(f, l.import_table, 8); }},
    {"name table past the import table", Compression::kNone, nullptr,
     [](File& f, const Layout& l) { PutBe32(f, l.import_table + 4, 0xFFFFFFF0); }},
    {"library count 0xFFFFFFFF", Compression::kNone, nullptr,
     [](File& f, const Layout& l) { PutBe32(f, l.import_table + 8, 0xFFFFFFFF); }},
    {"library count one more than the records", Compression::kNone, nullptr,
     [](File& f, const Layout& l) { PutBe32(f, l.import_table + 8, 4); }},
    {"library name without its NUL", Compression::kNone, nullptr,
     [](File& f, const Layout& l) {
       // The last name "xbdm.xex" fills its 12 bytes without a terminator.
       size_t names_end = l.import_table + 12 + Be32(f, l.import_table + 4);
       // This overwrites the terminator and the padding behind it, so a search for the NUL that
       // isn't bounded by the name table would run on into the bytes that follow.
       for (size_t at = names_end - 4; at < names_end; ++at) f.at(at) = 'x';
     }},
    {"library name index out of range", Compression::kNone, nullptr,
     [](File& f, const Layout& l) { PutBe16(f, l.library_records[1] + 0x24, 3); }},
    {"library record count past the table", Compression::kNone, nullptr,
     [](File& f, const Layout& l) {
       // The entry count is a 16-bit field at 0x26 of the record, behind the name index at 0x24.
       PutBe16(f, l.library_records[2] + 0x26, 0x4000);
       // The size agrees with the new count, 40 + 65536 = 65576 bytes, so the two fields don't
       // contradict each other and only the table's end can show the record to be too long.
       PutBe32(f, l.library_records[2], 40 + 4 * 0x4000);
     }},
};

// The parameter is an index into kCases, which the test body and the name generator both look up.
class Malformed : public testing::TestWithParam<size_t> {};

// Each case builds its own description, so a change made by `describe` can't reach another case.
TEST_P(Malformed, GivesTheEmptyResult) {
  const Case& c = kCases[GetParam()];
  Desc desc = xex_test::SampleImage();
  Layout layout;
  // The undamaged file loads: the damage alone makes it fail.
  File good = xex_writer::WriteXex(desc, Options(c.compression)).file;
  ASSERT_TRUE(Loads(good)) << c.name;
  // Runs after the good file was written; `desc` stays changed from here on, and the encrypted
  // write below relies on that.
  if (c.describe) c.describe(desc);
  xex_writer::Written written = xex_writer::WriteXex(desc, Options(c.compression));
  if (c.damage) c.damage(written.file, written.layout);
  EXPECT_FALSE(Loads(written.file)) << c.name;
  // Encrypted, the same damage to the headers gives the same result.
  if (c.damage == nullptr) {
    // Only cases made by the description alone come here. A damage function may patch image bytes
    // such as those at header_size + 0x3C, which are no longer plain once the data is encrypted.
    xex_writer::WriteOptions options = Options(c.compression);
    options.encrypt = true;
    EXPECT_FALSE(Loads(xex_writer::WriteXex(desc, options).file)) << c.name << " (encrypted)";
  }
}

// Range leaves out its end, so the last index is std::size(kCases) - 1 and a new row is picked up
// by itself.
INSTANTIATE_TEST_SUITE_P(Files, Malformed, testing::Range<size_t>(0, std::size(kCases)),
                         [](const testing::TestParamInfo<size_t>& info) {
                           std::string name;
                           // The cast is needed because std::isalnum is undefined for a negative
                           // char.
                           for (const char* p = kCases[info.param].name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(Truncated, AtEvery256BytesGivesTheEmptyResult) {
  // The smallest size the sample allows, which leaves .text 0x3000 bytes. Every cut copies and
  // loads the file again, so the size decides how long the test takes.
  Desc desc = xex_test::SampleImage(0x18000);
  for (Compression compression : {Compression::kNone, Compression::kBasic, Compression::kLzx}) {
    for (bool encrypt : {false, true}) {
      xex_writer::WriteOptions options = Options(compression);
      options.encrypt = encrypt;
      File file = xex_writer::WriteXex(desc, options).file;
      ASSERT_TRUE(Loads(file));
      // Encrypted data is padded to whole cipher blocks: cutting only padding is harmless.
      size_t end = encrypt ? file.size() - 15 : file.size();
      // Encrypted, the longest length tried is at most size - 16, so at least one whole 16-byte
      // block is missing. Length 0 is covered too.
      for (size_t length = 0; length < end; length += 256) {
        File cut(file.begin(), file.begin() + length);
        // An assertion, so the first cut that loads ends the test instead of repeating the message
        // for hundreds of lengths.
        ASSERT_FALSE(Loads(cut)) << "compression " << int(compression) << " encrypted " << encrypt
                                 << " cut at " << length;
      }
    }
  }
}

TEST(Truncated, EmptyAndNullInput) {
  EXPECT_TRUE(xex::LoadImage(nullptr, 0).Empty());
  uint8_t one = 0;
  EXPECT_TRUE(xex::LoadImage(&one, 0).Empty());
  // With a single byte, reading even one 32-bit field at the start would leave the variable, which
  // the address sanitizer reports.
  EXPECT_TRUE(xex::LoadImage(&one, 1).Empty());
}

}  // namespace
