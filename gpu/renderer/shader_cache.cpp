/*
 * Makes guest microcode the current vertex or pixel shader, translating each distinct program
 * once. A load first tries the entry for its address; on a miss the words are hashed, the key is
 * looked up in the map, and a new record is translated and, for one known pixel shader, patched.
 * The refilled entry then points at the record so that the next load can skip the hash. All of
 * this works on the single ShaderCache that Shaders() returns, without a lock of its own.
 */
#include "gpu/renderer/shader_cache.h"

#include <byteswap.h>

#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "gpu/diagnostics.h"
#include "gpu/renderer/clock.h"
#include "gpu/renderer/options.h"
#include "gpu/shader/translator.h"

namespace gpu::renderer {
namespace {

// Mismatches go on being counted after this many lines have been printed.
constexpr uint64_t kMaxVerifyLines = 50;

// The four pieces of the grade pass that the patch expects, in this order in the text.
constexpr std::string_view kGradeA =
    "        vec4 vres = (xmul(r[2].zyxx, u.c[pc.psConstBase + 1u].xxxx) + r[1].zyxx);\n"
    "        r[0].x = vres.x;\n        r[0].y = vres.y;\n        r[0].z = vres.z;\n";
constexpr std::string_view kGradeB =
    "        vec4 tdata = texture(t2d_1, vec2(r[3].x, r[3].y), fetchLodBias(1u));\n        r[0].y = tdata.z;\n";
// The insertion goes right after this brace, so the added variables are in scope for the rest of
// main.
constexpr std::string_view kGradeC = "void main()\n{\n";
constexpr std::string_view kGradeD = "#ifdef ALPHA_TEST";

// Adds back what the clamp removed. With a component at 1.5, a vignette of 0.8 and a constant of
// 1, the output gains (1.5 - 1.0) * 0.8 = 0.4.
constexpr std::string_view kAtD =
    "    if (hdrOn)  // the light above the LUT's range, as the LUT's output is scaled\n"
    "        o_color[0].xyz += max(hdrPre.zyx - 1.0, vec3(0.0)) * (hdrVignette * u.c[pc.psConstBase + 0u].x);\n";
constexpr std::string_view kAfterB = "        hdrVignette = tdata.z;\n";
// The unclamped value has to be saved before r[0] is clamped, and both statements need the vres
// and r[0] that piece A has just written.
constexpr std::string_view kAfterA = "        hdrPre = vres.xyz;\n        if (hdrOn) r[0].xyz = clamp(r[0].xyz, 0.0, 1.0);\n";
// With the flag clear, both the clamp and the final addition are skipped. The initial values make
// the addition zero if the assignments at A and B aren't reached.
constexpr std::string_view kAfterC =
    "    const bool hdrOn = (pc.flags & 0x80000000u) != 0u;  // kHdrGradeFlag\n"
    "    vec3 hdrPre = vec3(0.0);\n    float hdrVignette = 1.0;\n";

// The patch's texts in one register form: r[N] as translated, or rN where scalar registers
// rewrote the array into variables (the default on some drivers) before the patch sees it.
struct GradeTexts {
  std::string a, b, afterA, afterB, atD;
};

GradeTexts TextsInForm(bool scalarRegisters) {
  GradeTexts p{std::string(kGradeA), std::string(kGradeB), std::string(kAfterA), std::string(kAfterB),
               std::string(kAtD)};
  // Search texts and inserted texts are rewritten alike, so the added code names the same
  // registers as the code around it. The C and D pieces mention no registers and stay as they are.
  if (scalarRegisters)
    for (std::string* text : {&p.a, &p.b, &p.afterA, &p.afterB, &p.atD}) shader::RewriteRegisterVariables(*text, 0);
  return p;
}

// The four positions are written even when the result is false, and are usable only when it is
// true.
bool GradePassShapeFits(const std::string& glsl, const GradeTexts& p, size_t& a, size_t& b, size_t& c, size_t& d) {
  a = glsl.find(p.a);
  b = glsl.find(p.b);
  c = glsl.find(kGradeC);
  // Searching from B skips any earlier copy of this marker.
  d = glsl.find(kGradeD, b == std::string::npos ? 0 : b);
  if (a == std::string::npos || b == std::string::npos || c == std::string::npos || d == std::string::npos)
    return false;
  // PatchGradePass inserts from the back and relies on this order for its offsets to stay valid.
  if (!(c < a && a < b && b < d)) return false;
  return glsl.find(p.a, a + 1) == std::string::npos;
}

// A refilled entry hashes from its copy, which is what the cache compares against next time.
uint64_t KeyAndRefill(MicrocodeCache& cache, uint32_t type, const uint32_t* microcode, uint32_t n,
                      MicrocodeEntry*& entry) {
  // Entry stays null here, which tells LoadShaderBody that there is no copy to translate from and
  // nothing to fill in.
  if (!cache.enabled) return ShaderKey(type, microcode, n);
  entry = &cache.entries[MicrocodeEntryIndex(microcode)];
  entry->address = microcode;
  entry->dwordCount = n;
  entry->type = type;
  // Until LoadShaderBody stores the record, a null shader keeps LoadFromEntry from accepting this
  // entry.
  entry->shader = nullptr;
  entry->copy.assign(microcode, microcode + n);
  return ShaderKey(type, entry->copy.data(), n);
}

// Step 2: the entry of an unchanged load at the same address, or false.
bool LoadFromEntry(ShaderCache& cache, uint32_t type, const uint32_t* microcode, uint32_t n) {
  MicrocodeCache& mc = cache.microcode;
  ++mc.lookups;
  MicrocodeEntry& entry = mc.entries[MicrocodeEntryIndex(microcode)];
  // The cheap fields are compared before the words. Different addresses can share an entry, so the
  // full address has to match.
  if (entry.address != microcode || entry.dwordCount != n || entry.type != type || entry.shader == nullptr)
    return false;
  mc.bytesCompared += 4ull * n;
  // The guest may have written other microcode to the same address; only comparing the words shows
  // it.
  if (std::memcmp(entry.copy.data(), microcode, 4ull * n) != 0) return false;
  ++mc.foundByAddress;
  // Verification hashes the live words again and reports a difference, but the cached record is
  // used either way.
  if (mc.verify) {
    const Shader* found = FindShader(ShaderKey(type, microcode, n));
    if (found != entry.shader) {
      if (mc.mismatches++ < kMaxVerifyLines)
        std::fprintf(stderr, "[cpverify] shader at %p (%u dwords, type %u): cached %016llx, hash finds %016llx\n",
                     static_cast<const void*>(microcode), n, type,
                     static_cast<unsigned long long>(entry.shader->key),
                     static_cast<unsigned long long>(found != nullptr ? found->key : 0));
    }
  }
  (type == 0 ? cache.currentVertex : cache.currentPixel) = entry.shader;
  return true;
}

}  // namespace

std::string ShaderName(uint32_t type, uint64_t key) {
  return fmt::format("{}_{:016x}", type == 0 ? "vs" : "ps", key);
}

// Keeping 10 of 64 bits gives 0 to 1023, exactly the entry count. Neighbouring words spread
// widely: address 4 gives 483 and address 8 gives 966.
uint32_t MicrocodeEntryIndex(const void* address) {
  return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(address) * 0x9E3779B97F4A7C15ull) >> 54);
}

ShaderCache& Shaders() {
  static ShaderCache* cache = [] {
    auto* made = new ShaderCache();  // never destroyed: pipeline threads hold its records
    // The options are read once, on the first call; later changes to them have no effect here.
    made->microcode.enabled = RendererOptions().microcodeCache;
    made->microcode.verify = RendererOptions().microcodeCacheVerify;
    return made;
  }();
  return *cache;
}

Shader* FindShader(uint64_t key) {
  // find, unlike operator[], doesn't leave an empty slot behind for an unknown key.
  const auto found = Shaders().map.find(key);
  return found == Shaders().map.end() ? nullptr : found->second.get();
}

std::string PatchGradePass(uint64_t key, uint32_t type, bool ok, std::string& glsl, bool& patched) {
  patched = false;
  if (key != kGradePassKey || type != 1 || !ok) return {};
  size_t a = 0, b = 0, c = 0, d = 0;
  // The array form is tried first, then the variable form; the text is changed only after one of
  // them fits completely.
  for (const bool scalarRegisters : {false, true}) {
    const GradeTexts p = TextsInForm(scalarRegisters);
    if (!GradePassShapeFits(glsl, p, a, b, c, d)) continue;
    // Later positions first, so the earlier ones stay where they were found.
    glsl.insert(d, p.atD);
    glsl.insert(b + p.b.size(), p.afterB);
    glsl.insert(a + p.a.size(), p.afterA);
    glsl.insert(c + kGradeC.size(), kAfterC);
    patched = true;
    return fmt::format("[renderer] HDR: the grade pass ({}) can take its scene's float copy\n", ShaderName(1, key));
  }
  return fmt::format("[renderer] HDR: the grade pass ({}) isn't the one expected: no float highlights\n",
                     ShaderName(1, key));
}

void LoadShaderBody(uint32_t type, const uint32_t* microcode, uint32_t n) {
  ShaderCache& cache = Shaders();
  if (cache.microcode.enabled && LoadFromEntry(cache, type, microcode, n)) return;
  MicrocodeEntry* entry = nullptr;
  const uint64_t key = KeyAndRefill(cache.microcode, type, microcode, n, entry);
  // A new key gets a null slot here. References to unordered_map elements survive rehashing, so
  // this one holds to the end of the function.
  std::unique_ptr<Shader>& slot = cache.map[key];
  if (!slot) {
    const int64_t start = NowNs();
    ++cache.shadersTranslated;
    slot = std::make_unique<Shader>();
    Shader& made = *slot;
    made.type = type;
    made.key = key;
    std::vector<uint32_t> host(n);
    // Translating from the copy that was hashed keeps key and text in agreement even if guest
    // memory changes meanwhile.
    const uint32_t* words = entry != nullptr ? entry->copy.data() : microcode;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t word;
      std::memcpy(&word, words + i, 4);
      // Guest words are big-endian: bytes 01 02 03 04 load as 0x04030201 on a little-endian host
      // and become 0x01020304. The key is taken from the unswapped words.
      host[i] = bswap_32(word);
    }
    made.translation = shader::TranslateShader(type, host.data(), n);
    const std::string line =
        PatchGradePass(key, type, made.translation.ok, made.translation.glsl, made.gradePassPatched);
    std::fputs(line.c_str(), stderr);
    // A failed record stays in the map, so the same microcode isn't translated, or reported, on
    // each load.
    if (!made.translation.ok)
      std::fprintf(stderr, "[renderer] %s: translation failed: %s\n", ShaderName(type, key).c_str(),
                   made.translation.error.c_str());
    AddMsSince(cache.shaderMs, start);
  }
  if (entry != nullptr) entry->shader = slot.get();
  (type == 0 ? cache.currentVertex : cache.currentPixel) = slot.get();
}

Shader* DepthOnlyFragmentShader() {
  static Shader* const shader = [] {
    auto made = std::make_unique<Shader>();
    made->type = 1;
    made->key = kDepthOnlyKey;
    made->translation.ok = true;
    made->translation.compactConstants = true;
    made->translation.glsl = "#version 460\nvoid main()\n{\n}\n";
    // The raw pointer is taken before the move below empties made.
    Shader* kept = made.get();
    // A guest record under this key may still be current or cached by address: it is let go
    // of, not freed.
    std::unique_ptr<Shader>& slot = Shaders().map[kDepthOnlyKey];
    (void)slot.release();
    slot = std::move(made);
    return kept;
  }();
  return shader;
}

}  // namespace gpu::renderer
