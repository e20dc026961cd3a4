// Deferred shadow resolves and pooled depth: the enable windows and the refusal texts on the
// host; on lavapipe, a 1600x128 depth target resolved into the destination of a cached
// texture of the same size: what is lent, what runs, what is dropped, what the pool reuses,
// and what a pass beginning on a lent target does.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gpu/renderer/deferred_shadow.h"
#include "gpu/renderer/frame_summaries.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/image_memory.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/passes.h"
#include "gpu/renderer/pooled_depth.h"
#include "gpu/renderer/shadow_verify.h"
#include "gpu/renderer/stand_ins.h"
#include "gpu/renderer/texture.h"
#include "gpu/renderer/texture_layout.h"
#include "tests/gpu/shadow_fixture.h"

namespace gpu::renderer {
namespace {

// The alt cases fit a window that is open when frame / 120 is odd: 119 gives 0 and is closed, 120
// and 239 give 1 and are open, 240 gives 2, 400 gives 3. The switch wins over both modes, even at
// frame 130, where alt alone would be open.
TEST(ShadowRules, DeferralIsAllowedInTheWindowsItsModeGives) {
  struct Case {
    const char* what;
    uint32_t mode;
    bool switchedOff;
    uint64_t frame;
    bool open;
  };
  const Case cases[] = {
      {"mode 0: never", 0, false, 130, false},
      {"mode 1: always", 1, false, 0, true},
      {"mode 1 with a switch that turns it off", 1, true, 0, false},
      {"alt: not in frames 0-119", 2, false, 0, false},
      {"alt: not at frame 119", 2, false, 119, false},
      {"alt: from frame 120", 2, false, 120, true},
      {"alt: up to frame 239", 2, false, 239, true},
      {"alt: not in 240-359", 2, false, 240, false},
      {"alt: again in 360-479", 2, false, 400, true},
      {"alt with a switch that turns it off", 2, true, 130, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ShadowDeferWindowOpen(c.mode, c.switchedOff, c.frame), c.open);
  }
  // "alt" has to match as a whole, since "alternate" falls back to mode 0, while "1yes" still
  // counts as mode 1. A null string, as getenv returns for an unset variable, means never.
  EXPECT_EQ(ShadowDeferMode("alt"), 2u);
  EXPECT_EQ(ShadowDeferMode("1yes"), 1u);
  EXPECT_EQ(ShadowDeferMode("alternate"), 0u);
  EXPECT_EQ(ShadowDeferMode(nullptr), 0u);
}

// Each case starts from facts that pass every test and spoils one of them, so the reason returned
// belongs to that change. Only the last case spoils two, which pins the order of the tests.
TEST(ShadowRules, TheFirstFailingTestGivesItsReason) {
  Texture texture;
  texture.width = 1600;
  texture.height = 1600;
  texture.untile.conversion = 4;
  // Builds the passing baseline anew for each case. It points at the outer texture, so a change a
  // case makes to that texture is seen through f.texture as well.
  auto facts = [&] {
    DeferralFacts f;
    f.depthSource = true;
    f.format = 22;
    f.endian = 2;
    f.texture = &texture;
    f.targetWidth = 1600;
    f.targetHeight = 1600;
    f.width = 1600;
    f.height = 1600;
    return f;
  };
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing: whatever a case
    // changes is handed to it by reference.
    void (*change)(DeferralFacts&, Texture&);
    const char* reason;  // null: deferred
  };
  const Case cases[] = {
      {"a whole 1600x1600 shadow map", [](DeferralFacts&, Texture&) {}, nullptr},
      {"a colour source", [](DeferralFacts& f, Texture&) { f.depthSource = false; }, "not a 24-bit depth resolve"},
      {"format 23", [](DeferralFacts& f, Texture&) { f.format = 23; }, "not a 24-bit depth resolve"},
      {"endian 1", [](DeferralFacts& f, Texture&) { f.endian = 1; }, "not a 24-bit depth resolve"},
      {"a scaled target", [](DeferralFacts& f, Texture&) { f.scale = {2, 1, 2, 1}; }, "scaled"},
      {"through the scaled memory", [](DeferralFacts& f, Texture&) { f.scaledWrite = true; }, "scaled"},
      {"no texture", [](DeferralFacts& f, Texture&) { f.texture = nullptr; }, "no exact cached texture"},
      {"a texture with mips", [](DeferralFacts&, Texture& t) { t.mipLevels = 2; }, "texture layout"},
      {"a cube", [](DeferralFacts&, Texture& t) { t.cube = 1; }, "texture layout"},
      {"two layers", [](DeferralFacts&, Texture& t) { t.layers = 2; }, "texture layout"},
      {"conversion 0", [](DeferralFacts&, Texture& t) { t.untile.conversion = 0; }, "texture layout"},
      {"a 1600x1632 target", [](DeferralFacts& f, Texture&) { f.targetHeight = 1632; },
       "texture and target sizes differ"},
      {"a narrower texture", [](DeferralFacts&, Texture& t) { t.width = 800; }, "texture and target sizes differ"},
      {"a rectangle from row 8", [](DeferralFacts& f, Texture&) { f.top = 8; }, "rectangle not at the origin"},
      {"the texture begins a tile into the destination", [](DeferralFacts& f, Texture&) { f.texX = 32; },
       "rectangle not at the origin"},
      {"a rectangle 8 rows short", [](DeferralFacts& f, Texture&) { f.height = 1592; },
       "rectangle doesn't cover the texture"},
      {"scaled and without a texture: the earlier test speaks",
       [](DeferralFacts& f, Texture&) {
         // Both the scaled test and the texture test would refuse this one. Expecting "scaled"
         // fixes their order, and shows that a null texture isn't reached through when an earlier
         // test has already refused.
         f.scaledWrite = true;
         f.texture = nullptr;
       },
       "scaled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Some cases change the texture itself (mips, cube, layers, conversion, width), so it is put
    // back before each case or the change would leak into the next. It is assigned in place, which
    // keeps the address that facts() hands out valid.
    texture = Texture{};
    texture.width = texture.height = 1600;
    texture.untile.conversion = 4;
    DeferralFacts f = facts();
    c.change(f, texture);
    const char* reason = WhyNotDeferred(f);
    if (c.reason == nullptr)
      EXPECT_EQ(reason, nullptr) << reason;
    else
      EXPECT_STREQ(reason != nullptr ? reason : "(deferred)", c.reason);
  }
}

// 160 tiles from base 1888: 8 rows of 20, a 1600x128 target.
constexpr uint32_t kDepthBase = 1888;
// The size follows from the tiles: 20 across at 80 pixels is 1600, 8 down at 16 pixels is 128.
// Changing one of these without the tile count above breaks the match between target and texture
// that deferral asks for.
constexpr uint32_t kWidth = 1600, kHeight = 128;
constexpr uint32_t kDest = 0x03000000;
// 1600 * 128 * 4 = 819200 bytes (0xC8000), so the destination runs from 03000000 up to, but not
// including, 030C8000.
constexpr uint32_t kDestBytes = kWidth * kHeight * 4;
// The depth is the upper 24 bits, all ones here, and the low byte is 0. Converted for the texture
// this depth is 1.0f, which is what kOne below stands for.
constexpr uint32_t kFarWord = 0xFFFFFF00u;

// A cached 1600x128 texture of the destination, laid out as the resolve writes it, cleared to 0.
Texture* MakeShadowTexture() {
  // The bare pointer is taken before ownership moves into the cache at the end. Moving a
  // unique_ptr leaves the Texture where it is, so the pointer can be both registered and returned.
  auto made = std::make_unique<Texture>();
  Texture* t = made.get();
  renderer_harness::OnCommandProcessor([&] {
    ImageRequest request;
    request.format = VK_FORMAT_R32_UINT;
    request.extent = {kWidth, kHeight, 1};
    request.usage = VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                    VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    CreateImage(t->image, request);
    BeginCommandBuffer();
    ImageBarrier(t->image.image, VK_IMAGE_ASPECT_COLOR_BIT, 1);
    SubmitAndWaitIdle();
  });
  // These fields are set by hand because the loader isn't involved. Size, base and layout have to
  // agree with what the resolve is set up for, or the resolve is refused with one of the reasons
  // tested above and nothing is lent.
  t->format = VK_FORMAT_R32_UINT;
  t->width = kWidth;
  t->height = kHeight;
  t->base = kDest;
  t->length = kDestBytes;
  t->loaded = 1;
  t->storageViews[0] = t->image.view;
  t->storageViewCount = 1;
  t->untile = {1, kWidth, 2, 4, 2};
  // The base lookup holds a bare pointer and byKey holds the ownership, so the texture lives as
  // long as its byKey entry.
  TheTextures().directByBase[kDest] = t;
  TheTextures().byKey[0x5AD0] = std::move(made);
  return t;
}

// Both pointers are borrowed: the texture belongs to the texture cache, and nothing here frees the
// target.
struct Scene {
  EdramTarget* target = nullptr;
  Texture* texture = nullptr;
};

// Built on the first call and then shared by the tests of one process, so the renderer has to be
// up before that call. The resolve registers are set only here: a test that points them at another
// destination must put them back, or later tests resolve to the wrong place.
Scene& TheScene() {
  static Scene scene = [] {
    Scene s;
    s.target = shadow_fixture::ClearedDepthTarget(kDepthBase, kFarWord);
    s.texture = MakeShadowTexture();
    shadow_fixture::SetUpDepthResolve(kDepthBase, kDest, kWidth, kHeight);
    return s;
  }();
  return scene;
}

// The fill is a pattern that neither a far-plane resolve nor a zero clear produces, so words still
// holding it prove that nothing was written. With four equal bytes it reads the same in either
// byte order.
void FillDestination(uint8_t byte) { std::memset(surface_fixture::Guest() + kDest, byte, kDestBytes); }

// Destination words that aren't `word` (as the guest reads them), of a sample of rows.
uint32_t WordsNot(uint32_t word) {
  uint32_t wrong = 0;
  // Checks one word in 97, 2112 of the 204800, because the whole range is compared many times.
  // Offset 0 is always among them, which is why a single word written at kDest counts as exactly
  // one difference.
  for (uint32_t i = 0; i < kDestBytes; i += 4 * 97)
    if (surface_reference::ReadWord(surface_fixture::Guest(), kDest + i) != word) ++wrong;
  return wrong;
}

constexpr uint32_t kUntouched = 0xCDCDCDCDu;
// FFFFFF00 with its bytes reversed is 00FFFFFF, the value ReadWord gives once the guest part of a
// far-plane resolve has run.
const uint32_t kFarGuestWord = __builtin_bswap32(kFarWord);

// Reads the texture's own image, never the depth image it may have been lent. While the depth is
// lent, this shows whatever the own image held before.
std::vector<uint32_t> TextureTexels(const Texture& t) {
  const std::vector<uint8_t> bytes = renderer_harness::ReadImage(t.image.image, t.width, t.height, 4);
  std::vector<uint32_t> texels(bytes.size() / 4);
  std::memcpy(texels.data(), bytes.data(), bytes.size());
  return texels;
}
uint32_t TexelsNot(const Texture& t, uint32_t value) {
  uint32_t wrong = 0;
  for (uint32_t texel : TextureTexels(t))
    if (texel != value) ++wrong;
  return wrong;
}
// The texture is R32_UINT, so its depths are compared as the bits of a float: 1.0f is 3F800000.
const uint32_t kOne = std::bit_cast<uint32_t>(1.0f);

// Takes a plain function pointer, so a body can't capture anything and reaches the shared objects
// through TheScene().
void RunOnCp(void (*body)()) { renderer_harness::OnCommandProcessor([&] { body(); }); }

// The destination's guest parts run and the scene's texture gives its lent depth up, storing
// it first unless `replaced`.
void TakeBack(bool replaced) {
  // A record stays listed while its guest part is pending or its texture still holds the lent
  // depth. The first call settles the guest part, the second the texture, and only after both is
  // the depth image left without these holders.
  renderer_harness::OnCommandProcessor([&] {
    RunDeferredShadowResolvesIn(kDest, kDestBytes);
    TheScene().texture->DropLentDepth(replaced);
    SubmitAndWaitIdle();
  });
}

// A pass on the depth target alone over `area`, after a pending clear of it all when asked.
void PassOnTheTarget(PassArea area, bool clearFirst) {
  EdramTarget* target = TheScene().target;
  renderer_harness::Registers().values[0x231D] = kFarWord;
  renderer_harness::OnCommandProcessor([&] {
    if (clearFirst) target->QueueClear(0, 0, kWidth, kHeight);
    EdramTarget* colour[4] = {};
    // No draw is needed: what happens to a lent depth image is decided when the pass begins. The
    // submit and wait afterwards let the caller look at guest memory and images straight away.
    BeginPass(colour, target, area);
    EndPass();
    SubmitAndWaitIdle();
  });
}

TEST(ShadowDeferral, ADeferredResolveLendsTheDepthAndWritesNoGuestMemory) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  Scene& s = TheScene();
  FillDestination(0xCD);
  // The counters run on over the whole process, so the checks at the end compare differences from
  // this point. Only pending and images are read as present values.
  const ShadowResolveCounts start = ShadowResolveCounters();
  // The features line and the "first" line are looked for around the first resolve of this test
  // alone; the later captures look for other messages.
  testing::internal::CaptureStderr();
  shadow_fixture::RunResolve();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[renderer] deferred shadow resolves: D32_SFLOAT_S8_UINT features 0x"), std::string::npos) << log;
  EXPECT_NE(log.find(" (its depth sampled in place)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("deferred shadow resolves: the first 1600x128 to 03000000 (its texture samples the target's "
                     "depth in place)"),
            std::string::npos)
      << log;
  ASSERT_EQ(DeferredShadowResolves().size(), 1u);
  const DeferredShadowResolve& d = DeferredShadowResolves().front();
  EXPECT_EQ(d.pending, 1);
  EXPECT_EQ(d.texture, s.texture);
  ASSERT_NE(s.target->pooledDepth, nullptr);
  EXPECT_EQ(s.texture->lentDepth, s.target->pooledDepth);
  EXPECT_EQ(s.target->pooledDepthOwner.use_count(), 3) << "the target, the texture and the record";
  EXPECT_EQ(WordsNot(kUntouched), 0u) << "guest memory written";
  EXPECT_EQ(TexelsNot(*s.texture, 0), 0u) << "the texture's own image written";

  // The same resolve again supersedes the first's guest part: neither writes guest memory.
  const uint64_t superseded = DeferralCounts().guestSuperseded;
  // Nothing read the destination between the two resolves, so the first one's words could never
  // have been seen. Its guest part is given up instead of run, and one record is left.
  shadow_fixture::RunResolve();
  EXPECT_EQ(DeferralCounts().guestSuperseded, superseded + 1);
  ASSERT_EQ(DeferredShadowResolves().size(), 1u) << "the superseded record is pruned";
  EXPECT_EQ(DeferredShadowResolves().front().pending, 1);
  EXPECT_EQ(WordsNot(kUntouched), 0u);

  // The CPU writes the destination before anything needed it: the guest part is dropped.
  surface_reference::WriteWord(surface_fixture::Guest(), kDest, 0x12345678u);
  testing::internal::CaptureStderr();
  renderer_harness::OnCommandProcessor([] {
    // Asks for only the first 4096 bytes, which hold the word just written, yet the whole guest
    // part is dropped. Running it would overwrite the CPU's newer word with older depth.
    RunDeferredShadowResolvesIn(kDest, 4096);
    SubmitAndWaitIdle();
  });
  const std::string dropped = testing::internal::GetCapturedStderr();
  EXPECT_NE(dropped.find("deferred shadow resolve to 03000000: the CPU wrote its memory since: its guest part dropped"),
            std::string::npos)
      << dropped;
  // Dropping the guest part ends only that half of the record. The texture still samples the lent
  // depth, so the record stays and is counted as pending in the summary below.
  EXPECT_EQ(DeferredShadowResolves().front().pending, 0);
  EXPECT_EQ(surface_reference::ReadWord(surface_fixture::Guest(), kDest), 0x12345678u);
  EXPECT_EQ(WordsNot(kUntouched), 1u) << "only the CPU's word differs";

  // What the frame end's "[shadow]" summary reads of all this.
  const ShadowResolveCounts now = ShadowResolveCounters();
  // Both deferrals are accounted for: one superseded, one dropped for the CPU's write, and so no
  // run of either part.
  EXPECT_EQ(now.deferred - start.deferred, 2u);
  EXPECT_EQ(now.superseded - start.superseded, 1u);
  EXPECT_EQ(now.droppedCpu - start.droppedCpu, 1u);
  EXPECT_EQ(now.runsGuest - start.runsGuest, 0u);
  EXPECT_EQ(now.runsTexture - start.runsTexture, 0u);
  EXPECT_EQ(now.pending, 1u) << "the record still names the texture";
  EXPECT_EQ(now.images, PooledDepthImages());
  EXPECT_GE(now.images, 1u) << "the target's own image, wrapped";
  surface_fixture::ExpectNoValidationMessages();
}

TEST(ShadowDeferral, TheGuestPartWritesTheDepthOnceSomethingReadsItsMemory) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  Scene& s = TheScene();
  FillDestination(0xCD);
  // The texture may still hold depth lent by an earlier test. Resolving again replaces that
  // record, so exactly one is expected whether or not this test runs alone.
  shadow_fixture::RunResolve();
  ASSERT_EQ(DeferredShadowResolves().size(), 1u) << "the record the earlier resolve left is pruned";
  EXPECT_EQ(WordsNot(kUntouched), 0u);
  renderer_harness::OnCommandProcessor([] {
    // Touches only the last 4096 bytes, from 030C7000, while the check after it samples the whole
    // destination: any overlap runs the complete guest part, not just the part asked for.
    RunDeferredShadowResolvesIn(kDest + kDestBytes - 4096, 4096);
    SubmitAndWaitIdle();
  });
  EXPECT_EQ(WordsNot(kFarGuestWord), 0u);
  EXPECT_EQ(DeferredShadowResolves().front().pending, 0);
  EXPECT_EQ(s.texture->lentDepth, s.target->pooledDepth) << "the texture still samples in place";

  // Its lent depth ended without new contents: the texture holds the depth it sampled.
  RunOnCp([] {
    // With false the depth is still wanted, so it is stored into the texture's own image before
    // the loan ends. That image held 0 while the loan lasted and reads 1.0f in every texel
    // afterwards.
    TheScene().texture->DropLentDepth(false);
    SubmitAndWaitIdle();
  });
  EXPECT_EQ(s.texture->lentDepth, nullptr);
  EXPECT_TRUE(DeferredShadowResolves().empty());
  // The record and the texture have let go, which leaves the target as the only owner.
  EXPECT_EQ(s.target->pooledDepthOwner.use_count(), 1);
  EXPECT_EQ(TexelsNot(*s.texture, kOne), 0u);
  surface_fixture::ExpectNoValidationMessages();
}

TEST(ShadowDeferral, ADrawFetchingFromTheDestinationRunsTheGuestPartFirst) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  FillDestination(0xCD);
  shadow_fixture::RunResolve();
  uint32_t* v = renderer_harness::Registers().values;
  VertexShaderUse shader;
  // Bit 1 marks fetch constant 1 as used, the one whose two words the cases put into registers
  // 0x4802 and 0x4803. Without the bit the vertex range would not be looked at.
  shader.vertexFetches[0] = 1u << 1;
  struct Case {
    const char* what;
    uint32_t fetchBase, indexBase, indexBytes;
    bool runs;
  };
  // The order matters: a guest part runs once, so the two cases that must leave it pending come
  // before the one that uses it up. The second case puts its indices at 030C8000, the first byte
  // past the destination, which pins the end of the range as exclusive.
  const Case cases[] = {
      {"vertices elsewhere", 0x00E00000, 0, 0, false},
      {"indices elsewhere", 0x00E00000, kDest + kDestBytes, 64, false},
      {"indices from the destination", 0x00E00000, kDest + 4096, 64, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The address and the length share their words with flags in the two lowest bits. Both are
    // multiples of 4, so the OR leaves them unchanged.
    v[0x4802] = c.fetchBase | 3;
    v[0x4803] = 4096u | 2;
    const uint64_t runs = PassCounts().shadowFetchRuns;
    renderer_harness::OnCommandProcessor([&] {
      BeginCommandBuffer();
      CheckShadowFetch(shader, c.indexBase, c.indexBytes);
      SubmitAndWaitIdle();
    });
    EXPECT_EQ(PassCounts().shadowFetchRuns, runs + (c.runs ? 1 : 0));
    EXPECT_EQ(WordsNot(c.runs ? kFarGuestWord : kUntouched), 0u);
  }
  // Vertices from the destination, after a new deferral.
  FillDestination(0xCD);
  // The last case has used up the guest part, so a new deferral is needed before vertices can be
  // tested. The index range is empty this time, which leaves the vertex address, 8192 bytes into
  // the destination, as the only reason to run.
  shadow_fixture::RunResolve();
  v[0x4802] = (kDest + 8192) | 3;
  renderer_harness::OnCommandProcessor([&] {
    BeginCommandBuffer();
    CheckShadowFetch(shader, 0, 0);
    SubmitAndWaitIdle();
  });
  EXPECT_EQ(WordsNot(kFarGuestWord), 0u);
  RunOnCp([] { TheScene().texture->DropLentDepth(true); });
  surface_fixture::ExpectNoValidationMessages();
}

TEST(ShadowDeferral, APassOnALentTargetTakesAFreshImageOrRunsTheLenders) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  Scene& s = TheScene();
  // A pass that clears the whole target: a fresh image, the lent one left to its holders.
  FillDestination(0xCD);
  shadow_fixture::RunResolve();
  // Remembered only to compare identities: the passes below swap images, and the checks follow
  // which one the target, the texture and the pool hold.
  PooledDepth* lent = s.target->pooledDepth;
  testing::internal::CaptureStderr();
  // The clear covers everything, so no old depth is needed and the target can simply move to
  // another image. The texture and the pending record keep the old one with its contents intact.
  PassOnTheTarget({0, 0, static_cast<int32_t>(kWidth), static_cast<int32_t>(kHeight)}, true);
  const std::string made = testing::internal::GetCapturedStderr();
  EXPECT_NE(made.find("[renderer] deferred shadow resolves: depth image "), std::string::npos) << made;
  EXPECT_NE(made.find(" made (1600x128)\n"), std::string::npos) << made;
  EXPECT_NE(s.target->pooledDepth, lent);
  EXPECT_EQ(s.texture->lentDepth, lent);
  ASSERT_EQ(DeferredShadowResolves().size(), 1u);
  EXPECT_EQ(DeferredShadowResolves().front().pending, 1);
  EXPECT_EQ(WordsNot(kUntouched), 0u) << "nothing ran";

  // Its holders let go: the image returns to the pool and the next fresh image is it, with no
  // new image made.
  TakeBack(true);
  EXPECT_TRUE(DeferredShadowResolves().empty());
  ASSERT_EQ(DepthPool().size(), 1u);
  EXPECT_EQ(DepthPool().front(), lent);
  FillDestination(0xCD);
  shadow_fixture::RunResolve();
  testing::internal::CaptureStderr();
  // The two images change places. The target is on the one made above, which has just been lent,
  // so the pass takes the first image from the pool. The target therefore holds `lent` again, the
  // pool is empty, and the count stays at 2.
  PassOnTheTarget({0, 0, static_cast<int32_t>(kWidth), static_cast<int32_t>(kHeight)}, true);
  const std::string reused = testing::internal::GetCapturedStderr();
  EXPECT_EQ(reused.find("depth image"), std::string::npos) << reused;
  EXPECT_EQ(PooledDepthImages(), 2u) << "the target's own image and the one made";
  EXPECT_EQ(s.target->pooledDepth, lent);
  EXPECT_TRUE(DepthPool().empty());

  // A pass over part of the target: the lenders take their image back and write guest memory.
  TakeBack(true);
  FillDestination(0xCD);
  shadow_fixture::RunResolve();
  PooledDepth* held = s.target->pooledDepth;
  testing::internal::CaptureStderr();
  // Only 64x64 is drawn and nothing is cleared, so the depth outside that area has to survive and
  // an empty fresh image won't do. The guest part and the texture's copy are run first, after
  // which the target owns its image alone and may draw into it.
  PassOnTheTarget({0, 0, 64, 64}, false);
  const std::string ran = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ran.find("still lent"), std::string::npos) << ran;
  EXPECT_EQ(s.target->pooledDepth, held) << "the target keeps its image";
  EXPECT_EQ(s.target->pooledDepthOwner.use_count(), 1);
  EXPECT_EQ(s.texture->lentDepth, nullptr);
  EXPECT_TRUE(DeferredShadowResolves().empty());
  EXPECT_EQ(WordsNot(kFarGuestWord), 0u);
  EXPECT_EQ(TexelsNot(*s.texture, kOne), 0u);
  surface_fixture::ExpectNoValidationMessages();
}

// A texture the loader made for the destination: deferral finds it, and its views come from
// the lent depth image while it samples in place.
Texture* LoadDepthTexture(uint32_t base, uint32_t height) {
  Texture* texture = nullptr;
  renderer_harness::OnCommandProcessor([&] {
    // Writes the fetch constant a game would set for this texture, then lets the loader build it
    // from those registers, so the layout fields are the loader's own and not set by hand as in
    // MakeShadowTexture.
    uint32_t* w = &renderer_harness::Registers().values[kTextureFetchRegister];
    w[0] = 2 | 1u << 31;
    // The base shares its word with the format and the endian bits, so its low bits must be 0, as
    // they are in both addresses used here.
    w[1] = 22 | 2u << 6 | base;
    // Sizes are stored less one: 1600x128 goes in as 1599, with 127 from bit 13 up.
    w[2] = (kWidth - 1) | (height - 1) << 13;
    w[3] = 0x688u << 1;
    w[4] = 0;
    w[5] = kDimension2D << 9;
    VkSampler sampler = VK_NULL_HANDLE;
    TextureSlotRecord record;
    LoadTexture(0, kFetch2D, sampler, &record);
    texture = record.texture;
    SubmitAndWaitIdle();
  });
  return texture;
}

TEST(ShadowDeferral, ATextureTheLoaderMadeSamplesTheDepthInPlace) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  constexpr uint32_t kLoaded = 0x04000000, kShort = 0x05000000;
  std::memset(surface_fixture::Guest() + kLoaded, 0, kDestBytes);
  Texture* texture = LoadDepthTexture(kLoaded, kHeight);
  ASSERT_NE(texture, nullptr);
  Texture* shorter = LoadDepthTexture(kShort, kHeight / 2);
  ASSERT_NE(shorter, nullptr);
  // Taken before anything is lent, to tell the texture's own view from the one made on the depth
  // image, and to check at the end that the same view comes back.
  const VkImageView own = texture->GetView(0x688);

  testing::internal::CaptureStderr();
  shadow_fixture::SetUpDepthResolve(kDepthBase, kLoaded, kWidth, kHeight);
  shadow_fixture::RunResolve();
  VkImageView inPlace = VK_NULL_HANDLE;
  renderer_harness::OnCommandProcessor([&] { inPlace = texture->GetView(0x688); });
  // The second texture is 64 rows high against the target's 128, so this resolve takes the
  // ordinary path and says why. The one record left is still the first texture's.
  shadow_fixture::SetUpDepthResolve(kDepthBase, kShort, kWidth, kHeight);
  shadow_fixture::RunResolve();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(DeferredShadowResolves().size(), 1u) << log;
  EXPECT_EQ(DeferredShadowResolves().front().texture, texture);
  EXPECT_NE(inPlace, own);
  EXPECT_NE(log.find("deferred shadow resolve: a texture samples a depth image in place (swizzle 688 -> "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("depth resolve to 05000000 (1600x128) not deferred: texture and target sizes differ"),
            std::string::npos)
      << log;
  // Taken back without new contents: its own view again, holding the depth.
  renderer_harness::OnCommandProcessor([&] {
    RunDeferredShadowResolvesIn(kLoaded, kDestBytes);
    texture->DropLentDepth(false);
    SubmitAndWaitIdle();
  });
  EXPECT_EQ(texture->GetView(0x688), own);
  EXPECT_TRUE(DeferredShadowResolves().empty());
  // TheScene() sets the resolve registers only once, so the usual destination is restored here for
  // the tests that follow.
  shadow_fixture::SetUpDepthResolve(kDepthBase, kDest, kWidth, kHeight);
  surface_fixture::ExpectNoValidationMessages();
}

// DFMNW_SHADOW_COPY: the lent image is copied into the fresh one and stays lent.
TEST(ShadowDeferralCopy, APassOnALentTargetCopiesItsDepthIntoAFreshImage) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  Scene& s = TheScene();
  FillDestination(0xCD);
  shadow_fixture::RunResolve();
  PooledDepth* lent = s.target->pooledDepth;
  const uint64_t copies = PassCounts().lentDepthCopies;
  // The same partial pass makes the lenders run in the plain suite. Here the depth is copied
  // instead, so the texture keeps its loan and the guest part stays pending.
  PassOnTheTarget({0, 0, 64, 64}, false);
  EXPECT_EQ(PassCounts().lentDepthCopies, copies + 1);
  EXPECT_NE(s.target->pooledDepth, lent);
  EXPECT_EQ(s.texture->lentDepth, lent);
  EXPECT_EQ(DeferredShadowResolves().front().pending, 1);
  // The copy holds the far plane: a later plain run of the texture part gives 1.0 still, and a
  // resolve of the fresh image the far words.
  TakeBack(false);
  EXPECT_EQ(TexelsNot(*s.texture, kOne), 0u);
  FillDestination(0xCD);
  // This resolve reads the image the copy went into. The words are sampled over the whole
  // destination, so depth outside the 64x64 pass area must have come across too.
  shadow_fixture::RunResolve();
  RunOnCp([] {
    RunDeferredShadowResolvesIn(kDest, kDestBytes);
    SubmitAndWaitIdle();
  });
  EXPECT_EQ(WordsNot(kFarGuestWord), 0u);
  surface_fixture::ExpectNoValidationMessages();
}

// DFMNW_SHADOW_VERIFY: a deferred resolve is also dispatched and compared.
TEST(ShadowDeferralVerify, ADeferredResolveComparesWithNoDifferences) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  Scene& s = TheScene();
  FillDestination(0xCD);
  shadow_fixture::RunResolve();
  const ShadowVerifyCounters counters = ReadShadowVerifyCounters();
  // Every texel is compared, 1600 * 128 = 204800, which is also the figure in the summary text
  // below.
  EXPECT_EQ(counters.compared, kWidth * kHeight);
  EXPECT_EQ(counters.differ, 0u);
  EXPECT_EQ(counters.maxDiffBits, 0u);
  EXPECT_EQ(DeferralCounts().verifyDispatches, 1u);
  // The "[shadow]" summary's verify part gives the totals so far.
  testing::internal::CaptureStderr();
  renderer_harness::OnCommandProcessor([] { FrameEndSummaries(120); });
  const std::string summary = testing::internal::GetCapturedStderr();
  // rfind with position 0 tests only the start of the string, so the per-frame figures between
  // this prefix and the verify part are left open.
  EXPECT_EQ(summary.rfind("[shadow] on, per frame: ", 0), 0u) << summary;
  const std::string verify =
      " | verify: 1 resolves recorded, 204800 texels compared (mod 2^32), 0 differ, max |depth - texel| 0 (all so far)\n";
  // Has to stop the test if the summary is shorter: the unsigned subtraction in the next line
  // would wrap and substr would throw.
  ASSERT_GE(summary.size(), verify.size());
  EXPECT_EQ(summary.substr(summary.size() - verify.size()), verify) << summary;
  ASSERT_EQ(DeferredShadowResolves().size(), 1u);
  EXPECT_EQ(DeferredShadowResolves().front().pending, 0) << "its guest part ran with the dispatch";
  EXPECT_EQ(WordsNot(kFarGuestWord), 0u);
  EXPECT_EQ(TexelsNot(*s.texture, kOne), 0u);
  surface_fixture::ExpectNoValidationMessages();
}

// DFMNW_SHADOW_DEFER unset: a resolve that could be deferred is resolved as before, silently.
TEST(ShadowDeferralOff, NothingIsDeferredAndNothingPrinted) {
  ASSERT_TRUE(surface_fixture::BringUpRenderer());
  Scene& s = TheScene();
  FillDestination(0xCD);
  testing::internal::CaptureStderr();
  shadow_fixture::RunResolve();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("deferred"), std::string::npos) << log;
  EXPECT_TRUE(DeferredShadowResolves().empty());
  // With deferral off the target's depth isn't wrapped as a pooled image at all, and the guest
  // words are there straight after the resolve, without anything asking for them.
  EXPECT_EQ(s.target->pooledDepth, nullptr);
  EXPECT_EQ(s.texture->lentDepth, nullptr);
  EXPECT_EQ(WordsNot(kFarGuestWord), 0u);
  surface_fixture::ExpectNoValidationMessages();
}

}  // namespace
}  // namespace gpu::renderer
