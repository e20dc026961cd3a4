/*
 * Joins fixed GLSL text and the translated body into one complete shader source. The pieces are
 * appended in declaration order, because GLSL needs a name declared before its use: interface and
 * helpers, register count, samplers, stage inputs and outputs, globals, then the entry code. The
 * facts recorded during translation (registers, textures, interpolants, kill, depth) decide which
 * pieces appear, so the body must be fully emitted first. A vertex body becomes the inside of
 * runVertex, which main may call several times; a pixel body sits directly in main.
 */
#include "gpu/shader/program_layout.h"

#include <fmt/format.h>

#include <algorithm>

namespace gpu::shader {
namespace {

// Header, resource interface and the first helpers. Guest memory is bound as 32-bit words in
// guest byte order; SPLIT_MEMORY spreads it over four 128 MB buffers for small devices.
constexpr const char* kPrologue = R"(#version 460
#extension GL_EXT_samplerless_texture_functions : require

// Guest physical memory as 32-bit words in guest byte order.
layout(std430, set = 0, binding = 0) readonly buffer SharedMemory { uint g_mem[]; };
#ifdef SPLIT_MEMORY
layout(std430, set = 0, binding = 13) readonly buffer SharedMemory1 { uint g_mem1[]; };
layout(std430, set = 0, binding = 14) readonly buffer SharedMemory2 { uint g_mem2[]; };
layout(std430, set = 0, binding = 15) readonly buffer SharedMemory3 { uint g_mem3[]; };
uint memLoad(uint w)
{
    uint part = w >> 25;
    uint i = w & 0x1FFFFFFu;
    if (part == 0u) return g_mem[i];
    if (part == 1u) return g_mem1[i];
    if (part == 2u) return g_mem2[i];
    return g_mem3[i];
}
#else
#define memLoad(w) g_mem[(w)]
#endif

layout(std140, set = 0, binding = 1) uniform XenosConstants
{
    vec4 c[512];
    uvec4 fetch[48];
    uvec4 bools[2];
    uvec4 loops[8];
    uvec4 drawInfo[4];
} u;

layout(std430, set = 0, binding = 2) readonly buffer RingMemory { uint g_ring[]; };

layout(push_constant) uniform DrawConstants
{
    uint vsConstBase;
    uint psConstBase;
    uint indexAddress;
    uint indexInfo;
    uint indexOffset;
    uint alphaTest;
    float alphaRef;
    uint flags;
    vec4 posScale;
    uvec4 vfRedirect[4];
    uint constRing;
} pc;

// Textures (set 1): 2D fetch slot n at binding n, 3D at 32 + n, cube at 64 + n.

uint fetchDword(uint slot, uint dword)
{
    uint i = slot * 6u + dword;
    return u.fetch[i >> 2][i & 3u];
}

vec2 fetchSize2D(uint slot)
{
    uint w = fetchDword(slot, 2u);
    return vec2(float((w & 0x1FFFu) + 1u), float(((w >> 13) & 0x1FFFu) + 1u));
}

float fetchLodBias(uint slot)
{
    return float(bitfieldExtract(int(fetchDword(slot, 4u)), 12, 10)) / 32.0;
}

uint gpuSwap(uint v, uint endian)
{
    if (endian == 1u || endian == 2u) v = ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);
    if (endian == 2u || endian == 3u) v = (v << 16) | (v >> 16);
    return v;
}

uint memWord(uint byteAddress)
{
    return gpuSwap(memLoad((byteAddress & 0x1FFFFFFFu) >> 2), 2u);
}

uint vmem(uint byteAddress)
{
    uint a = byteAddress & 0x1FFFFFFFu;
    for (int k = 0; k < 4; k++) {
        uint d = a - pc.vfRedirect[k].x;
        if (d < pc.vfRedirect[k].y) return g_ring[(pc.vfRedirect[k].z + d) >> 2];
    }
    return memLoad(a >> 2);
}

bool boolConst(uint i)
{
    return ((u.bools[i >> 7][(i >> 5) & 3u] >> (i & 31u)) & 1u) != 0u;
}

// Shader Model 3 multiply: zero (or, testing the exponent bits, a denormal) times anything is +0.
#ifdef XMUL_BITS
#define XZERO4(x) equal(floatBitsToUint(x) & uvec4(0x7F800000u), uvec4(0u))
#define XZERO1(x) ((floatBitsToUint(x) & 0x7F800000u) == 0u)
#else
#define XZERO4(x) equal(abs(x), vec4(0.0))
#define XZERO1(x) (abs(x) == 0.0)
#endif

vec4 xmul(vec4 a, vec4 b)
{
    bvec4 z = bvec4(uvec4(XZERO4(a)) | uvec4(XZERO4(b)));
    return mix(a * b, vec4(0.0), z);
}

float xmul(float a, float b)
{
    return (XZERO1(a) || XZERO1(b)) ? 0.0 : a * b;
}
)";

// The comparisons fix what happens on ties and NaN: a NaN operand makes the test false, so max and
// min both return b, while equal operands give a from max and b from min. The dot products go
// through xmul, so a zero times infinity adds 0 instead of NaN. clampInf turns infinities into the
// largest finite float, and flushInf turns them into a zero of the same sign.
constexpr const char* kHelpers1 = R"(
vec4 vmax(vec4 a, vec4 b) { return mix(b, a, greaterThanEqual(a, b)); }
vec4 vmin(vec4 a, vec4 b) { return mix(b, a, lessThan(a, b)); }
float smax(float a, float b) { return a >= b ? a : b; }
float smin(float a, float b) { return a < b ? a : b; }
vec4 vsne(vec4 a, vec4 b) { return vec4(notEqual(a, b)); }
float dp4(vec4 a, vec4 b) { return xmul(a.x, b.x) + xmul(a.y, b.y) + xmul(a.z, b.z) + xmul(a.w, b.w); }
float dp3(vec4 a, vec4 b) { return xmul(a.x, b.x) + xmul(a.y, b.y) + xmul(a.z, b.z); }
float dp2add(vec4 a, vec4 b, vec4 c) { return xmul(a.x, b.x) + xmul(a.y, b.y) + c.x; }
float max4(vec4 a) { return max(max(a.x, a.y), max(a.z, a.w)); }
float clampInf(float v) { return isinf(v) ? (v > 0.0 ? 3.402823466e+38 : -3.402823466e+38) : v; }
float clampNegInf(float v) { return (isinf(v) && v < 0.0) ? -3.402823466e+38 : v; }
float flushInf(float v) { return isinf(v) ? (v > 0.0 ? 0.0 : -0.0) : v; }

)";

// These are globals so that helpers such as maxa and setp can change a0 and p0 from inside an
// expression. R_COUNT must already be defined. o_unused takes the writes of exports that have no
// target.
constexpr const char* kCommonGlobals =
    "vec4 r[R_COUNT];\nbool p0 = false;\nint a0 = 0;\nint aL = 0;\nfloat ps = 0.0;\n"
    "float texLod = 0.0;\n"
    // Memory-export registers 32-37 map to indices 0-5.
    "vec4 o_memexport[6];\n"
    "vec4 o_unused;\n";

constexpr const char* kVertexGlobals =
    "vec4 o_position = vec4(0.0, 0.0, 0.0, 1.0);\nvec4 o_pointSize = vec4(0.0);\n";
// o_depth is a vec4 because exports assign by component, though only x reaches gl_FragDepth.
constexpr const char* kPixelGlobals = "vec4 o_depth = vec4(0.0);\nbool killed = false;\n";

constexpr const char* kHelpers2 = R"(
vec4 maxa(vec4 s0, vec4 s1)
{
    a0 = int(clamp(floor(s0.w + 0.5), -256.0, 255.0));
    return vmax(s0, s1);
}

float maxas(float a, float b, bool round)
{
    a0 = int(clamp(floor(round ? a + 0.5 : a), -256.0, 255.0));
    return smax(a, b);
}

bool setpTest(float v, int op)
{
    if (op == 0) return v == 0.0;
    if (op == 1) return v != 0.0;
    if (op == 2) return v > 0.0;
    return v >= 0.0;
}

vec4 setpPush(vec4 s0, vec4 s1, int op)
{
    p0 = (s0.w == 0.0 && setpTest(s1.w, op));
    return vec4((((s0.x == 0.0 && setpTest(s1.x, op)) ? -1.0 : s0.x) + 1.0));
}

float setp(bool c) { p0 = c; return c ? 0.0 : 1.0; }
float setpInv(float a) { p0 = (a == 1.0); return p0 ? 0.0 : (a == 0.0 ? 1.0 : a); }
float setpPop(float a) { float m = a - 1.0; p0 = (m <= 0.0); return p0 ? 0.0 : m; }
float setpClr() { p0 = false; return 3.402823466e+38; }
float setpRstr(float a) { p0 = (a == 0.0); return p0 ? 0.0 : a; }

float mulsprev2(float a, float b)
{
    if (ps == -3.402823466e+38 || isinf(ps) || isnan(ps) || isinf(b) || isnan(b) || !(b > 0.0))
        return -3.402823466e+38;
    return xmul(a, ps);
}

vec4 dstop(vec4 s0, vec4 s1) { return vec4(1.0, xmul(s0.y, s1.y), s0.z, s1.w); }

// Cube face selection on the operand order .z_xy; returns (tc, sc, 2 * major axis, face id).
vec4 cubeop(vec4 s)
{
    float x = s.z;
    float y = s.w;
    float z = s.x;
    float tc;
    float sc;
    float ma;
    float id;
    if (abs(z) >= abs(x) && abs(z) >= abs(y)) {
        tc = -y; sc = z < 0.0 ? -x : x; ma = z; id = z < 0.0 ? 5.0 : 4.0;
    } else if (abs(y) >= abs(x)) {
        tc = y < 0.0 ? -z : z; sc = x; ma = y; id = y < 0.0 ? 3.0 : 2.0;
    } else {
        tc = -y; sc = x < 0.0 ? z : -z; ma = x; id = x < 0.0 ? 1.0 : 0.0;
    }
    return vec4(tc, sc, 2.0 * ma, id);
}

// A cube fetch coordinate (sc + 1.5, tc + 1.5, face) back to a direction.
vec3 cubeDirection(vec3 c)
{
    float sc = c.x - 1.5;
    float tc = c.y - 1.5;
    int face = int(c.z + 0.5);
    if (face == 0) return vec3(1.0, -2.0 * tc, -2.0 * sc);
    if (face == 1) return vec3(-1.0, -2.0 * tc, 2.0 * sc);
    if (face == 2) return vec3(2.0 * sc, 1.0, 2.0 * tc);
    if (face == 3) return vec3(2.0 * sc, -1.0, -2.0 * tc);
    if (face == 4) return vec3(2.0 * sc, -2.0 * tc, 1.0);
    return vec3(-2.0 * sc, -2.0 * tc, -1.0);
}
)";

// Doubled braces become single ones when AssembleProgram formats this text; the lone {} takes the
// name of the stage's constant base. An index outside 0-255 reads as zero instead of running into
// constants beyond the stage's own range.
constexpr const char* kConstRelUniform =
    "\nvec4 constRel(int index, int rel)\n{{\n    int i = index + rel;\n"
    "    return (i < 0 || i > 255) ? vec4(0.0) : u.c[{} + uint(i)];\n}}\n";

// The same lookup from the ring buffer: constRing is a byte offset, and each constant takes four
// words. With constRing 256, base 0 and i 3, the first word is 64 + 12 = 76.
constexpr const char* kConstRelRing =
    "\nvec4 constRel(int index, int rel)\n{{\n    int i = index + rel;\n"
    "    if (i < 0 || i > 255) return vec4(0.0);\n"
    "    uint w = (pc.constRing >> 2) + ({} + uint(i)) * 4u;\n"
    "    return uintBitsToFloat(uvec4(g_ring[w], g_ring[w + 1u], g_ring[w + 2u], g_ring[w + 3u]));\n"
    "}}\n";

// A kill only sets the flag, and the discard follows the body, so later instructions still run.
// The zero result lets the call stand as an ordinary ALU expression.
constexpr const char* kKillPixel =
    "\nvec4 killv(bool c) { if (c) killed = true; return vec4(0.0); }\n"
    "float kills(bool c) { if (c) killed = true; return 0.0; }\n";
// Vertex shaders have nothing to discard, but the names must exist for the same emitted
// expressions to compile.
constexpr const char* kKillVertex =
    "\nvec4 killv(bool c) { return vec4(0.0); }\nfloat kills(bool c) { return 0.0; }\n";

constexpr const char* kRegisterClear = "    for (int i = 0; i < R_COUNT; i++) r[i] = vec4(0.0);\n";

// Without an index buffer the index passes through. 16-bit indices are read as a word holding two:
// i = 5 loads the word at byte offset 8 and wants its second index, which is the high half for
// endian 0 or 1 and the low half once endian 2 or 3 has swapped the halves. The text stops inside
// runVertex; the opening brace of that function is closed by the start of kVertexMain.
constexpr const char* kVertexHead = R"(
uint fetchIndex(uint i)
{
    if (pc.indexAddress == 0u) return i;
    uint endian = (pc.indexInfo >> 1) & 3u;
    if ((pc.indexInfo & 1u) != 0u)
        return gpuSwap(memLoad(((pc.indexAddress + i * 4u) & 0x1FFFFFFFu) >> 2), endian);
    uint word = gpuSwap(memLoad(((pc.indexAddress + (i & ~1u) * 2u) & 0x1FFFFFFFu) >> 2), endian);
    bool firstHigh = endian >= 2u;
    bool odd = (i & 1u) != 0u;
    return (odd != firstHigh) ? (word >> 16) : (word & 0xFFFFu);
}

void runVertex(uint logicalIndex)
{
)";

// Global initialisers run once per invocation, yet a rectangle corner runs the shader three times,
// so state left by the previous run has to be reset here. The index goes into r[0].x last, after
// the register clear that would otherwise wipe it.
constexpr const char* kVertexReset =
    "    for (int i = 0; i < 16; i++) o_interpT[i] = vec4(0.0);\n"
    "    p0 = false;\n    a0 = 0;\n    aL = 0;\n    ps = 0.0;\n"
    "    o_position = vec4(0.0, 0.0, 0.0, 1.0);\n"
    "    r[0].x = float(fetchIndex(logicalIndex) + pc.indexOffset);\n";

// The rectangle list's fourth corner is corner 1 + corner 2 - corner 0: three runs of the
// shader through the one call site of runVertex.
constexpr const char* kVertexMain = R"(}

void main()
{
    uint vid = uint(gl_VertexIndex);
    uint mode = (pc.indexInfo >> 3) & 3u;
    uint first = vid;
    uint count = 1u;
    if (mode == 1u) {
        uint rect = vid / 6u;
        uint k = vid % 6u;
        uint corner = (k == 0u) ? 0u : ((k == 1u || k == 3u) ? 1u : ((k == 2u || k == 5u) ? 2u : 3u));
        first = rect * 3u + (corner < 3u ? corner : 0u);
        count = (corner == 3u) ? 3u : 1u;
    }
    vec4 pos = vec4(0.0, 0.0, 0.0, 1.0);
    vec4 pos0 = pos;
    vec4 it[16];
    vec4 it0[16];
    for (int i = 0; i < 16; i++) { it[i] = vec4(0.0); it0[i] = vec4(0.0); }
    for (uint c = 0u; c < count; c++) {
        runVertex(first + c);
        if (count == 3u && c == 0u) {
            pos0 = o_position;
            it0 = o_interpT;
        } else if (c < 2u) {
            pos = o_position;
            it = o_interpT;
        } else {
            pos = pos + o_position - pos0;
            for (int i = 0; i < 16; i++) it[i] = it[i] + o_interpT[i] - it0[i];
        }
    }
@@VS_OUTPUTS@@    if ((pc.flags & 2u) == 0u) pos.w = 1.0 / pos.w;
    if ((pc.flags & 4u) != 0u) pos.xy *= pos.w;
    if ((pc.flags & 8u) != 0u) pos.z *= pos.w;
    if ((pc.flags & 1u) != 0u) pos.xy = pos.xy * pc.posScale.xy + pc.posScale.zw * pos.w;
    gl_Position = pos;
    gl_PointSize = 1.0;
}
)";

// Function and reference are read at run time, and only the test's presence is a compile-time
// choice. Function 0 matches no clause and so discards every pixel; 7 passes every pixel; 5 with
// reference 0.5 discards only alpha equal to 0.5.
constexpr const char* kAlphaTest =
    "#ifdef ALPHA_TEST\n"
    "    {\n"
    "        uint f = pc.alphaTest & 7u;\n"
    "        float a = o_color[0].a;\n"
    "        bool pass = f == 7u || (f == 1u && a < pc.alphaRef) || (f == 2u && a == pc.alphaRef) ||\n"
    "            (f == 3u && a <= pc.alphaRef) || (f == 4u && a > pc.alphaRef) ||\n"
    "            (f == 5u && a != pc.alphaRef) || (f == 6u && a >= pc.alphaRef);\n"
    "        if (!pass) discard;\n"
    "    }\n"
    "#endif\n";

// Each dimension has its own mask and its own range of 32 bindings, so one slot may be declared in
// several: slot 5 uses bindings 5, 37 and 69.
void AppendSamplers(std::string& text, const TranslatedShader& record) {
  for (uint32_t n = 0; n < 32; ++n) {
    if (record.textures2D >> n & 1)
      text += fmt::format("layout(set = 1, binding = {}) uniform sampler2D t2d_{};\n", n, n);
    if (record.textures3D >> n & 1)
      text += fmt::format("layout(set = 1, binding = {}) uniform sampler3D t3d_{};\n", 32 + n, n);
    if (record.texturesCube >> n & 1)
      text += fmt::format("layout(set = 1, binding = {}) uniform samplerCube tcube_{};\n", 64 + n, n);
  }
}

void AppendStageInterface(std::string& text, const Emitter& emitter) {
  const TranslatedShader& record = emitter.result;
  if (emitter.shaderType == 0) {
    for (uint32_t i = 0; i < 16; ++i)
      if (record.interpolantsWritten >> i & 1)
        text += fmt::format("layout(location = {0}) out vec4 o_i{0};\n", i);
    // The full array exists even if few interpolants are written, because runVertex clears and
    // main copies all 16 entries.
    text += "vec4 o_interpT[16];\n";
    // invariant makes programs that compute the position by the same expressions get identical
    // results.
    text += "out gl_PerVertex { invariant vec4 gl_Position; float gl_PointSize; };\n";
  } else {
    // Inputs and colour outputs sit behind defines, so the same text can be compiled for different
    // sets of them.
    for (uint32_t i = 0; i < 16; ++i)
      text += fmt::format("#ifdef IN{0}\nlayout(location = {0}) in vec4 i_i{0};\n#endif\n", i);
    for (uint32_t i = 0; i < 4; ++i)
      text += fmt::format("#ifdef OUT{0}\nlayout(location = {0}) out vec4 o_c{0};\n#endif\n", i);
    text += "vec4 o_color[4];\n";
  }
}

}  // namespace

// registerCount must be final and at least 1: it sizes r[], and the vertex entry code writes r[0].
std::string AssembleProgram(const Emitter& emitter, bool ringConstants) {
  const TranslatedShader& record = emitter.result;
  const bool vertex = emitter.shaderType == 0;
  std::string text;
  text.reserve(16384 + emitter.body.size());
  // The prologue has to come first, since #version must precede any other GLSL.
  text += kPrologue;
  text += kHelpers1;
  text += fmt::format("#define R_COUNT {}\n", record.registerCount);
  AppendSamplers(text, record);
  AppendStageInterface(text, emitter);
  text += kCommonGlobals;
  text += vertex ? kVertexGlobals : kPixelGlobals;
  text += kHelpers2;
  // The template is picked at run time, so fmt::runtime is needed to bypass the compile-time
  // format check.
  text += fmt::format(fmt::runtime(ringConstants ? kConstRelRing : kConstRelUniform),
                      vertex ? "pc.vsConstBase" : "pc.psConstBase");
  text += vertex ? kKillVertex : kKillPixel;

  if (vertex) {
    text += kVertexHead;
    text += kRegisterClear;
    text += kVertexReset;
    text += emitter.body;
    std::string outputs;
    for (uint32_t i = 0; i < 16; ++i)
      if (record.interpolantsWritten >> i & 1) outputs += fmt::format("    o_i{0} = it[{0}];\n", i);
    // The marker is replaced in the tail alone, so the body is not searched; with no interpolants
    // written it simply disappears. In this tail a rectangle takes six vertices: vid 9 is
    // rectangle 1, k 3, corner 1, which runs index 4, while vid 10 is corner 3 and runs indices 3,
    // 4 and 5 to derive its position.
    std::string tail = kVertexMain;
    ReplaceAll(tail, "@@VS_OUTPUTS@@", outputs);
    text += tail;
  } else {
    text += "\nvoid main()\n{\n";
    text += kRegisterClear;
    // Interpolants load into the first registers, after the clear. The limit respects both the 16
    // locations and the size of r[]: a count of 5 fills r[0] to r[4] at most.
    const uint32_t inputs = std::min<uint32_t>(record.registerCount, 16);
    for (uint32_t i = 0; i < inputs; ++i)
      text += fmt::format("#ifdef IN{0}\n    r[{0}] = i_i{0};\n#endif\n", i);
    text += emitter.body;
    if (record.usesKill) text += "    if (killed) discard;\n";
    // The test reads o_color[0] and so has to follow the body that writes it.
    text += kAlphaTest;
    for (uint32_t i = 0; i < 4; ++i)
      text += fmt::format("#ifdef OUT{0}\n    o_c{0} = o_color[{0}];\n#endif\n", i);
    // A shader that exports depth replaces the rasterised depth with its own.
    if (record.writesDepth) text += "    gl_FragDepth = o_depth.x;\n";
    text += "}\n";
  }
  return text;
}

}  // namespace gpu::shader
