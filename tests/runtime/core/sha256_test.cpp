/*
 * Tests SHA-256 against published digests, against the sha256sum tool, and by comparing the
 * portable block transform with the one that uses the processor's SHA instructions. Helpers turn a
 * message into hex either through the one-shot call or through a context driven by a chosen
 * transform. Other tests feed one message in pieces of different sizes and look at the context's
 * own counters. Tests that need the SHA instructions skip themselves where the processor lacks
 * them.
 */
#include "runtime/core/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "runtime/core/sha256_transforms.h"

namespace {

// The one-shot route. It names no transform and so leaves that choice to the library.
std::string HexOf(const void* data, std::size_t length) {
  std::uint8_t digest[32];
  sha256::Digest(digest, data, length);
  return sha256::ToHex(digest);
}

// Forces one transform for the whole message. The final step needs it as well, because the padded
// last block is compressed there, and mixing transforms would hide which one is at fault.
std::string HexWith(sha256::TransformFunction transform, const std::uint8_t* data,
                    std::size_t length) {
  sha256::Context context;
  sha256::Init(context);
  sha256::UpdateWith(transform, context, data, length);
  std::uint8_t digest[32];
  sha256::FinalWith(transform, context, digest);
  return sha256::ToHex(digest);
}

std::vector<std::uint8_t> RandomBytes(std::size_t length, std::uint32_t seed) {
  // The standard fixes this generator's output for a given seed, so a failing length or offset
  // fails again on the next run.
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(length);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

struct Vector {
  // A std::string carries its own length and can hold the million-character message.
  std::string input;
  const char* digest;
};

// The examples of FIPS 180-2 (appendix B) and the NIST long message.
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
     "opqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

std::vector<sha256::TransformFunction> AvailableTransforms() {
  // The portable transform is listed on every machine. The other joins only when the processor has
  // the instructions, since running it elsewhere would end the process with an illegal
  // instruction.
  std::vector<sha256::TransformFunction> list{sha256::TransformPortable};
  if (sha256::ShaExtensionsPresent()) list.push_back(sha256::TransformShaNi);
  return list;
}

TEST(Sha256, StandardVectorsOnEveryPath) {
  for (const auto& v : kVectors) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(v.input.data());
    EXPECT_EQ(HexOf(bytes, v.input.size()), v.digest) << "length " << v.input.size();
    for (auto transform : AvailableTransforms())
      EXPECT_EQ(HexWith(transform, bytes, v.input.size()), v.digest) << "length " << v.input.size();
  }
}

TEST(Sha256, PathsAgreeOnEveryLengthUpTo1000) {
  if (!sha256::ShaExtensionsPresent()) GTEST_SKIP() << "no SHA extensions on this processor";
  const auto bytes = RandomBytes(1001, 1);
  // The range covers every remainder modulo 64 many times, including the step where padding needs
  // another block: 55 bytes plus the 0x80 byte and the 8-byte length fill 64 exactly, while 56
  // bytes spill over.
  for (std::size_t length = 0; length <= 1000; ++length) {
    // ASSERT stops at the first bad length instead of printing up to a thousand failures.
    ASSERT_EQ(HexWith(sha256::TransformPortable, bytes.data(), length),
              HexWith(sha256::TransformShaNi, bytes.data(), length))
        << "length " << length;
  }
}

TEST(Sha256, PathsAgreeOnLongUnalignedInputs) {
  if (!sha256::ShaExtensionsPresent()) GTEST_SKIP() << "no SHA extensions on this processor";
  std::mt19937 random(7);
  const auto bytes = RandomBytes((1 << 20) + 64, 2);
  for (int i = 0; i < 24; ++i) {
    const std::size_t offset = random() % 64;
    const std::size_t length = 1000 + random() % (1 << 20);
    ASSERT_EQ(HexWith(sha256::TransformPortable, bytes.data() + offset, length),
              HexWith(sha256::TransformShaNi, bytes.data() + offset, length))
        << "offset " << offset << " length " << length;
  }
}

TEST(Sha256, PiecesGiveTheOneShotDigest) {
  const auto bytes = RandomBytes(100000, 3);
  const std::string whole = HexOf(bytes.data(), bytes.size());
  // The sizes sit around the 64-byte block: 63 and 65 leave a shifting remainder in the buffer, 64
  // leaves none, and 4097 is 64 whole blocks and one byte. The total of 100000 bytes is 1562
  // blocks and 32 bytes, so the final step has a partial block to pad.
  for (std::size_t piece : {1, 63, 64, 65, 4097}) {
    sha256::Context context;
    sha256::Init(context);
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      sha256::Update(context, bytes.data() + at, std::min(piece, bytes.size() - at));
    std::uint8_t digest[32];
    sha256::Final(context, digest);
    EXPECT_EQ(sha256::ToHex(digest), whole) << "pieces of " << piece;
    // Padding completes the last block, so nothing stays buffered after the final step.
    EXPECT_EQ(context.used, 0u);
  }
  // Mixed piece sizes, including empty updates.
  std::mt19937 random(4);
  sha256::Context context;
  sha256::Init(context);
  for (std::size_t at = 0; at < bytes.size();) {
    // The remainder is 0 to 199, so some updates are empty and others span several blocks. The
    // explicit type lets std::min take two different integer types.
    const std::size_t piece = std::min<std::size_t>(random() % 200, bytes.size() - at);
    sha256::Update(context, bytes.data() + at, piece);
    at += piece;
    // A full block is compressed at once and not kept, so the buffer holds 0 to 63 bytes between
    // calls.
    EXPECT_LT(context.used, 64u);
  }
  std::uint8_t digest[32];
  sha256::Final(context, digest);
  EXPECT_EQ(sha256::ToHex(digest), whole);
  // The total counts message bytes only: padding must not be added to it.
  EXPECT_EQ(context.total, bytes.size());
}

TEST(Sha256, TransformCompressesWholeBlocks) {
  // "abc" padded by hand into one block, compressed from the initial hash.
  std::uint8_t block[64] = {'a', 'b', 'c', 0x80};
  // The length goes in the last eight bytes in bits, highest byte first: 3 bytes are 24 bits,
  // which fits in the final byte.
  block[63] = 24;
  sha256::Context context;
  sha256::Init(context);
  sha256::Transform(context.hash, block, 1);
  // The first and last words match both ends of the "abc" digest in the table above. The hash is
  // updated in place and no final step is involved.
  EXPECT_EQ(context.hash[0], 0xba7816bfu);
  EXPECT_EQ(context.hash[7], 0xf20015adu);
}

TEST(Sha256, HexIsLowercaseHighNibbleFirst) {
  std::uint8_t digest[32];
  // The first bytes are 0f, 17, 1f, 27, so swapped nibbles would show at once as "f0". The last
  // value is 31 * 8 + 15 = 263, which the cast cuts to 07.
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<std::uint8_t>(i * 8 + 0x0f);
  const std::string hex = sha256::ToHex(digest);
  ASSERT_EQ(hex.size(), 64u);
  EXPECT_EQ(hex.substr(0, 8), "0f171f27");
  EXPECT_EQ(hex.substr(56), "eff7ff07");
}

// Runs coreutils' sha256sum over a file and returns its digest text.
std::string CoreutilsDigest(const std::filesystem::path& file) {
  const std::string command = "sha256sum '" + file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  // Zero-filled, so the text is terminated whatever was read.
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  // The tool prints the 64 hex digits first and the file name after them. If nothing was read, the
  // empty text can't equal a digest and the comparison fails.
  return read ? std::string(line).substr(0, 64) : std::string{};
}

TEST(Sha256, MatchesCoreutils) {
  // The process id keeps test runs at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() /
                      ("vantrel-sha256-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const auto write = [&](const char* name, const std::vector<std::uint8_t>& bytes) {
    const auto path = folder / name;
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    // An empty vector may have a null data pointer, so fwrite is left out and the file simply
    // stays empty.
    if (!bytes.empty()) {
      EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    // Closing flushes the buffered bytes, which has to happen before sha256sum opens the file.
    std::fclose(f);
    return path;
  };
  const std::vector<std::uint8_t> abc{'a', 'b', 'c'};
  const auto big = RandomBytes(64u << 20, 5);
  // A null pointer is allowed when the length is zero.
  EXPECT_EQ(HexOf(nullptr, 0), CoreutilsDigest(write("empty", {})));
  EXPECT_EQ(HexOf(abc.data(), abc.size()), CoreutilsDigest(write("abc", abc)));
  EXPECT_EQ(HexOf(big.data(), big.size()), CoreutilsDigest(write("big", big)));
  std::filesystem::remove_all(folder);
}

}  // namespace
