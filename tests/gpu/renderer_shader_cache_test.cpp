// The shader cache: keys, records, the microcode cache by address and its verification, the
// failed-translation line, the grade pass's patch on fixture texts and the depth-only record.
// No device is needed: the renderer is marked on with a context it never calls.

#include <gtest/gtest.h>

#include <byteswap.h>

#include <string>
#include <vector>

#include "gpu/diagnostics.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/shader_cache.h"
#include "gpu/renderer/state.h"
#include "gpu/shader/translator.h"
#include "tests/gpu/shader_test_util.h"
#include "tests/support/stderr_capture.h"
#include "video/vulkan_context.h"

namespace gpu::renderer {
namespace {

using test_support::StderrCapture;

// Guest order: the assembler's host-order words byte-swapped, as they lie in guest memory.
std::vector<uint32_t> GuestWords(std::string_view program) {
  std::vector<uint32_t> words = shader_test::Assemble(program);
  for (uint32_t& w : words) w = bswap_32(w);
  return words;
}

const std::string kVertex = "exec_end a\nclause a\nmad o62, r0.x, c0, c1\nmov o0, r0\n";
const std::string kPixel = "exec_end a\nclause a\nmov o0, r0\n";
// Assembles to as many words as kPixel, which KeysAndRecords asserts, so only the contents tell
// the two apart.
const std::string kOtherPixel = "exec_end a\nclause a\nmul o0, r0, c2\n";
// A fetch past the 96 vertex fetch slots: the translator refuses it.
const std::string kRefused = "exec_end a\nclause a\nvfetch r1, r0.x, vc31.3 fmt=38 stride=4\nmov o0, r1\n";

// The shader cache and the renderer are process-wide and keep their records from test to test.
// Tests therefore compare most counters with values taken just before, and SetUp restores only the
// two switches that tests change.
class ShaderCacheTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static because the renderer keeps the pointer after this function returns.
    static video::VulkanContext context{};
    TheRenderer().context = &context;  // on: LoadShader runs its body
  }
  void SetUp() override {
    MicrocodeCache& mc = Shaders().microcode;
    mc.enabled = true;
    mc.verify = false;
  }
  // The vector's storage plays the part of guest memory: its data pointer is the address the
  // microcode cache looks up, so two vectors with equal words are two addresses.
  static void Load(uint32_t type, const std::vector<uint32_t>& words) {
    LoadShader(type, words.data(), static_cast<uint32_t>(words.size()));
  }
  static Shader* Current(uint32_t type) { return type == 0 ? Shaders().currentVertex : Shaders().currentPixel; }
};

TEST_F(ShaderCacheTest, KeysAndRecords) {
  const std::vector<uint32_t> words = GuestWords(kPixel);
  const uint32_t n = static_cast<uint32_t>(words.size());
  // The same words as either type: the type enters the start state.
  EXPECT_NE(ShaderKey(0, words.data(), n), ShaderKey(1, words.data(), n));

  const std::vector<uint32_t> first = words, second = words;  // two guest addresses
  Load(1, first);
  Shader* record = Current(1);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->key, ShaderKey(1, words.data(), n));
  EXPECT_EQ(record->type, 1u);
  EXPECT_TRUE(record->translation.ok) << record->translation.error;
  // Taken after the first load. The second one comes from a new address, so it can reach the
  // record only through its key, and must do so without translating again.
  const uint64_t translated = Shaders().shadersTranslated;
  Load(1, second);
  EXPECT_EQ(Current(1), record);
  EXPECT_EQ(Shaders().shadersTranslated, translated);  // one record, translated once

  // The same address reloaded with other words: a new key, and the entry holds the new words.
  const std::vector<uint32_t> other = GuestWords(kOtherPixel);
  // With equal counts, the reload below can't be told apart by size and has to go through the
  // comparison of the words.
  ASSERT_EQ(other.size(), words.size());
  std::vector<uint32_t> address = first;
  Load(1, address);
  // Held by reference, so the checks after the reload see the entry as it was rewritten. The index
  // depends on the address alone, which doesn't change.
  const MicrocodeEntry& entry = Shaders().microcode.entries[MicrocodeEntryIndex(address.data())];
  // Assigning a vector of equal size fits the existing capacity, so data() stays the same pointer.
  address = other;  // same storage, changed words
  const uint64_t comparedBefore = Shaders().microcode.bytesCompared;
  const uint64_t foundBefore = Shaders().microcode.foundByAddress;
  Load(1, address);
  EXPECT_NE(Current(1), record);
  EXPECT_EQ(Current(1)->key, ShaderKey(1, other.data(), n));
  EXPECT_EQ(entry.copy, other);
  EXPECT_EQ(entry.shader, Current(1));
  // Address, count and type matched, the words didn't: compared, and a miss.
  EXPECT_EQ(Shaders().microcode.bytesCompared, comparedBefore + 4ull * n);
  EXPECT_EQ(Shaders().microcode.foundByAddress, foundBefore);
  // The miss above stored the new words, so the same load now matches and counts as found by
  // address.
  Load(1, address);
  EXPECT_EQ(Shaders().microcode.foundByAddress, foundBefore + 1);
}

TEST_F(ShaderCacheTest, NothingChangesForAnotherTypeNoWordsOrNoDevice) {
  const std::vector<uint32_t> words = GuestWords(kVertex);
  // Loaded first so that there is a current vertex shader for the ignored calls to leave in place.
  Load(0, words);
  Shader* vertex = Current(0);
  Shader* pixel = Current(1);
  const size_t records = Shaders().map.size();
  const uint64_t lookups = Shaders().microcode.lookups;
  const std::vector<uint32_t> other = GuestWords(kOtherPixel);
  // Three calls that must be ignored: a type that is neither 0 nor 1, a count of zero, and a
  // renderer without a context. The unchanged lookup count shows that they return before touching
  // the cache.
  LoadShader(2, other.data(), static_cast<uint32_t>(other.size()));
  LoadShader(0, other.data(), 0);
  const video::VulkanContext* context = TheRenderer().context;
  TheRenderer().context = nullptr;
  LoadShader(0, other.data(), static_cast<uint32_t>(other.size()));
  // Put back at once, because the suite sets the context only once and later tests need the
  // renderer on.
  TheRenderer().context = context;
  EXPECT_EQ(Current(0), vertex);
  EXPECT_EQ(Current(1), pixel);
  EXPECT_EQ(Shaders().map.size(), records);
  EXPECT_EQ(Shaders().microcode.lookups, lookups);
}

TEST_F(ShaderCacheTest, RefusedShaderIsToldOnce) {
  const std::vector<uint32_t> words = GuestWords(kRefused);
  const uint64_t key = ShaderKey(0, words.data(), static_cast<uint32_t>(words.size()));
  StderrCapture capture;
  // Two copies make two addresses, so the second load misses the address cache and has to find the
  // failed record by its key.
  std::vector<uint32_t> a = words, b = words;
  Load(0, a);
  Load(0, b);
  Shaders().microcode.enabled = false;  // and without the address cache
  Load(0, a);
  // The slot number comes from the operand vc31.3: 31 * 3 + 3 = 96, one past the last valid slot,
  // 95.
  const std::string expected = "[renderer] " + ShaderName(0, key) +
                               ": translation failed: vertex fetch slot 96 outside the fetch constants\n";
  EXPECT_EQ(capture.Take(), expected);
  // A refused shader still gets a record and becomes current, marked as not ok. Keeping it is what
  // stops later loads from translating, and complaining, again.
  ASSERT_NE(Current(0), nullptr);
  EXPECT_FALSE(Current(0)->translation.ok);
}

TEST_F(ShaderCacheTest, VerificationPrintsOnlyMismatchesAndAtMostFifty) {
  Shaders().microcode.verify = true;
  std::vector<uint32_t> words = GuestWords(kVertex);
  StderrCapture capture;
  // The first load fills the entry; the next two hit it and are checked against the hash, which
  // agrees, so nothing is printed.
  Load(0, words);
  Load(0, words);
  Load(0, words);
  EXPECT_EQ(capture.Take(), "");
  EXPECT_EQ(Shaders().microcode.mismatches, 0u);

  // An entry whose record isn't what the words hash to: a mismatch at every hit.
  MicrocodeEntry& entry = Shaders().microcode.entries[MicrocodeEntryIndex(words.data())];
  Shader stranger;
  // A key the words can't be expected to hash to. It is printed as 16 hex digits, which is the
  // "cached" number looked for below.
  stranger.key = 0x1234;
  entry.shader = &stranger;
  // Sixty hits against a print limit of fifty: the text stops at 50 lines while the mismatch count
  // goes on to 60.
  for (int i = 0; i < 60; ++i) Load(0, words);
  const std::string text = capture.Take();
  EXPECT_EQ(shader_test::CountOf(text, "[cpverify] shader at "), 50u);
  EXPECT_NE(text.find(" dwords, type 0): cached 0000000000001234, hash finds "), std::string::npos);
  EXPECT_EQ(Shaders().microcode.mismatches, 60u);
  EXPECT_EQ(Current(0), &stranger);  // verification only reports
  entry.shader = nullptr;
}

// This record has no microcode to hash, so it sits in the map under a fixed key. It is made once:
// a second call returns the same pointer, and FindShader reaches it like any other.
TEST_F(ShaderCacheTest, DepthOnlyRecord) {
  Shader* shader = DepthOnlyFragmentShader();
  EXPECT_EQ(DepthOnlyFragmentShader(), shader);
  EXPECT_EQ(shader->key, 0xDE97400000000001ull);
  EXPECT_EQ(shader->type, 1u);
  EXPECT_EQ(FindShader(0xDE97400000000001ull), shader);
  const shader::TranslatedShader& t = shader->translation;
  EXPECT_TRUE(t.ok);
  EXPECT_TRUE(t.compactConstants);
  EXPECT_EQ(t.glsl, "#version 460\nvoid main()\n{\n}\n");
  // The fields are joined with OR, so a single comparison with 0 fails if any of the six has a bit
  // set.
  EXPECT_EQ(t.registerCount | t.interpolantsWritten | t.colorTargetsWritten | t.textures2D | t.textures3D |
                t.texturesCube,
            0u);
  EXPECT_FALSE(t.relativeConstants);
  for (uint64_t word : t.constantsRead) EXPECT_EQ(word, 0u);
}

// The grade pass's four pieces, in order, in a fixture text.
const std::string kA =
    "        vec4 vres = (xmul(r[2].zyxx, u.c[pc.psConstBase + 1u].xxxx) + r[1].zyxx);\n"
    "        r[0].x = vres.x;\n        r[0].y = vres.y;\n        r[0].z = vres.z;\n";
const std::string kB =
    "        vec4 tdata = texture(t2d_1, vec2(r[3].x, r[3].y), fetchLodBias(1u));\n        r[0].y = tdata.z;\n";
const std::string kC = "void main()\n{\n";
const std::string kD = "#ifdef ALPHA_TEST\n";

TEST(GradePass, PatchedIntoExactlyTheExpectedText) {
  // Pins the lengths of the two long pieces, so an accidental edit to a fixture fails here rather
  // than as a puzzling mismatch further down.
  ASSERT_EQ(kA.size(), 157u);
  ASSERT_EQ(kB.size(), 103u);
  // The filler lines between the pieces show that text the patch doesn't look for is carried over
  // unchanged.
  std::string text = "#version 460\n" + kC + "    // before A\n" + kA + "    // between\n" + kB + "    // after\n" +
                     kD + "#endif\n}\n";
  // Insertions go after main's brace, after A, after B and before the alpha test. hdrPre must be
  // saved before the clamp: a vres.x of 2.5 leaves 1.0 in r[0].x, and the excess 1.5 is added to
  // the output's z, scaled by the vignette and a constant.
  const std::string expected =
      "#version 460\n" + kC +
      "    const bool hdrOn = (pc.flags & 0x80000000u) != 0u;  // kHdrGradeFlag\n"
      "    vec3 hdrPre = vec3(0.0);\n    float hdrVignette = 1.0;\n"
      "    // before A\n" +
      kA + "        hdrPre = vres.xyz;\n        if (hdrOn) r[0].xyz = clamp(r[0].xyz, 0.0, 1.0);\n" +
      "    // between\n" + kB + "        hdrVignette = tdata.z;\n" + "    // after\n" +
      "    if (hdrOn)  // the light above the LUT's range, as the LUT's output is scaled\n"
      "        o_color[0].xyz += max(hdrPre.zyx - 1.0, vec3(0.0)) * (hdrVignette * u.c[pc.psConstBase + 0u].x);\n" +
      kD + "#endif\n}\n";
  // With scalar registers the translator has already turned every r[N] into rN: the patch
  // finds its anchors and inserts its own lines in that form too.
  for (const bool scalarRegisters : {false, true}) {
    SCOPED_TRACE(scalarRegisters ? "scalar registers" : "register array");
    std::string translated = text, wanted = expected;
    // The expected text goes through the same rewrite as the input, so the inserted lines are
    // compared in variable form as well.
    if (scalarRegisters) {
      ASSERT_TRUE(shader::RewriteRegisterVariables(translated, 0));
      ASSERT_TRUE(shader::RewriteRegisterVariables(wanted, 0));
      ASSERT_EQ(translated.find("r["), std::string::npos);
    }
    // Starts false here and true in the tests that expect no patch, so the function has to write
    // the flag on both outcomes.
    bool patched = false;
    EXPECT_EQ(PatchGradePass(kGradePassKey, 1, true, translated, patched),
              "[renderer] HDR: the grade pass (ps_e1db6ca59e1163be) can take its scene's float copy\n");
    EXPECT_TRUE(patched);
    EXPECT_EQ(translated, wanted);
  }
}

// The patch wants main, a single A, B and the alpha test, in that order. Each case breaks one of
// these conditions; the text must then come back untouched, with a line saying that the highlights
// are off.
TEST(GradePass, OtherShapesStayAsTranslated) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"a second copy of A", kC + kA + kA + kB + kD},
      {"B before A", kC + kB + kA + kD},
      {"main after A", kA + kC + kB + kD},
      {"no alpha test after B", kC + kD + kA + kB},
      {"no B", kC + kA + kD},
  };
  for (const Case& c : cases) {
    for (const bool scalarRegisters : {false, true}) {
      std::string translated = c.text;
      if (scalarRegisters) ASSERT_TRUE(shader::RewriteRegisterVariables(translated, 0));
      // Copied after the register rewrite, so the comparison sees only what the patch itself did.
      const std::string before = translated;
      bool patched = true;
      EXPECT_EQ(PatchGradePass(kGradePassKey, 1, true, translated, patched),
                "[renderer] HDR: the grade pass (ps_e1db6ca59e1163be) isn't the one expected: no float highlights\n")
          << c.name << (scalarRegisters ? ", scalar registers" : "");
      EXPECT_FALSE(patched) << c.name;
      EXPECT_EQ(translated, before) << c.name;
    }
  }
}

// The text would fit, so the outcome rests on the three conditions alone: the key, the pixel type
// and a successful translation. Each case fails just one of them, and the empty line keeps
// ordinary shaders out of the log.
TEST(GradePass, OnlyTheGradePassAsksForIt) {
  const std::string fits = kC + kA + kB + kD;
  struct Case {
    uint64_t key;
    uint32_t type;
    bool ok;
  };
  const Case cases[] = {{kGradePassKey + 1, 1, true}, {kGradePassKey, 0, true}, {kGradePassKey, 1, false}};
  for (const Case& c : cases) {
    std::string text = fits;
    bool patched = true;
    EXPECT_EQ(PatchGradePass(c.key, c.type, c.ok, text, patched), "");
    EXPECT_FALSE(patched);
    EXPECT_EQ(text, fits);
  }
}

}  // namespace
}  // namespace gpu::renderer
