// The texture untile shader on lavapipe against the CPU reference, word for word: every served
// format, tiled 2D with odd sizes and block offsets, tiled 3D with its slice and aligned height,
// and linear, at every endian mode, into the staging area and into an R32_UINT image; and the
// layout's worked conversion and packing cases.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <fmt/format.h>

#include <cstring>
#include <iterator>
#include <span>
#include <vector>

#include "gpu/renderer/compute_dispatch.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/guard_ranges.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/tiling.h"
#include "gpu/renderer/untile.h"
#include "tests/gpu/surface_fixture.h"
#include "tools/surface_reference/surface_reference.h"

namespace gpu::renderer {
namespace {

constexpr uint32_t kSource = 0x01000000u;      // guest physical
constexpr uint32_t kSourceBytes = 0x100000u;   // 1 MB of random words
constexpr uint32_t kStagingBytes = 0x400000u;

surface_reference::Untile Reference(const UntilePush& p) {
  surface_reference::Untile u;
  u.base = p.srcBase;
  u.tiled = p.tiled;
  u.pitch = p.pitch;
  u.bpbLog2 = p.bpbLog2;
  u.offX = p.offX;
  u.offY = p.offY;
  u.width = p.width;
  u.height = p.height;
  u.endian = p.endian;
  u.convert = p.convert;
  u.z = p.z;
  u.heightAligned = p.heightAligned;
  return u;
}

// Records one untile into `staging` (at push.dstWord) or `image`, submits and waits; one
// invocation an output word unless `groups` are given.
void RunUntile(const UntilePush& push, VkBuffer staging, VkImageView image, const UntileGroups* groups = nullptr) {
  renderer_harness::OnCommandProcessor([&] {
    BeginCommandBuffer();
    WatchRange(kSource, kSourceBytes);
    PushedSet set;
    set.GuestMemory();
    if (image != VK_NULL_HANDLE)
      set.Image(1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, image);
    else
      set.Buffer(1, {staging, 0, VK_WHOLE_SIZE});
    const UntilePipelines& p = TheUntilePipelines();
    const uint32_t invocations = UntileInvocationsX(push.width, push.bpbLog2, push.convert);
    Dispatch(image != VK_NULL_HANDLE ? p.toImage : p.toStaging, set, &push, sizeof push,
             groups != nullptr ? groups->x : (invocations + 7) / 8, groups != nullptr ? groups->y : (push.height + 7) / 8);
    MemoryBarrier(VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                  VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT | VK_ACCESS_TRANSFER_READ_BIT);
    SubmitAndWaitIdle();
  });
}

struct Layout {
  const char* name;
  uint32_t tiled, pitch, offX, offY, width, height, z, heightAligned;
};

// The layouts of each format; with `runs`, ones whose rows start 16-byte aligned, which the
// plan reads in runs.
std::vector<UntilePush> EveryCase(bool runs = false) {
  std::vector<UntilePush> cases;
  for (uint32_t format = 2; format < 50; ++format) {
    if (!FormatServed(format)) continue;
    const uint32_t b = ServedBlockBytesLog2(format);
    const Layout plain[] = {
        {"2D", 1, 64, 5, 3, 37, 23, 0, 0},
        {"3D", 2, 32, 2, 1, 19, 13, 5, 32},
        {"linear", 0, (48u << b) + 12, 3, 2, 29, 11, 0, 0},
    };
    const Layout aligned[] = {
        {"2D", 1, 64, 16, 3, 37, 23, 0, 0},
        {"2D one block", 1, 32, 0, 0, 1, 1, 0, 0},
        {"3D", 2, 32, 0, 1, 19, 13, 5, 32},
        {"linear", 0, 48u << b, 16, 2, 29, 11, 0, 0},
    };
    const Layout* layouts = runs ? aligned : plain;
    const size_t count = runs ? std::size(aligned) : std::size(plain);
    for (const Layout& l : std::span(layouts, count))
      for (uint32_t endian = 0; endian < 4; ++endian) {
        UntilePush p;
        p.srcBase = kSource + (l.tiled == 0 ? 0x200u : 0u);
        p.tiled = l.tiled;
        p.pitch = l.pitch;
        p.bpbLog2 = b;
        p.offX = l.offX;
        p.offY = l.offY;
        p.width = l.width;
        p.height = l.height;
        p.endian = endian;
        p.convert = ServedConversion(format);
        p.z = l.z;
        p.heightAligned = l.heightAligned;
        cases.push_back(p);
      }
  }
  return cases;
}

std::string Describe(const UntilePush& p) {
  return fmt::format("tiled {} b {} endian {} convert {} {}x{}", p.tiled, p.bpbLog2, p.endian, p.convert, p.width,
                     p.height);
}

// The staged words of one untile against the reference, each row's words from `untouchedFrom`
// to its end still the buffer's fill.
void ExpectStagedWords(const UntilePush& p, const uint32_t* out, uint32_t untouchedFrom) {
  SCOPED_TRACE(Describe(p));
  const std::vector<uint32_t> expected = surface_reference::UntileWords(surface_fixture::Guest(), Reference(p));
  const uint32_t rowWords = UntileRowWords(p.width, p.bpbLog2, p.convert);
  uint32_t wrong = 0;
  for (uint32_t y = 0; y < p.height; ++y) {
    for (uint32_t x = 0; x < rowWords; ++x)
      if (out[p.dstWord + y * p.dstRowWords + x] != expected[y * rowWords + x] && wrong++ < 4)
        ADD_FAILURE() << "word " << x << "," << y << ": " << std::hex << out[p.dstWord + y * p.dstRowWords + x]
                      << " expected " << expected[y * rowWords + x];
    for (uint32_t x = untouchedFrom; x < p.dstRowWords; ++x)
      EXPECT_EQ(out[p.dstWord + y * p.dstRowWords + x], 0xEEEEEEEEu) << "written past the row";
  }
  EXPECT_EQ(wrong, 0u);
}

// One untile into an R32_UINT image of its row's words against the reference.
void ExpectImageWords(const UntilePush& p, const UntileGroups* groups) {
  SCOPED_TRACE("image " + Describe(p));
  const uint32_t rowWords = UntileRowWords(p.width, p.bpbLog2, p.convert);
  surface_fixture::StorageImage image = surface_fixture::MakeStorageImage(VK_FORMAT_R32_UINT, rowWords, p.height);
  RunUntile(p, VK_NULL_HANDLE, image.view, groups);
  EXPECT_EQ(surface_fixture::ImageWords(image), surface_reference::UntileWords(surface_fixture::Guest(), Reference(p)));
  surface_fixture::DestroyStorageImage(image);
}

TEST(Untile, EveryServedFormatLayoutAndEndianEqualsTheReference) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  surface_fixture::FillGuest(kSource, kSourceBytes, 44);
  vk_harness::Buffer staging = vk_harness::CreateBuffer(kStagingBytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
  const std::vector<UntilePush> cases = EveryCase();
  // All staging cases first, each at its own words of one buffer.
  std::vector<UntilePush> placed = cases;
  uint32_t word = 0;
  for (UntilePush& p : placed) {
    p.dstWord = word;
    p.dstRowWords = UntileRowWords(p.width, p.bpbLog2, p.convert) + 3;  // rows with a gap after them
    word += p.dstRowWords * p.height;
  }
  ASSERT_LE(word * 4, kStagingBytes);
  std::memset(staging.mapped, 0xEE, kStagingBytes);
  for (const UntilePush& p : placed) RunUntile(p, staging.buffer, VK_NULL_HANDLE);
  const uint32_t* out = static_cast<const uint32_t*>(staging.mapped);
  for (const UntilePush& p : placed) ExpectStagedWords(p, out, UntileRowWords(p.width, p.bpbLog2, p.convert));

  // Into an image: the tiled 2D case of each format at endian 2.
  for (const UntilePush& p : cases) {
    if (p.tiled != 1 || p.endian != 2) continue;
    ExpectImageWords(p, nullptr);
  }
  vk_harness::DestroyBuffer(staging);
  surface_fixture::ExpectNoValidationMessages();
}

// Reads in 16-byte runs, two rows of two runs an invocation, give the same words: staging rows
// of a multiple of four words take whole runs and nothing past their next multiple of four is
// written; images take what their width holds.
TEST(Untile, RunsEqualTheReference) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  surface_fixture::FillGuest(kSource, kSourceBytes, 45);
  vk_harness::Buffer staging = vk_harness::CreateBuffer(kStagingBytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
  std::memset(staging.mapped, 0xEE, kStagingBytes);
  std::vector<UntilePush> placed = EveryCase(true);
  std::vector<UntileGroups> groups;
  uint32_t word = 0;
  for (UntilePush& p : placed) {
    p.dstWord = word;
    p.dstRowWords = ((UntileRowWords(p.width, p.bpbLog2, p.convert) + 3) & ~3u) + 4;
    word += p.dstRowWords * p.height;
    groups.push_back(PlanUntile(p, TheRenderer().splitMemory));
    EXPECT_NE(p.runPart, 0u) << Describe(p);
  }
  ASSERT_LE(word * 4, kStagingBytes);
  for (size_t i = 0; i < placed.size(); ++i) RunUntile(placed[i], staging.buffer, VK_NULL_HANDLE, &groups[i]);
  const uint32_t* out = static_cast<const uint32_t*>(staging.mapped);
  for (const UntilePush& p : placed)
    ExpectStagedWords(p, out, (UntileRowWords(p.width, p.bpbLog2, p.convert) + 3) & ~3u);
  for (UntilePush p : EveryCase(true)) {
    if (p.tiled != 1 || p.endian != 2 || (p.convert == 0 && p.bpbLog2 != 2)) continue;
    const UntileGroups g = PlanUntile(p, TheRenderer().splitMemory);
    ExpectImageWords(p, &g);
  }
  vk_harness::DestroyBuffer(staging);
  surface_fixture::ExpectNoValidationMessages();
}

// Which levels the plan reads in runs, and the part of guest memory they name.
TEST(Untile, PlanReadsInRunsOnlyWhatStaysAlignedAndInOnePart) {
  struct Case {
    const char* what;
    uint32_t srcBase, tiled, pitch, bpbLog2, offX, width, height;
    bool split;
    uint32_t runPart;
  };
  const Case cases[] = {
      {"tiled, aligned", 0x01000000, 1, 256, 2, 0, 256, 256, false, 1},
      {"tiled, split, in the third part", 0x10000000, 1, 256, 2, 0, 256, 256, true, 3},
      {"tiled, split, across two parts", 0x07FF0000, 1, 256, 2, 0, 256, 256, true, 0},
      {"tiled, not split, across 128 MB", 0x07FF0000, 1, 256, 2, 0, 256, 256, false, 1},
      {"tiled, offset of 2 blocks", 0x01000000, 1, 256, 2, 2, 250, 256, false, 0},
      {"tiled, 1-byte blocks, offset of 8", 0x01000000, 1, 256, 0, 8, 200, 64, false, 1},
      {"tiled, 1-byte blocks, offset of 4", 0x01000000, 1, 256, 0, 4, 200, 64, false, 0},
      {"tiled, wider than its pitch", 0x01000000, 1, 32, 2, 16, 32, 32, false, 0},
      {"tiled, past the end of memory", 0x1FFF0000, 1, 256, 2, 0, 256, 256, false, 0},
      {"linear, pitch a multiple of 16", 0x01000000, 0, 1024, 2, 0, 256, 16, false, 1},
      {"linear, pitch of 1036 bytes", 0x01000000, 0, 1036, 2, 0, 256, 16, false, 0},
      {"base not 16-byte aligned", 0x01000008, 0, 1024, 2, 0, 256, 16, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UntilePush p;
    p.srcBase = c.srcBase;
    p.tiled = c.tiled;
    p.pitch = c.pitch;
    p.bpbLog2 = c.bpbLog2;
    p.offX = c.offX;
    p.width = c.width;
    p.height = c.height;
    const UntileGroups g = PlanUntile(p, c.split);
    EXPECT_EQ(p.runPart, c.runPart);
    const uint32_t runBlocks = 16u >> c.bpbLog2;
    const UntileGroups words = {(UntileInvocationsX(c.width, c.bpbLog2, 0) + 7) / 8, (c.height + 7) / 8};
    const UntileGroups runs = {((c.width + 2 * runBlocks - 1) / (2 * runBlocks) + 7) / 8, ((c.height + 1) / 2 + 7) / 8};
    EXPECT_EQ(g.x, c.runPart != 0 ? runs.x : words.x);
    EXPECT_EQ(g.y, c.runPart != 0 ? runs.y : words.y);
  }
}

TEST(Untile, TheConversionsAndThePackingOfTheLayoutsCases) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  vk_harness::Buffer staging = vk_harness::CreateBuffer(4096, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
  struct Case {
    const char* what;
    uint32_t format;
    std::vector<uint8_t> bytes;  // linear, endian 0: the guest-memory bytes from the base
    uint32_t width;
    std::vector<uint32_t> words;
  };
  const float one = 1.0f;
  uint32_t oneBits;
  std::memcpy(&oneBits, &one, 4);
  const Case cases[] = {
      {"5:6:5 of 0xFFFF", 4, {0xFF, 0xFF}, 1, {0xFFFFFFFFu}},
      {"5:5:5:1 of 0x7FFF: alpha 0", 3, {0xFF, 0x7F}, 1, {0x00FFFFFFu}},
      {"4:4:4:4 of 0x000F: red alone", 15, {0x0F, 0x00}, 1, {0x000000FFu}},
      {"the second element is the word's high half", 4, {0, 0, 0x1F, 0}, 2, {0xFF000000u, 0xFF0000FFu}},
      {"24-bit depth all ones is 1.0, below 256 is 0.0", 22, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0}, 2,
       {oneBits, 0u}},
      {"six bytes: the second word holds elements 4 and 5, zeros above", 2, {1, 2, 3, 4, 5, 6, 7, 8}, 6,
       {0x04030201u, 0x00000605u}},
      {"three 16-bit elements: the second word's high half is zero", 24, {1, 2, 3, 4, 5, 6, 7, 8}, 3,
       {0x04030201u, 0x00000605u}},
  };
  constexpr uint32_t kBase = kSource + 0x80000u;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(surface_fixture::Guest() + kBase, 0, 64);
    std::memcpy(surface_fixture::Guest() + kBase, c.bytes.data(), c.bytes.size());
    std::memset(staging.mapped, 0xEE, 64);
    UntilePush p;
    p.srcBase = kBase;
    p.tiled = 0;
    p.pitch = 64;
    p.bpbLog2 = ServedBlockBytesLog2(c.format);
    p.width = c.width;
    p.height = 1;
    p.convert = ServedConversion(c.format);
    p.dstRowWords = 16;
    RunUntile(p, staging.buffer, VK_NULL_HANDLE);
    std::vector<uint32_t> words(c.words.size());
    std::memcpy(words.data(), staging.mapped, words.size() * 4);
    EXPECT_EQ(words, c.words);
  }
  vk_harness::DestroyBuffer(staging);
  surface_fixture::ExpectNoValidationMessages();
}

}  // namespace
}  // namespace gpu::renderer
