#include "diagnostics/deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <numeric>
#include <string>

#include "tests/diagnostics/writers_inputs.h"

namespace {

using writers_test::LcgBytes;
using writers_test::LogText;
using writers_test::Stripes;

// Inflates a raw deflate stream with zlib; fails the test unless the stream ends exactly at
// its last byte.
std::vector<uint8_t> Inflate(const std::vector<uint8_t>& stream, size_t expected_size) {
  std::vector<uint8_t> out(expected_size + 16);
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_FINISH);
  EXPECT_EQ(rc, Z_STREAM_END) << (z.msg ? z.msg : "");
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the final block";
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

uint32_t ZlibCrc(const std::vector<uint8_t>& v) {
  return static_cast<uint32_t>(crc32(0, v.data(), static_cast<uInt>(v.size())));
}

struct Case {
  const char* name;
  std::vector<uint8_t> data;
};

std::vector<Case> RoundTripCases() {
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"one byte", {0x41}});
  cases.push_back({"two bytes", {0x41, 0x42}});
  cases.push_back({"three equal", {'a', 'a', 'a'}});
  cases.push_back({"run of 300", std::vector<uint8_t>(300, 'a')});
  cases.push_back({"long run 1 MB", std::vector<uint8_t>(1 << 20, 0)});
  cases.push_back({"random 100000", LcgBytes(11, 100000)});
  cases.push_back({"text 400000", LogText(12, 400000)});
  cases.push_back({"stripes 300000", Stripes(300000)});
  // Random bytes give one symbol a byte: sizes around the 65,536-symbol block limit.
  for (size_t n : {65535u, 65536u, 65537u, 131072u, 131073u}) cases.push_back({"random near block limit", LcgBytes(n, n)});
  // Far-apart repeats: matches near the 32 KiB window edge.
  std::vector<uint8_t> far = LcgBytes(5, 32768 + 300);
  far.insert(far.end(), far.begin(), far.begin() + 400);
  cases.push_back({"repeat at window edge", far});
  // Every length 3..258 and many distances.
  std::vector<uint8_t> lengths;
  for (int len = 3; len <= 258; ++len) {
    std::vector<uint8_t> piece = LcgBytes(len, len);
    lengths.insert(lengths.end(), piece.begin(), piece.end());
    lengths.push_back(0xFF);
    lengths.insert(lengths.end(), piece.begin(), piece.end());
  }
  cases.push_back({"every length", lengths});
  return cases;
}

TEST(Deflate, ZlibInflatesEveryStreamToTheInput) {
  for (const Case& c : RoundTripCases()) {
    SCOPED_TRACE(c.name + std::string(" size ") + std::to_string(c.data.size()));
    std::vector<uint8_t> stream = diag::Deflate(c.data.data(), c.data.size());
    ASSERT_FALSE(stream.empty());
    EXPECT_EQ(Inflate(stream, c.data.size()), c.data);
  }
}

// Sizes and CRC-32 of streams made by an independent implementation of the same algorithm
// (deflate_reference.py): the output is fixed byte for byte.
TEST(Deflate, OutputMatchesTheReferenceImplementation) {
  struct Expected {
    const char* name;
    std::vector<uint8_t> data;
    size_t size;
    uint32_t crc;
  };
  std::vector<Expected> table = {
      {"empty", {}, 12, 0x9683FAEAu},
      {"one", {'A'}, 13, 0x59CA21C2u},
      {"two", {'A', 'B'}, 14, 0x2877C56Eu},
      {"three_equal", {'a', 'a', 'a'}, 13, 0xF9FEC830u},
      {"run_300", std::vector<uint8_t>(300, 'a'), 17, 0x9AE5E35Eu},
      {"random_70000", LcgBytes(1, 70000), 70122, 0x5ED725DCu},
      {"random_65536", LcgBytes(2, 65536), 65608, 0x442CE8C4u},
      {"log_120000", LogText(3, 120000), 23654, 0x11EFCCFAu},
      {"stripes_90000", Stripes(90000), 4928, 0x4D1429B5u},
  };
  for (const Expected& e : table) {
    SCOPED_TRACE(e.name);
    std::vector<uint8_t> stream = diag::Deflate(e.data.data(), e.data.size());
    EXPECT_EQ(stream.size(), e.size);
    EXPECT_EQ(ZlibCrc(stream), e.crc);
  }
}

// Reads bits least significant first, as deflate packs them.
struct BitReader {
  const std::vector<uint8_t>& bytes;
  size_t pos = 0;
  uint32_t Get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++pos) v |= ((bytes[pos / 8] >> (pos % 8)) & 1u) << i;
    return v;
  }
};

TEST(Deflate, EmptyInputIsOneFinalBlockWithTwoCodesEach) {
  std::vector<uint8_t> stream = diag::Deflate(nullptr, 0);
  const std::vector<uint8_t> expected = {0x05, 0xc1, 0x81, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0xff, 0xd5, 0x08};
  ASSERT_EQ(stream, expected);
  BitReader r{stream};
  EXPECT_EQ(r.Get(1), 1u);        // final
  EXPECT_EQ(r.Get(2), 2u);        // dynamic Huffman
  EXPECT_EQ(r.Get(5) + 257, 257u);  // HLIT
  EXPECT_EQ(r.Get(5) + 1, 2u);      // HDIST
  EXPECT_EQ(r.Get(4) + 4, 18u);     // HCLEN: the last used code-length code is 1
  // Code-length code lengths in their order 16, 17, 18, 0, 8, ...: only 18 and 1 are used.
  for (int i = 0; i < 18; ++i) EXPECT_EQ(r.Get(3), (i == 2 || i == 17) ? 1u : 0u) << i;
}

// The symbols the matcher chose, checked by writing them as one block ourselves.
std::vector<uint8_t> OneBlock(const std::vector<uint32_t>& symbols) {
  diag::BitWriter w;
  diag::WriteDeflateBlock(w, symbols, true);
  w.Flush();
  return w.out;
}

TEST(Deflate, GreedyMatchesOfTheEdgeCases) {
  auto deflate = [](std::vector<uint8_t> v) { return diag::Deflate(v.data(), v.size()); };
  EXPECT_EQ(deflate({'a', 'b'}), OneBlock({'a', 'b'}));
  EXPECT_EQ(deflate({'a', 'a', 'a'}), OneBlock({'a', 'a', 'a'}));
  // 300 equal bytes: a literal, then distance 1 length 258, then distance 1 length 41.
  EXPECT_EQ(deflate(std::vector<uint8_t>(300, 'z')), OneBlock({'z', 1u << 16 | 258, 1u << 16 | 41}));
  // "abcabcabc": three literals and one overlapping match of 6 at distance 3.
  EXPECT_EQ(deflate({'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c'}), OneBlock({'a', 'b', 'c', 3u << 16 | 6}));
  // The last two bytes are literals when they can't start a three-byte match.
  EXPECT_EQ(deflate({'x', 'y', 'z', 'x', 'y'}), OneBlock({'x', 'y', 'z', 'x', 'y'}));
}

// A prefix of a de Bruijn sequence of order 3 over bytes: no three-byte string repeats, so
// the compressor emits one literal for every byte.
std::vector<uint8_t> DeBruijnPrefix(size_t n) {
  std::vector<uint8_t> out;
  int a[8] = {};
  auto db = [&](auto& self, int t, int p) -> void {
    if (out.size() >= n) return;
    if (t > 3) {
      if (3 % p == 0) {
        for (int j = 1; j <= p; ++j) out.push_back(static_cast<uint8_t>(a[j]));
      }
      return;
    }
    a[t] = a[t - p];
    self(self, t + 1, p);
    for (int j = a[t - p] + 1; j < 256; ++j) {
      a[t] = j;
      self(self, t + 1, t);
    }
  };
  db(db, 1, 1);
  out.resize(n);
  return out;
}

// Decoded size and final flag of every block, from zlib's block boundary reports.
void DecodeBlocks(const std::vector<uint8_t>& data, std::vector<size_t>& sizes, std::vector<bool>& finals) {
  std::vector<uint8_t> stream = diag::Deflate(data.data(), data.size());
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
  std::vector<uint8_t> out(data.size());
  z.next_in = stream.data();
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  size_t boundary = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    rc = inflate(&z, Z_BLOCK);
    ASSERT_TRUE(rc == Z_OK || rc == Z_STREAM_END) << rc;
    if ((z.data_type & 128) && z.total_out > boundary) {  // right after an end-of-block code
      sizes.push_back(z.total_out - boundary);
      finals.push_back((z.data_type & 64) != 0);
      boundary = z.total_out;
    }
  }
  inflateEnd(&z);
  EXPECT_EQ(out, data);
}

TEST(Deflate, LongInputsAreSplitIntoBlocksAllButTheLastNonFinal) {
  // One literal a byte: a block every 65,536 bytes.
  std::vector<size_t> sizes;
  std::vector<bool> finals;
  DecodeBlocks(DeBruijnPrefix(65536 * 3 + 10), sizes, finals);
  EXPECT_EQ(sizes, (std::vector<size_t>{65536, 65536, 65536, 10}));
  EXPECT_EQ(finals, (std::vector<bool>{false, false, false, true}));
  // Input that ends exactly with a full buffer: its last block is the final one, no empty block follows.
  sizes.clear();
  finals.clear();
  DecodeBlocks(DeBruijnPrefix(65536 * 2), sizes, finals);
  EXPECT_EQ(sizes, (std::vector<size_t>{65536, 65536}));
  EXPECT_EQ(finals, (std::vector<bool>{false, true}));
}

TEST(Deflate, MatchesStayWithinTheWindowAndLengthLimits) {
  // A pattern repeated 40,000 bytes later is farther than the window: no match reaches it.
  std::vector<uint8_t> data = LcgBytes(3, 1000);
  std::vector<uint8_t> filler = LcgBytes(4, 39000);
  data.insert(data.end(), filler.begin(), filler.end());
  data.insert(data.end(), data.begin(), data.begin() + 1000);
  std::vector<uint8_t> stream = diag::Deflate(data.data(), data.size());
  EXPECT_EQ(Inflate(stream, data.size()), data);
  // Random data stays random: the far repeat didn't shrink the output.
  EXPECT_GT(stream.size(), data.size());

  // 300 bytes repeated exactly at the window's edge are one match; one byte farther, none:
  // literals of random bytes cost about a byte each, a match a few bytes.
  struct FarRepeat {
    size_t distance;
    bool matched;
  };
  for (const FarRepeat& far : {FarRepeat{32768, true}, FarRepeat{32769, false}}) {
    SCOPED_TRACE(far.distance);
    std::vector<uint8_t> bytes = LcgBytes(6, far.distance);
    bytes.insert(bytes.end(), bytes.begin(), bytes.begin() + 300);
    std::vector<uint8_t> out = diag::Deflate(bytes.data(), bytes.size());
    EXPECT_EQ(Inflate(out, bytes.size()), bytes);
    if (far.matched) {
      EXPECT_LT(out.size(), far.distance + 200);
    } else {
      EXPECT_GT(out.size(), bytes.size());
    }
  }
}

TEST(Deflate, InputsOverOneGibibyteAreRefused) {
  // The data is never read: the size alone is refused.
  static const uint8_t kByte = 0;
  EXPECT_TRUE(diag::Deflate(&kByte, diag::kDeflateMaxInput + 1).empty());
}

TEST(LimitCodeLengths, BuildsHuffmanLengthsWithTheTieRule) {
  // Equal weights: the lower node numbers are merged first.
  EXPECT_EQ(diag::LimitCodeLengths(std::vector<uint32_t>{1, 1, 1}.data(), 3, 15), (std::vector<uint8_t>{2, 2, 1}));
  EXPECT_EQ(diag::LimitCodeLengths(std::vector<uint32_t>{3, 0, 1, 1, 5, 2}.data(), 6, 15),
            (std::vector<uint8_t>{2, 0, 4, 4, 1, 3}));
  EXPECT_EQ(diag::LimitCodeLengths(std::vector<uint32_t>{0, 0, 7, 0}.data(), 4, 15), (std::vector<uint8_t>{0, 0, 1, 0}));
  EXPECT_EQ(diag::LimitCodeLengths(std::vector<uint32_t>{0, 0, 0}.data(), 3, 15), (std::vector<uint8_t>{0, 0, 0}));
}

TEST(LimitCodeLengths, HalvesCountsUntilWithinTheLimit) {
  // Fibonacci counts would need 16-bit codes (and 18-bit ones for 19 symbols).
  std::vector<uint32_t> fib = {1, 1};
  while (fib.size() < 19) fib.push_back(fib[fib.size() - 1] + fib[fib.size() - 2]);
  EXPECT_EQ(diag::LimitCodeLengths(fib.data(), 17, 15),
            (std::vector<uint8_t>{9, 9, 8, 8, 8, 7, 7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2}));
  EXPECT_EQ(diag::LimitCodeLengths(fib.data(), 19, 7),
            (std::vector<uint8_t>{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 6, 5, 5, 5, 4, 3, 3, 2, 2}));
  // Every result is a complete prefix code (Kraft sum exactly 1).
  for (int max : {7, 9, 15}) {
    std::vector<uint8_t> lengths = diag::LimitCodeLengths(fib.data(), 19, max);
    uint64_t kraft = 0;
    for (uint8_t l : lengths) {
      ASSERT_LE(l, max);
      kraft += uint64_t{1} << (15 - l);
    }
    EXPECT_EQ(kraft, uint64_t{1} << 15) << max;
  }
}

TEST(Deflate, SkewedLiteralCountsGiveCodesWithinFifteenBits) {
  // Literal counts in a Fibonacci series over 25 byte values: unlimited Huffman needs > 15 bits.
  std::vector<uint32_t> symbols;
  uint32_t a = 1, b = 1;
  for (uint32_t value = 0; value < 25; ++value) {
    for (uint32_t i = 0; i < a && symbols.size() < 60000; ++i) symbols.push_back(value);
    uint32_t next = a + b;
    a = b;
    b = next;
  }
  std::vector<uint8_t> stream = OneBlock(symbols);
  std::vector<uint8_t> expected;
  for (uint32_t s : symbols) expected.push_back(static_cast<uint8_t>(s));
  EXPECT_EQ(Inflate(stream, expected.size()), expected);
}

TEST(CanonicalCodes, FollowsTheDeflateRulesBitReversed) {
  // RFC 1951's example: lengths (3, 3, 3, 3, 3, 2, 4, 4) give 010 011 100 101 110 00 1110 1111.
  const uint8_t lengths[] = {3, 3, 3, 3, 3, 2, 4, 4, 0};
  EXPECT_EQ(diag::CanonicalCodes(lengths, 9), (std::vector<uint16_t>{0b010, 0b110, 0b001, 0b101, 0b011, 0b00, 0b0111,
                                                                     0b1111, 0}));
}

}  // namespace
