// Resolves into cached textures: which texture a resolve may store into and the reason when
// none (a table over hand-made texture records), the dirty-page text, and on lavapipe the
// fused stores themselves: a whole and a partial store read back from the texture's image, the
// texture made current by the resolve's stamp, and a write outside a partial store while the
// resolve is recorded leaving the texture to load again; in processes of their own, the first
// fused store's once-only line, and a render-scale change releasing the scaled textures.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gpu/guard/guard.h"
#include "gpu/renderer/device_commands.h"
#include "gpu/renderer/dirty_pages.h"
#include "gpu/renderer/frame_end.h"
#include "gpu/renderer/options.h"
#include "gpu/renderer/render_scale_choice.h"
#include "gpu/renderer/resolve.h"
#include "gpu/renderer/resolve_textures.h"
#include "gpu/renderer/scaled_memory.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/texture.h"
#include "gpu/renderer/texture_slots.h"
#include "gpu/renderer/upload_log.h"
#include "tests/gpu/compute_once.h"
#include "tests/gpu/resolve_fixture.h"
#include "tests/gpu/surface_fixture.h"
#include "tests/support/log_text.h"
#include "tests/support/stderr_capture.h"

namespace gpu::renderer {
namespace {

using namespace resolve_fixture;
using test_support::StderrCapture;
namespace why = fuse_reason;

// A recorded dispatch first runs the test's hook: a "CPU" write while the resolve is recorded.
std::function<void()>& DispatchHook() {
  // Function-local, so the hook exists from its first use. A default std::function is empty and
  // tests false, so dispatches pass straight through until a test assigns one.
  static std::function<void()> hook;
  return hook;
}
// A global because the replacement in BringUp has to be a captureless lambda to convert to the
// Vulkan function pointer type, so it has nowhere else to keep the real entry point.
PFN_vkCmdDispatch g_realDispatch = nullptr;

// Wraps the dispatch command, then brings the renderer up. The static initialiser runs once per
// process, however many tests call this: if the replacement were itself saved as the real command,
// each dispatch would call itself without end. The wrap is registered before the renderer comes up
// so that its command table can carry it.
bool BringUp() {
  static const bool wrapped = [] {
    renderer_harness::WrapDeviceCommands([](DeviceCommands& commands) {
      g_realDispatch = commands.cmdDispatch;
      commands.cmdDispatch = [](VkCommandBuffer buffer, uint32_t x, uint32_t y, uint32_t z) {
        // Runs at recording time, before the real command is recorded, not when the GPU executes
        // the buffer. It runs for each dispatch while a hook is set, so a test that sets one has
        // to reset it before its next unrelated resolve.
        if (DispatchHook()) DispatchHook()();
        g_realDispatch(buffer, x, y, z);
      };
    });
    return true;
  }();
  return wrapped && surface_fixture::BringUpRenderer();
}

// Cases place textures below this address as well as at it: a destination of kBase inside a
// texture at kBase - 4096 is one 32x32 tile of 32-bit texels into it.
constexpr uint32_t kBase = 0x04000000u;

// A loaded tiled 32-bit 2D texture (or a cube of square faces), current as of now.
struct TextureSpec {
  uint32_t base = kBase;
  // Also used as the pitch, so a width of 256 is how a case makes a texture whose pitch differs
  // from a resolve of pitch 128.
  uint32_t width = 128;
  uint32_t height = 64;
  bool cube = false;
  // The two maps are filled independently. The cube cases clear this one and keep `ordered`, so
  // their texture can be found only through the address-ordered map.
  bool direct = true;   // in the map by base
  bool ordered = true;  // a candidate of partial stores
  bool scaled = false;  // a scaled-store texture instead
  // Runs once the record is filled in and stamped but before it is filed, so a changed base or
  // length is what the maps receive, and a write noted here is newer than the record's stamp.
  std::function<void(Texture&)> change;
};

// Owns hand-made texture records and files plain pointers to them in the renderer's global texture
// maps. The records sit behind unique_ptr, so a reference returned by Add stays valid when later
// calls grow the vector. The destructor takes the pointers out of the maps again, which keeps one
// test's records from reaching the next.
class Textures {
 public:
  ~Textures() { Clear(); }
  Texture& Add(const TextureSpec& s) {
    auto owned = std::make_unique<Texture>();
    Texture& t = *owned;
    t.image.image = reinterpret_cast<VkImage>(uintptr_t{1});  // never used by the choice
    t.width = s.width;
    t.height = s.height;
    t.base = s.base;
    t.cube = s.cube ? 1 : 0;
    t.layers = s.cube ? 6 : 1;
    t.untile.tiled = 1;
    t.untile.pitch = s.width;
    t.untile.bpbLog2 = 2;
    // Four bytes a texel: the default 128x64 gives 32768 bytes, or eight 4 KB tiles in two rows of
    // four. A 32x32 cube has 4096 bytes a face and 24576 for its six layers.
    t.untile.sliceBytes = s.width * s.height * 4;
    t.length = t.untile.sliceBytes * t.layers;
    t.loaded = 1;
    t.scaled = s.scaled ? 1 : 0;
    t.identity = s.scaled ? 0x1234 : 0;
    // Stamped with the current sequence, so writes noted by earlier cases at the same addresses
    // don't count against this record.
    t.writeSequence = guard::WriteSequence();
    if (s.change) s.change(t);
    TextureMaps& maps = TheTextures();
    if (s.scaled) {
      maps.scaledStores[t.base] = &t;
      // Kept at least as long as the longest record filed here, as is orderedDirectLongest below.
      // Both are updated after `change`, so they go by the final length.
      maps.scaledStoreLongest = std::max(maps.scaledStoreLongest, t.length);
    } else {
      if (s.direct) maps.directByBase[t.base] = &t;
      if (s.ordered) {
        maps.orderedDirect[t.base] = &t;
        maps.orderedDirectLongest = std::max(maps.orderedDirectLongest, t.length);
      }
    }
    owned_.push_back(std::move(owned));
    return t;
  }
  // Empties the maps before freeing the records, so no map holds a pointer to a freed one. It
  // clears whole maps, not just the entries Add made, and leaves byKey alone because Add doesn't
  // file there.
  void Clear() {
    TextureMaps& maps = TheTextures();
    maps.directByBase.clear();
    maps.orderedDirect.clear();
    maps.orderedDirectLongest = 0;
    maps.scaledStores.clear();
    maps.scaledStoreLongest = 0;
    owned_.clear();
  }

 private:
  std::vector<std::unique_ptr<Texture>> owned_;
};

// The options the choice is tested under. Cases name only the switch they change, so the defaults
// are the plain situation: whole stores into 2D textures allowed, partial stores and direct cubes
// not.
struct Switches {
  bool toTexture = true;
  bool partial = false;
  bool cube = false;
  bool scaledFuse = true;
};
// Starts from default Options, so settings not listed here keep their defaults in each case.
Options With(const Switches& s) {
  Options o;
  o.resolveToTexture = s.toTexture;
  o.fusePartial = s.partial;
  o.directCube = s.cube;
  o.scaledFuse = s.scaledFuse;
  return o;
}

// A resolve of (0, 0)-(right, bottom) at that pitch into `destination`, its range as the
// resolve works it out.
ResolveTextureInput Into(uint32_t destination, uint32_t pitch, int32_t right, int32_t bottom, uint32_t bppLog2 = 2) {
  // The range comes back as offsets from the destination, so start is made absolute and length is
  // their difference. At pitch 128 and 32 bits, 128x64 covers 32768 bytes and a single 32x32 tile
  // 4096.
  const ResolveRange range = DestinationRange({0, 0, right, bottom}, pitch, bppLog2, true, destination);
  ResolveTextureInput in;
  in.destination = destination;
  in.start = destination + range.start;
  in.length = range.end - range.start;
  in.pitch = pitch;
  in.bppLog2 = bppLog2;
  in.right = right;
  return in;
}

// Initialised by position, so the field order matters to the table. A tail of `nullptr, 1, 0, 32,
// 0, true` reads: no reason, textures[1] chosen, face 0, texels from 32, 0, a partial store.
struct ChoiceCase {
  const char* what;
  std::vector<TextureSpec> textures;
  ResolveTextureInput in;
  Switches switches;
  const char* reason;  // null: the texture `chosen` takes the store
  // An index into `textures`. Left at -1 beside a reason, it makes the test expect no texture at
  // all.
  int chosen = -1;
  uint32_t face = 0, texX = 0, texY = 0;
  bool partial = false;
};

const auto kUnloaded = [](Texture& t) { t.loaded = 0; };
// Notes a four-byte write one page into the texture, after Add has stamped it. With a base of
// kBase - 8192 the write lands at kBase - 4096, outside a store at kBase, yet the texture is still
// refused: a write anywhere in it counts.
const auto kWritten = [](Texture& t) { guard::NoteWrite(t.base + 4096, 4, guard::kWriterHostWrite, t.base + 4096); };

TEST(ResolveTextureChoice, WhichTextureTakesTheStoreAndWhyNot) {
  ASSERT_TRUE(BringUp());
  const uint32_t cube = kBase + 0x100000;  // 32x32 faces of 4 KB
  // The placements follow from 4 KB tiles of 32x32 texels. Five tiles into a 128-wide texture,
  // four tiles a row, is row 1, column 1: texels 32, 32. 0x20000 bytes into a 256-wide one, eight
  // tiles a row, is tile 32: row 4, so texel row 128. 8192 bytes into a cube of 4096-byte faces is
  // face 2, while 9216 leaves 1024 over. For the column limit, a 64-wide store starting at column
  // 32 would reach 96 in a texture 64 wide.
  const ChoiceCase cases[] = {
      {"a whole texture at the destination", {{}}, Into(kBase, 128, 128, 64), {}, nullptr, 0},
      {"a 16-bit resolve never fuses", {{}}, Into(kBase, 128, 128, 64, 1), {}, why::kNot32Bit},
      {"resolve-to-texture off", {{}}, Into(kBase, 128, 128, 64), {.toTexture = false}, why::kOff},
      {"nothing at the destination", {}, Into(kBase, 128, 128, 64), {}, why::kNoDirectTexture},
      {"not loaded", {{.change = kUnloaded}}, Into(kBase, 128, 128, 64), {}, why::kNotLoaded},
      {"a linear texture", {{.change = [](Texture& t) { t.untile.tiled = 0; }}}, Into(kBase, 128, 128, 64), {},
       why::kLayout},
      {"a 3D texture", {{.change = [](Texture& t) { t.volume = 1; }}}, Into(kBase, 128, 128, 64), {}, why::kLayout},
      {"a 24-bit depth read as float may take it", {{.change = [](Texture& t) { t.untile.conversion = 4; }}},
       Into(kBase, 128, 128, 64), {}, nullptr, 0},
      {"another conversion", {{.change = [](Texture& t) { t.untile.conversion = 2; }}}, Into(kBase, 128, 128, 64), {},
       why::kLayout},
      {"a texel offset", {{.change = [](Texture& t) { t.untile.offY = 1; }}}, Into(kBase, 128, 128, 64), {},
       why::kOffset},
      {"a texture larger than the resolve's range", {{}}, Into(kBase, 128, 32, 32), {}, why::kBeyondRange},
      {"written since its load", {{.change = kWritten}}, Into(kBase, 128, 128, 64), {}, why::kWrittenSinceLoad},
      // One at the destination with another pitch; one below it that would take part of the store.
      {"pitch differs, and without partial stores nothing else is tried",
       {{.base = kBase, .width = 256}, {.base = kBase - 4096}}, Into(kBase, 128, 32, 32), {}, why::kPitchDiffers},
      {"pitch differs, and the texture below takes part of the store",
       {{.base = kBase, .width = 256}, {.base = kBase - 4096}}, Into(kBase, 128, 32, 32), {.partial = true}, nullptr,
       1, 0, 32, 0, true},
      {"a tile row further down", {{}}, Into(kBase + 5 * 4096, 128, 32, 32), {.partial = true}, nullptr, 0, 0, 32, 32,
       true},
      {"8 KB into a cube of 4 KB faces lands on face 2 at texels 0, 0",
       {{.base = cube, .width = 32, .height = 32, .cube = true, .direct = false}}, Into(cube + 8192, 32, 32, 32),
       {.cube = true}, nullptr, 0, 2, 0, 0, true},
      {"1 KB further is not whole tiles",
       {{.base = cube, .width = 32, .height = 32, .cube = true, .direct = false}}, Into(cube + 9216, 32, 32, 32),
       {.cube = true}, why::kNotWholeTiles},
      {"a cube's face but a range past it",
       {{.base = cube, .width = 32, .height = 32, .cube = true, .direct = false}}, Into(cube + 8192, 32, 32, 64),
       {.cube = true}, why::kBeyondFace},
      {"direct cubes alone don't store into the middle of a 2D texture", {{.base = kBase - 4096}},
       Into(kBase, 128, 32, 32), {.cube = true}, why::kPartialOff},
      {"past the texture's columns", {{.base = kBase - 4096, .width = 64}}, Into(kBase, 64, 64, 32),
       {.partial = true}, why::kBeyondColumns},
      {"past the texture's end", {{.base = kBase - 4096, .height = 16}}, Into(kBase, 128, 32, 64), {.partial = true},
       why::kBeyondTexture},
      // The nearest fails on its own state, the next on its placement: the placement is kept.
      {"the first placement failure is the reason kept",
       {{.base = kBase - 4096, .change = kUnloaded}, {.base = kBase - 8192, .change = kWritten}},
       Into(kBase, 128, 32, 32), {.partial = true}, why::kWrittenSinceLoad},
      {"without a placement failure the first failure is kept",
       {{.base = kBase - 4096, .change = kUnloaded}, {.base = kBase - 8192, .width = 256}}, Into(kBase, 128, 32, 32),
       {.partial = true}, why::kNotLoaded},
      {"a texture whose base level ends before the destination is skipped",
       {{.base = kBase - 65536, .height = 4}, {.base = kBase - 0x20000, .width = 256, .height = 256}},
       Into(kBase, 256, 32, 32), {.partial = true}, nullptr, 1, 0, 0, 128, true},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case, so the maps hold just this case's textures and are emptied when the
    // iteration ends, also through the `continue` below.
    Textures textures;
    std::vector<Texture*> made;
    for (const TextureSpec& s : c.textures) made.push_back(&textures.Add(s));
    const ResolveTextureChoice choice = ChooseResolveTextures(c.in, With(c.switches));
    // Compares the text and takes two null pointers as equal, so a null reason in the table
    // demands a null reason here.
    EXPECT_STREQ(choice.directReason, c.reason);
    EXPECT_EQ(choice.direct, c.chosen < 0 ? nullptr : made[c.chosen]);
    // The face and texel position are checked only where a texture takes the store.
    if (choice.direct == nullptr) continue;
    EXPECT_EQ(choice.partial, c.partial);
    EXPECT_EQ(choice.face, c.face);
    EXPECT_EQ(choice.texX, c.texX);
    EXPECT_EQ(choice.texY, c.texY);
  }
}

// A scaled resolve gets two answers, one for the 1x texture and one for the scaled texture, each
// with its own reason. With scaled fusion off the 1x texture is refused too; with it on, the 1x
// texture may take the store while no scaled one does, as in the third case.
TEST(ResolveTextureChoice, ScaledResolvesAndTheirReasons) {
  ASSERT_TRUE(BringUp());
  struct Case {
    const char* what;
    bool scaledFuse, freshSlots;
    TextureSpec texture;
    const char* direct;
    const char* scaled;
  };
  // The second case has a scaled texture in place and still reports the fresh slots, so that
  // reason comes ahead of whatever state the texture is in. The cases with a scaled texture file
  // nothing in the 1x maps, which is why their direct answer is that no texture is there.
  const Case cases[] = {
      {"scaled fusion off", false, false, {}, why::kScaledResolve, why::kOff},
      {"fresh slots filled", true, true, {.scaled = true}, why::kNoDirectTexture, why::kFreshSlots},
      {"no scaled texture there", true, false, {}, nullptr, why::kNoScaledTexture},
      {"a scaled texture of another pitch", true, false, {.width = 256, .scaled = true}, why::kNoDirectTexture,
       why::kPitchDiffers},
      {"a scaled texture not loaded", true, false, {.scaled = true, .change = kUnloaded}, why::kNoDirectTexture,
       why::kNotLoaded},
      // This process has no scaled memory, so no page's samples are current.
      {"a scaled texture whose pages the scaled memory doesn't hold", true, false, {.scaled = true},
       why::kNoDirectTexture, why::kPagesNotCurrent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Textures textures;
    textures.Add(c.texture);
    ResolveTextureInput in = Into(kBase, 128, 128, 64);
    in.scaledWrite = true;
    in.freshSlots = c.freshSlots;
    // True in each case, so a scale mismatch can't be the reason behind any of the expected
    // answers.
    in.scaleMatches = true;
    const ResolveTextureChoice choice = ChooseResolveTextures(in, With({.scaledFuse = c.scaledFuse}));
    EXPECT_STREQ(choice.directReason, c.direct);
    EXPECT_STREQ(choice.scaledReason, c.scaled);
    // None of these cases ends with a scaled texture chosen; the table covers the refusals only.
    EXPECT_EQ(choice.scaled, nullptr);
  }
}

TEST(ResolveTextureLog, DirtyPagesAndResolveDestinations) {
  ASSERT_TRUE(BringUp());
  UploadLog* log = TheUploadLog();
  ASSERT_NE(log, nullptr) << "run with DFMNW_LOG_UPLOADS";
  constexpr uint32_t kFused = 0x05000000u, kUnfused = 0x05100000u;
  // An empty optional records a fused resolve and a string the reason it wasn't. An address
  // without an entry is described as a question mark.
  log->resolveDests[kFused] = {3, std::nullopt};
  log->resolveDests[kUnfused] = {3, std::string(why::kPitchDiffers)};
  EXPECT_EQ(DescribeResolveDest(kFused), "fused");
  EXPECT_EQ(DescribeResolveDest(kUnfused), "unfused: pitch differs");
  EXPECT_EQ(DescribeResolveDest(0x05200000u), "?");

  Textures textures;
  // 128 x 48 x 4 is 24576 bytes. Five of the six pages are written below; page 3 is left
  // untouched, which gives the expected 5/6.
  Texture& t = textures.Add({.base = kBase + 0x200000, .height = 48});  // 6 pages
  const uint32_t b = t.base;
  const uint64_t frame = TheRenderer().frame;
  // Writes carry the tag in force when they are noted. Tagging them two frames back is what prints
  // as -2f; the tag is set back to the current frame afterwards, so the second texture's writes
  // print as -0f.
  guard::SetTag(static_cast<uint32_t>(frame - 2));
  guard::NoteWrite(b, 4096, guard::kWriterHostWrite, b + 0x10);
  // For a resolve the noted address is its destination, not an address in the page. The text looks
  // it up among the recorded destinations, which is how the unfused reason entered above ends up
  // in the page's entry.
  guard::NoteWrite(b + 0x1000, 4096, guard::kWriterResolve, kUnfused);
  guard::NoteWrite(b + 0x2000, 4096, guard::kWriterCpuFault, b + 0x2004);
  // The address lies four bytes below the page that is marked, so this fault is counted apart as
  // cpu-fault-nbr instead of cpu-fault.
  guard::NoteWrite(b + 0x4000, 4096, guard::kWriterCpuFault, b - 4);  // a neighbour in the host page
  guard::NoteWrite(b + 0x5000, 4096, guard::kWriterGpuStore, b + 0x5000);
  guard::SetTag(static_cast<uint32_t>(frame));
  std::string text;
  std::set<std::string> reasons{"first"};
  LogDirtyPages(text, t, reasons);
  // Only the first four dirty pages are spelled out. The fifth, the gpu-store at b + 0x5000, shows
  // up in the tally after the bar alone, and the tally is in alphabetical order.
  EXPECT_EQ(text, fmt::format("dirty 5/6 pages, mips 0/0: [{:08X} host-write at {:08X} -2f] [{:08X} resolve dest "
                              "05100000 unfused: pitch differs -2f] [{:08X} cpu-fault at {:08X} -2f] [{:08X} "
                              "cpu-fault-nbr at {:08X} -2f] | cpu-fault 1 cpu-fault-nbr 1 gpu-store 1 host-write 1 "
                              "resolve 1",
                              b, b + 0x10, b + 0x1000, b + 0x2000, b + 0x2004, b + 0x4000, b - 4));
  // The entry put in beforehand survives: the writers' names are added to the caller's set, which
  // can thus gather them over several textures.
  EXPECT_EQ(reasons, (std::set<std::string>{"first", "cpu-fault", "cpu-fault-nbr", "gpu-store", "host-write",
                                            "resolve"}));

  // The other writers, a mip page among them.
  Texture& m = textures.Add({.base = kBase + 0x300000, .height = 16, .change = [](Texture& t) {
                               // 64 KB above the base, well clear of the two pages of the 128x16
                               // base level, so the mip page is counted separately as 1/1.
                               t.mipAddress = t.base + 0x10000;
                               t.mipLength = 4096;
                             }});
  guard::NoteWrite(m.base, 4096, guard::kWriterRange, m.base + 0x20);
  guard::NoteWrite(m.base + 0x1000, 4096, guard::kWriterCompared, m.base + 0x1040);
  guard::NoteWrite(m.mipAddress, 4096, guard::kWriterUnverified, m.mipAddress + 0x80);
  text.clear();
  reasons.clear();
  LogDirtyPages(text, m, reasons);
  EXPECT_EQ(text, fmt::format("dirty 2/2 pages, mips 1/1: [{:08X} range at {:08X} -0f] [{:08X} compared at {:08X} "
                              "-0f] [{:08X} unverified at {:08X} -0f] | compared 1 range 1 unverified 1",
                              m.base, m.base + 0x20, m.base + 0x1000, m.base + 0x1040, m.mipAddress,
                              m.mipAddress + 0x80));
  EXPECT_EQ(reasons, (std::set<std::string>{"compared", "range", "unverified"}));
}

// The texture a resolve stores into: a storage image of its own in the texture record.
struct DeviceTexture {
  // The image is made and destroyed by this struct; the texture record only borrows its handle and
  // view. The destructor's body destroys the image first, then the Textures member takes the
  // record out of the maps, so no resolve may run in between.
  surface_fixture::StorageImage image;
  Textures textures;
  Texture* texture = nullptr;
  DeviceTexture(uint32_t base, uint32_t width, uint32_t height, uint32_t endian) {
    // One unsigned 32-bit word a texel, so the readback compares bit patterns with no format
    // conversion in the way.
    image = surface_fixture::MakeStorageImage(VK_FORMAT_R32_UINT, width, height);
    texture = &textures.Add({.base = base, .width = width, .height = height});
    texture->image.image = image.image;
    texture->storageViews[0] = image.view;
    texture->storageViewCount = 1;
    // The tests here pass 2, the value under which the stored texels are expected to equal Swap of
    // the guest words.
    texture->untile.endian = endian;
  }
  ~DeviceTexture() { surface_fixture::DestroyStorageImage(image); }
  // Texel (x, y) of the image against the guest word the resolve stored for it.
  void ExpectTexels(uint32_t dest, uint32_t left, uint32_t top, uint32_t width, uint32_t height) {
    const std::vector<uint32_t> words = surface_fixture::ImageWords(image);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < image.height; ++y)
      for (uint32_t x = 0; x < image.width; ++x) {
        // Also guards the unsigned subtractions below: x - left and y - top are worked out only
        // where they can't wrap.
        const bool inside = x >= left && x < left + width && y >= top && y < top + height;
        const uint32_t guest =
            inside ? surface_reference::ReadWord(surface_fixture::Guest(),
                                                 dest + surface_reference::Tiled2DOffset(x - left, y - top, kSurfacePitch, 2))
                   : 0;
        const uint32_t expected = inside ? Swap(guest) : 0;
        // The count goes up on each mismatch, but only the first five are printed; the check after
        // the loops fails on the total.
        if (words[y * image.width + x] != expected && wrong++ < 5)
          ADD_FAILURE() << "texel " << x << "," << y << ": " << std::hex << words[y * image.width + x] << ", expected "
                        << expected;
      }
    EXPECT_EQ(wrong, 0u);
  }
};

// Fills the colour target the resolves read from. A failed ASSERT returns from this helper only,
// so the calling test carries on with the failure recorded.
void PrepareTarget() {
  EdramTarget* target = ColourTarget(0);
  ASSERT_NE(target, nullptr);
  Upload(*target, TargetBytes(0, target->hostWidth, target->hostHeight));
}

TEST(ResolveIntoTextures, AWholeStoreReadsBackTheResolvedTexelsAndMakesTheTextureCurrent) {
  ASSERT_TRUE(BringUp());
  // Needs the upload log to exist, as the log test above does, so these tests too run with
  // DFMNW_LOG_UPLOADS.
  TheUploadLog()->logging = true;
  PrepareTarget();
  DeviceTexture d(kDest, 128, 64, 2);
  const uint64_t loaded = d.texture->writeSequence;
  // Placeholder hashes, there only so that the check below can see the fused store drop them.
  d.texture->pageHashes = {1, 2};
  SetUpCopy({"8:8:8:8", 0, 6, 2}, false, 0, 0, 128, 64);
  std::string printed;
  {
    StderrCapture capture;
    RunResolve();
    printed = capture.Take();
  }
  // A fused store is an addition: guest memory has to receive the resolved words as well, and they
  // are the reference for the texels on the next line.
  ExpectGuestWords(ExpectedWords({"8:8:8:8", 0, 6, 2}, 128, 64, nullptr));
  d.ExpectTexels(kDest, 0, 0, 128, 64);
  EXPECT_GT(d.texture->writeSequence, loaded);
  // Equal to the last write over the range, not merely newer than before. The resolve's own write
  // then doesn't count as one since the load, which is what keeps the texture from being loaded
  // again.
  EXPECT_EQ(d.texture->writeSequence, guard::LastWrite(kDest, 128 * 64 * 4));
  EXPECT_FALSE(guard::WrittenSince(d.texture->base, d.texture->length, d.texture->writeSequence));
  EXPECT_TRUE(d.texture->pageHashes.empty());
  EXPECT_NE(printed.find(fmt::format("[upload] frame {} resolve dest 03000000 range 03000000+32768 rect 128x64 fmt 6 "
                                     "pitch 128 color fused | texture 03000000+32768 128x64 pitch 128 dirty 0/8 "
                                     "pages, mips 0/0: |\n",
                                     TheRenderer().frame)),
            std::string::npos)
      << printed;
  EXPECT_EQ(DescribeResolveDest(kDest), "fused");
  surface_fixture::ExpectNoValidationMessages();
}

TEST(ResolveIntoTextures, APartialStoreAndAWriteOutsideItMeanwhile) {
  ASSERT_TRUE(BringUp());
  TheUploadLog()->logging = true;
  PrepareTarget();
  DeviceTexture d(kDest, 128, 64, 2);
  const uint32_t dest = kDest + 4096;  // the second tile: texels from 32, 0
  SetUpCopy({"8:8:8:8", 0, 6, 2}, false, 0, 0, 32, 32, 0, dest);
  std::string printed;
  {
    StderrCapture capture;
    RunResolve();
    printed = capture.Take();
  }
  d.ExpectTexels(dest, 32, 0, 32, 32);
  // The stamp covers the whole texture although only one tile was stored. That holds only while
  // the rest was current already, which is the condition the second half of this test breaks.
  EXPECT_EQ(d.texture->writeSequence, guard::LastWrite(dest, 4096));
  EXPECT_NE(printed.find("color fused (texels from 32,0) | texture 03000000+32768"), std::string::npos) << printed;

  // A "CPU" write into the texture beside the resolve's tile while the resolve is recorded.
  const uint64_t before = d.texture->writeSequence;
  // The fourth tile of the top row, texels from 96, 0: inside the texture but outside the
  // resolve's bytes at 0x1000 to 0x1FFF. The hook runs after the texture has been chosen, so the
  // choice itself can't refuse it.
  DispatchHook() = [] { guard::NoteWrite(kDest + 0x3000, 4, guard::kWriterHostWrite, kDest + 0x3000); };
  {
    StderrCapture capture;
    RunResolve();
    printed = capture.Take();
  }
  // Cleared at once, since the hook would otherwise run in the dispatches of later tests in this
  // process.
  DispatchHook() = nullptr;
  // The stamp stays at its old value. Raising it to the resolve's write could cover up the write
  // beside it, and the texture would keep stale texels there; left behind, it makes the next use
  // load the whole texture again.
  EXPECT_EQ(d.texture->writeSequence, before) << "current although written outside the store";
  EXPECT_TRUE(guard::WrittenSince(d.texture->base, d.texture->length, d.texture->writeSequence));
  EXPECT_EQ(DescribeResolveDest(dest), "unfused: texture written outside it meanwhile");
  EXPECT_NE(printed.find(fmt::format("[upload] frame {} resolve dest 03001000: stored into 03000000, but the texture "
                                     "was written outside it meanwhile: loaded again\n",
                                     TheRenderer().frame)),
            std::string::npos)
      << printed;
  surface_fixture::ExpectNoValidationMessages();
}

// Through texture loading: a tiled format-6 texture loaded on the direct path takes a whole
// resolve into its memory, holds the resolved texels and is not uploaded again.
TEST(ResolveIntoTextures, ALoadedTextureTakesTheStoreAndIsNotUploadedAgain) {
  ASSERT_TRUE(BringUp());
  PrepareTarget();
  constexpr uint32_t kTexture = 0x03100000u;
  // Static, so that the captureless lambda passed to the command processor can name it.
  static constexpr uint32_t kSlot = 1;  // slot 0's words are the resolve's vertex fetch
  surface_fixture::FillGuest(kTexture, 128 * 64 * 4, 7);
  uint32_t* v = renderer_harness::Registers().values;
  // The pitch goes in units of 32 texels, 128 / 32 = 4, and the size as width and height less one.
  // The format number is simply or-ed into the address word, which works because the texture's
  // address is 4 KB aligned and leaves the low bits free.
  const uint32_t words[6] = {2u | (128u / 32) << 22 | 1u << 31, 6u | 2u << 6 | kTexture, 127u | 63u << 13,
                             0x688u << 1, 0, 1u << 9};
  // Writes the same fetch words before each load, so both calls ask for the identical texture and
  // the second can only differ in whether it uploads.
  const auto load = [&] {
    std::memcpy(v + kTextureFetchRegister + 6 * kSlot, words, sizeof words);
    renderer_harness::OnCommandProcessor([] {
      BeginCommandBuffer();
      VkSampler sampler = VK_NULL_HANDLE;
      LoadTexture(kSlot, kFetch2D, sampler);
      SubmitAndWaitIdle();
    });
  };
  load();
  Texture* texture = FindDirectTexture(kTexture);
  ASSERT_NE(texture, nullptr) << "not loaded on the direct path";
  ASSERT_EQ(texture->loaded, 1);
  // Taken after the first load, so one more upload in the second would show. The count alone
  // wouldn't prove the texels right, hence the shader readback that follows.
  const uint64_t uploads = TextureCounts().uploads;
  SetUpCopy({"8:8:8:8", 0, 6, 2}, false, 0, 0, 128, 64, 0, kTexture);
  RunResolve();
  load();
  EXPECT_EQ(TextureCounts().uploads, uploads) << "uploaded again after the fused resolve";
  // The texels as a shader samples them, through the texture's own view.
  const char* glsl = R"(#version 450
layout(local_size_x = 64) in;
layout(binding = 0) uniform sampler2D t;
layout(std430, binding = 1) buffer Out { uint texels[]; };
void main() {
  uint i = gl_GlobalInvocationID.x;
  texels[i] = packUnorm4x8(texelFetch(t, ivec2(i % 128u, i / 128u), 0));
})";
  vk_harness::Buffer out = vk_harness::CreateBuffer(128 * 64 * 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
  // 128 groups of 64 invocations make 8192, one for each texel of 128x64. The view is asked for
  // with the same 0x688 the fetch words carry.
  ASSERT_EQ(compute_once::Run(glsl,
                              {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_NULL_HANDLE, texture->GetView(0x688),
                                TheRenderer().defaultSampler},
                               {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, out.buffer}},
                              128),
            "");
  const auto* texels = static_cast<const uint32_t*>(out.mapped);
  uint32_t wrong = 0;
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 128; ++x) {
      const uint32_t texel = texels[y * 128 + x];
      const uint32_t guest =
          surface_reference::ReadWord(surface_fixture::Guest(), kTexture + surface_reference::Tiled2DOffset(x, y, 128, 2));
      // The shader packs the sampled bytes back into one word, so the expected value is again Swap
      // of the guest word, read at the tiled offset for a pitch of 128.
      if (texel != Swap(guest) && wrong++ < 5)
        ADD_FAILURE() << "texel " << x << "," << y << ": " << std::hex << texel << ", expected " << Swap(guest);
    }
  vk_harness::DestroyBuffer(out);
  EXPECT_EQ(wrong, 0u);
  surface_fixture::ExpectNoValidationMessages();
}

// In a process of its own, so that no fused store came before: the first resolve that stores
// into a cached texture says so once, and later ones, whole or partial, don't again; an
// unfused resolve never does.
TEST(ResolveIntoTexturesFirst, TheFirstFusedStoreIsToldOnce) {
  ASSERT_TRUE(BringUp());
  PrepareTarget();
  DeviceTexture d(kDest, 128, 64, 2);
  // Captures each resolve's output separately, so a once-only line can be pinned to the resolve
  // that printed it.
  const auto resolve = [](uint32_t dest, int32_t right, int32_t bottom) {
    SetUpCopy({"8:8:8:8", 0, 6, 2}, false, 0, 0, right, bottom, 0, dest);
    StderrCapture capture;
    RunResolve();
    return capture.Take();
  };
  // Neither of the two lines contains the other, so each can be searched for alone; their common
  // start, "[renderer] resolves store", is searched for where neither may appear.
  const std::string kLine = "[renderer] resolves store into cached textures too";
  const std::string kPartLine = "[renderer] resolves store into part of cached textures too";
  // 1 MB above the texture, where nothing is cached. It comes first to show that an unfused
  // resolve neither prints the line nor uses up its one chance.
  std::string printed = resolve(kDest + 0x100000, 128, 64);
  EXPECT_EQ(DescribeResolveDest(kDest + 0x100000), "unfused: no direct texture there");
  EXPECT_EQ(printed.find("[renderer] resolves store"), std::string::npos) << printed;
  printed = resolve(kDest, 128, 64);
  EXPECT_EQ(DescribeResolveDest(kDest), "fused");
  EXPECT_EQ(test_support::Occurrences(printed, kLine), 1u) << printed;
  EXPECT_NE(printed.find(kLine + " (the first: 128x64 at 03000000)\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find(kPartLine), std::string::npos) << printed;
  printed = resolve(kDest, 128, 64);
  EXPECT_EQ(printed.find("[renderer] resolves store"), std::string::npos) << printed;
  printed = resolve(kDest + 4096, 32, 32);
  EXPECT_EQ(DescribeResolveDest(kDest + 4096), "fused");
  EXPECT_EQ(printed.find(kLine), std::string::npos) << printed;
  // The first partial store has a once-only line of its own, printed even though a whole store was
  // announced before. The 128x64 in it is the texture's size, not that of the 32x32 resolve.
  EXPECT_NE(printed.find(kPartLine + " (the first: 128x64 at 03001000, texels from 32,0)\n"), std::string::npos)
      << printed;
  surface_fixture::ExpectNoValidationMessages();
}

constexpr uint32_t kScaledPitch = 640;  // inside the scaled pitches

// A scaled resolve of a 640 x 64 target rectangle into kDest, which makes its pages current.
void ScaledResolveOf640x64() {
  EdramTarget* target = nullptr;
  renderer_harness::OnCommandProcessor([&] {
    // The target is looked up on the command processor, and the lambda has to have finished when
    // the call returns, as the pointer it sets is used right after.
    target = GetEdramTarget(0, 0, false, kScaledPitch);
    SubmitAndWaitIdle();
  });
  Upload(*target, TargetBytes(0, target->hostWidth, target->hostHeight));
  SetUpCopy({"scaled", 0, 6, 0}, false, 0, 0, static_cast<int32_t>(kScaledPitch), 64);
  uint32_t* v = renderer_harness::Registers().values;
  // Written after SetUpCopy so that the resolve runs with the wider pitch: the first register
  // takes 640, the second the height of 64 in its upper half and 640 in its lower.
  v[0x2000] = kScaledPitch;
  v[0x231A] = 64u << 16 | kScaledPitch;
  RunResolve();
}

// Slot 1: the 640 x 64 tiled format-6 texture at kDest, looked up as a draw into scaled targets
// does (slot 0 is the resolve's vertex fetch); the texture made, scaled while scaled memory is up.
Texture* LoadAtTheScale() {
  uint32_t* v = &renderer_harness::Registers().values[kTextureFetchRegister + 6];
  const uint32_t words[6] = {2u | (kScaledPitch / 32) << 22 | 1u << 31, 6u | kDest, (kScaledPitch - 1) | 63u << 13,
                             0x688u << 1, 0, 1u << 9};
  std::memcpy(v, words, sizeof words);
  Texture* texture = nullptr;
  renderer_harness::OnCommandProcessor([&] {
    // Raised for this one lookup and lowered straight after, so that the plain lookups through the
    // slot cache aren't made as for a scaled draw.
    TheTextureSlots().drawScaled = true;
    VkSampler sampler = VK_NULL_HANDLE;
    LoadTexture(1, kFetch2D, sampler);
    TheTextureSlots().drawScaled = false;
    SubmitAndWaitIdle();
  });
  // Found by walking the map rather than from the load's result. A 1x and a scaled texture can
  // both exist at kDest, so the scaled flag has to agree with whether scaled memory is up. Gives
  // null if no texture matches.
  for (const auto& [key, t] : TheTextures().byKey)
    if (t->base == kDest && (t->scaled != 0) == (ScaledMemory() != nullptr)) texture = t.get();
  return texture;
}

// Slot 2: a 64 x 64 tiled format-6 texture at `base`, through the slot cache.
VkImageView LookUpPlain(uint32_t base) {
  uint32_t* v = &renderer_harness::Registers().values[kTextureFetchRegister + 12];
  const uint32_t words[6] = {2u | 1u << 31, 6u | 2u << 6 | base, 63u | 63u << 13, 0x688u << 1, 0, 1u << 9};
  std::memcpy(v, words, sizeof words);
  VkImageView view = VK_NULL_HANDLE;
  renderer_harness::OnCommandProcessor([&] {
    VkSampler sampler = VK_NULL_HANDLE;
    view = GetTextureSlot(2, kFetch2D, sampler);
    SubmitAndWaitIdle();
  });
  return view;
}

// At a raised render scale, in a process of its own: the frame end's switch of the render
// scale releases the scaled texture (no map keeps it) and keeps the 1x one the slot cache
// holds, which the moved epoch makes a full lookup find again; after the switch back a load
// makes the scaled texture again.
TEST(TextureReleases, ARenderScaleChangeReleasesTheScaledTexturesAndKeepsThe1xOnes) {
  ASSERT_TRUE(BringUp());
  const RenderScale scale = RenderScales().inForce;
  ASSERT_NE(scale, kOneToOne) << "run at a raised render scale";
  TextureSlotCache& cache = TheTextureSlots();
  ASSERT_TRUE(cache.enabled);
  constexpr uint32_t kPlain = 0x03400000u;
  surface_fixture::FillGuest(kPlain, 0x4000, 3);
  // Looked up before any scaled resolve, so the entry is filled in an epoch that the scaled
  // memory's set-up then leaves behind.
  const VkImageView plainView = LookUpPlain(kPlain);
  Texture* plain = cache.slots[kFetch2D][2].texture;
  ASSERT_NE(plain, nullptr);
  ScaledResolveOf640x64();
  ASSERT_NE(ScaledMemory(), nullptr);
  const Texture* scaled = LoadAtTheScale();
  ASSERT_NE(scaled, nullptr) << "no scaled copy";
  EXPECT_EQ(scaled->guestWidth, kScaledPitch);
  // Whether scaled textures are filed as store targets depends on this flag, so it is read while
  // the scaled memory is up and decides the expected count here and after the switch back.
  const bool stored = TheScaledMemory().direct;
  EXPECT_EQ(TheTextures().scaledStores.count(kDest), stored ? 1u : 0u);
  // The scaled memory's set-up moved the epoch: the entry is filled again in this one.
  EXPECT_EQ(LookUpPlain(kPlain), plainView);
  EXPECT_EQ(cache.slots[kFetch2D][2].epoch, cache.epoch);

  // Taken once the plain entry has been refilled in the current epoch, so the change seen below is
  // the switch's own.
  const uint32_t epoch = cache.epoch;
  const uint64_t uploads = TextureCounts().uploads;
  std::string printed;
  {
    StderrCapture capture;
    // Run on the command processor, as the lookups are. The count of 1 in the printed line means
    // that the plain texture was not among those replaced.
    renderer_harness::OnCommandProcessor([] { SwitchRenderScale(kOneToOne, "a test's"); });
    printed = capture.Take();
  }
  EXPECT_NE(printed.find(" and 1 scaled textures replaced in "), std::string::npos) << printed;
  TextureMaps& maps = TheTextures();
  // From here on `scaled` points to a released texture and is only compared as an address, not
  // read through. No texture is made between the switch and these checks, so a match would mean a
  // leftover pointer.
  for (const auto& [key, t] : maps.byKey) {
    EXPECT_NE(t.get(), scaled);
    EXPECT_EQ(t->scaled, 0);
  }
  EXPECT_EQ(maps.scaledStores.count(kDest), 0u);
  for (const Texture* owner : TheScaledMemory().tables.pageOwner) EXPECT_NE(owner, scaled);
  EXPECT_EQ(maps.directByBase.at(kPlain), plain) << "a 1x texture stays";
  EXPECT_NE(cache.epoch, epoch);
  // Exactly one more full lookup shows that the old entry wasn't trusted after the epoch moved;
  // the same view and an unchanged upload count show that the lookup found the kept texture
  // instead of making another.
  const uint64_t lookups = cache.counts.fullLookups;
  EXPECT_EQ(LookUpPlain(kPlain), plainView);
  EXPECT_EQ(cache.counts.fullLookups, lookups + 1) << "the entry died with the epoch";
  EXPECT_EQ(TextureCounts().uploads, uploads) << "and its texture wasn't loaded again";

  // At 1x the same fetch is a 1x texture; back at the scale, a scaled copy again.
  const Texture* at1x = LoadAtTheScale();
  ASSERT_NE(at1x, nullptr);
  EXPECT_EQ(at1x->scaled, 0);
  {
    StderrCapture quiet;
    renderer_harness::OnCommandProcessor([&] { SwitchRenderScale(scale, "a test's"); });
  }
  // The resolve is repeated because the switch to 1x took the scaled memory down: its pages have
  // to be made current again before a load can produce a scaled copy.
  ScaledResolveOf640x64();
  ASSERT_NE(ScaledMemory(), nullptr);
  // Read after the resolve, so the one extra scaled store expected below belongs to the load
  // alone.
  const uint64_t stores = TextureCounts().scaledStores;
  const Texture* again = LoadAtTheScale();
  ASSERT_NE(again, nullptr) << "no scaled copy after the switch back";
  EXPECT_EQ(again->loaded, 1);
  EXPECT_EQ(TextureCounts().scaledStores, stores + 1);
  EXPECT_EQ(maps.scaledStores.count(kDest), stored ? 1u : 0u);
  surface_fixture::ExpectNoValidationMessages();
}

}  // namespace
}  // namespace gpu::renderer
