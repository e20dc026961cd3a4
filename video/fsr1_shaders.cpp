// The FSR 1 passes' GLSL: a small portability header (the A-prefixed types and helpers the
// passes use), the EASU and RCAS functions written from FSR 1's published description, and
// each program's own interface (resources, push block, the callbacks that read the picture
// with or without the band filter) and main.

#include <string>

#include "video/fsr1.h"

namespace video {
namespace {

// Holds the two GLSL programs as string pieces and joins them into complete sources. Each program
// is the version line, these helpers, its own interface, the shared algorithm text and its own
// main. The algorithm text goes into both programs, and the macro defined at the end of each
// interface decides which half is compiled. The algorithm reads the picture only through callbacks
// that the interface supplies, which is where the band filter comes in. EASU writes the image that
// RCAS then samples, and each push block must match its C++ struct, EasuPush or RcasPush, member
// for member.
const char* const kPortability = R"(
// Portability: the passes' types and helpers.
#if defined(A_GPU) && defined(A_GLSL)
#define AP1 bool
#define AF1 float
#define AF2 vec2
#define AF3 vec3
#define AF4 vec4
#define AU1 uint
#define AU2 uvec2
#define AU4 uvec4
#define ASU2 ivec2
#define AF1_(a) float(a)
#define AF2_(a) vec2(a)
#define AF3_(a) vec3(a)
#define AF4_(a) vec4(a)
#define AU1_(a) uint(a)
#define AF1_AU1(x) uintBitsToFloat(AU1(x))
#define AF2_AU2(x) uintBitsToFloat(AU2(x))
#define AU1_AF1(x) floatBitsToUint(AF1(x))
AF1 ASatF1(AF1 x) { return clamp(x, AF1_(0.0), AF1_(1.0)); }
AF1 AMax3F1(AF1 x, AF1 y, AF1 z) { return max(x, max(y, z)); }
AF1 AMin3F1(AF1 x, AF1 y, AF1 z) { return min(x, min(y, z)); }
AF3 AMax3F3(AF3 x, AF3 y, AF3 z) { return max(x, max(y, z)); }
AF3 AMin3F3(AF3 x, AF3 y, AF3 z) { return min(x, min(y, z)); }
AF1 ARcpF1(AF1 x) { return AF1_(1.0) / x; }
// Reciprocals and reciprocal square roots from the float's bits: a few bits of precision, no
// division.
AF1 APrxLoRcpF1(AF1 a) { return AF1_AU1(AU1_(0x7ef07ebbu) - AU1_AF1(a)); }
AF1 APrxLoRsqF1(AF1 a) { return AF1_AU1(AU1_(0x5f347d74u) - (AU1_AF1(a) >> AU1_(1))); }
AF1 APrxMedRcpF1(AF1 a) {
  AF1 b = AF1_AU1(AU1_(0x7ef19fffu) - AU1_AF1(a));
  return b * (-b * a + AF1_(2.0));
}
#endif
)";

// EASU's four gathers are aimed at texel corners, and the letters in names such as ijfe give the
// order of the returned components, z marking an unused one. In the tap, clp is about 1 / lob,
// where the window term lob * d2 - 1 reaches zero, so farther taps weigh almost nothing: with len
// 0, lob is 0.5 and the cut falls near a squared distance of 2. In RCAS the lobe goes no lower
// than -0.1875 at full strength, which keeps the divisor 1 + 4 * lobe at 0.25 or more and so away
// from zero.
const char* const kFsr1 = R"(
// FSR 1: EASU and RCAS.
#ifdef FSR_EASU_F
// One tap of EASU's kernel: the offset rotated into the edge's direction and stretched along it,
// weighted by a windowed lobe whose negative part shrinks as the edge grows.
void FsrEasuTapF(inout AF3 aC, inout AF1 aW, AF2 off, AF2 dir, AF2 len, AF1 lob, AF1 clp, AF3 c) {
  AF2 v;
  v.x = (off.x * dir.x) + (off.y * dir.y);
  v.y = (off.x * (-dir.y)) + (off.y * dir.x);
  v *= len;
  AF1 d2 = v.x * v.x + v.y * v.y;
  d2 = min(d2, clp);
  AF1 wB = AF1_(2.0 / 5.0) * d2 + AF1_(-1.0);
  AF1 wA = lob * d2 + AF1_(-1.0);
  wB *= wB;
  wA *= wA;
  wB = AF1_(25.0 / 16.0) * wB + AF1_(-(25.0 / 16.0 - 1.0));
  AF1 w = wB * wA;
  aC += c * w;
  aW += w;
}

// The direction and length of the edge at one of the four texels around the sample, from its
// plus-shaped neighbourhood of lumas (a above, b c d across, e below), weighted bilinearly.
void FsrEasuSetF(inout AF2 dir, inout AF1 len, AF2 pp, AP1 biS, AP1 biT, AP1 biU, AP1 biV, AF1 lA, AF1 lB,
                 AF1 lC, AF1 lD, AF1 lE) {
  AF1 w = AF1_(0.0);
  if (biS) w = (AF1_(1.0) - pp.x) * (AF1_(1.0) - pp.y);
  if (biT) w = pp.x * (AF1_(1.0) - pp.y);
  if (biU) w = (AF1_(1.0) - pp.x) * pp.y;
  if (biV) w = pp.x * pp.y;
  AF1 dc = lD - lC;
  AF1 cb = lC - lB;
  AF1 lenX = max(abs(dc), abs(cb));
  lenX = APrxLoRcpF1(lenX);
  AF1 dirX = lD - lB;
  dir.x += dirX * w;
  lenX = ASatF1(abs(dirX) * lenX);
  lenX *= lenX;
  len += lenX * w;
  AF1 ec = lE - lC;
  AF1 ca = lC - lA;
  AF1 lenY = max(abs(ec), abs(ca));
  lenY = APrxLoRcpF1(lenY);
  AF1 dirY = lE - lA;
  dir.y += dirY * w;
  lenY = ASatF1(abs(dirY) * lenY);
  lenY *= lenY;
  len += lenY * w;
}

// One output pixel from the twelve texels around it:
//      b c
//    e f g h
//    i j k l
//      n o
// (f the texel at or before the sample on both axes).
void FsrEasuF(out AF3 pix, AU2 ip, AU4 con0, AU4 con1, AU4 con2, AU4 con3) {
  AF2 pp = AF2(ip) * AF2_AU2(con0.xy) + AF2_AU2(con0.zw);
  AF2 fp = floor(pp);
  pp -= fp;
  AF2 p0 = fp * AF2_AU2(con1.xy) + AF2_AU2(con1.zw);
  AF2 p1 = p0 + AF2_AU2(con2.xy);
  AF2 p2 = p0 + AF2_AU2(con2.zw);
  AF2 p3 = p0 + AF2_AU2(con3.xy);
  AF4 bczzR = FsrEasuRF(p0);
  AF4 bczzG = FsrEasuGF(p0);
  AF4 bczzB = FsrEasuBF(p0);
  AF4 ijfeR = FsrEasuRF(p1);
  AF4 ijfeG = FsrEasuGF(p1);
  AF4 ijfeB = FsrEasuBF(p1);
  AF4 klhgR = FsrEasuRF(p2);
  AF4 klhgG = FsrEasuGF(p2);
  AF4 klhgB = FsrEasuBF(p2);
  AF4 zzonR = FsrEasuRF(p3);
  AF4 zzonG = FsrEasuGF(p3);
  AF4 zzonB = FsrEasuBF(p3);
  // Luma times two.
  AF4 bczzL = bczzB * AF4_(0.5) + (bczzR * AF4_(0.5) + bczzG);
  AF4 ijfeL = ijfeB * AF4_(0.5) + (ijfeR * AF4_(0.5) + ijfeG);
  AF4 klhgL = klhgB * AF4_(0.5) + (klhgR * AF4_(0.5) + klhgG);
  AF4 zzonL = zzonB * AF4_(0.5) + (zzonR * AF4_(0.5) + zzonG);
  AF1 bL = bczzL.x, cL = bczzL.y;
  AF1 iL = ijfeL.x, jL = ijfeL.y, fL = ijfeL.z, eL = ijfeL.w;
  AF1 kL = klhgL.x, lL = klhgL.y, hL = klhgL.z, gL = klhgL.w;
  AF1 oL = zzonL.z, nL = zzonL.w;
  AF2 dir = AF2_(0.0);
  AF1 len = AF1_(0.0);
  FsrEasuSetF(dir, len, pp, true, false, false, false, bL, eL, fL, gL, jL);
  FsrEasuSetF(dir, len, pp, false, true, false, false, cL, fL, gL, hL, kL);
  FsrEasuSetF(dir, len, pp, false, false, true, false, fL, iL, jL, kL, nL);
  FsrEasuSetF(dir, len, pp, false, false, false, true, gL, jL, kL, lL, oL);
  // A direction too short to trust is taken as horizontal.
  AF2 dir2 = dir * dir;
  AF1 dirR = dir2.x + dir2.y;
  AP1 zro = dirR < AF1_(1.0 / 32768.0);
  dirR = APrxLoRsqF1(dirR);
  dirR = zro ? AF1_(1.0) : dirR;
  dir.x = zro ? AF1_(1.0) : dir.x;
  dir *= AF2_(dirR);
  len = len * AF1_(0.5);
  len *= len;
  // Stretched along the edge (diagonals the most), squeezed across it.
  AF1 stretch = (dir.x * dir.x + dir.y * dir.y) * APrxLoRcpF1(max(abs(dir.x), abs(dir.y)));
  AF2 len2 = AF2(AF1_(1.0) + (stretch - AF1_(1.0)) * len, AF1_(1.0) + AF1_(-0.5) * len);
  AF1 lob = AF1_(0.5) + AF1_((1.0 / 4.0 - 0.04) - 0.5) * len;
  AF1 clp = APrxLoRcpF1(lob);
  AF3 f = AF3(ijfeR.z, ijfeG.z, ijfeB.z);
  AF3 g = AF3(klhgR.w, klhgG.w, klhgB.w);
  AF3 j = AF3(ijfeR.y, ijfeG.y, ijfeB.y);
  AF3 k = AF3(klhgR.x, klhgG.x, klhgB.x);
  AF3 min4 = min(AMin3F3(f, g, j), k);
  AF3 max4 = max(AMax3F3(f, g, j), k);
  AF3 aC = AF3_(0.0);
  AF1 aW = AF1_(0.0);
  FsrEasuTapF(aC, aW, AF2(0.0, -1.0) - pp, dir, len2, lob, clp, AF3(bczzR.x, bczzG.x, bczzB.x));
  FsrEasuTapF(aC, aW, AF2(1.0, -1.0) - pp, dir, len2, lob, clp, AF3(bczzR.y, bczzG.y, bczzB.y));
  FsrEasuTapF(aC, aW, AF2(-1.0, 1.0) - pp, dir, len2, lob, clp, AF3(ijfeR.x, ijfeG.x, ijfeB.x));
  FsrEasuTapF(aC, aW, AF2(0.0, 1.0) - pp, dir, len2, lob, clp, j);
  FsrEasuTapF(aC, aW, AF2(0.0, 0.0) - pp, dir, len2, lob, clp, f);
  FsrEasuTapF(aC, aW, AF2(-1.0, 0.0) - pp, dir, len2, lob, clp, AF3(ijfeR.w, ijfeG.w, ijfeB.w));
  FsrEasuTapF(aC, aW, AF2(1.0, 1.0) - pp, dir, len2, lob, clp, k);
  FsrEasuTapF(aC, aW, AF2(2.0, 1.0) - pp, dir, len2, lob, clp, AF3(klhgR.y, klhgG.y, klhgB.y));
  FsrEasuTapF(aC, aW, AF2(2.0, 0.0) - pp, dir, len2, lob, clp, AF3(klhgR.z, klhgG.z, klhgB.z));
  FsrEasuTapF(aC, aW, AF2(1.0, 0.0) - pp, dir, len2, lob, clp, g);
  FsrEasuTapF(aC, aW, AF2(1.0, 2.0) - pp, dir, len2, lob, clp, AF3(zzonR.z, zzonG.z, zzonB.z));
  FsrEasuTapF(aC, aW, AF2(0.0, 2.0) - pp, dir, len2, lob, clp, AF3(zzonR.w, zzonG.w, zzonB.w));
  // No ringing past the four nearest texels.
  pix = min(max4, max(min4, aC * AF3_(ARcpF1(aW))));
}
#endif

#ifdef FSR_RCAS_F
// The strongest negative lobe RCAS uses.
#define FSR_RCAS_LIMIT (0.25 - (1.0 / 16.0))
// A pixel sharpened against its cross (b above, d e f across, h below): the lobe is the largest
// that keeps every channel inside 0..1, scaled by con.x. As in the published pass the result
// isn't clamped to the cross, so a local peak is sharpened too.
void FsrRcasF(out AF1 pixR, out AF1 pixG, out AF1 pixB, AU2 ip, AU4 con) {
  ASU2 sp = ASU2(ip);
  AF3 b = FsrRcasLoadF(sp + ASU2(0, -1)).rgb;
  AF3 d = FsrRcasLoadF(sp + ASU2(-1, 0)).rgb;
  AF3 e = FsrRcasLoadF(sp).rgb;
  AF3 f = FsrRcasLoadF(sp + ASU2(1, 0)).rgb;
  AF3 h = FsrRcasLoadF(sp + ASU2(0, 1)).rgb;
  FsrRcasInputF(b.r, b.g, b.b);
  FsrRcasInputF(d.r, d.g, d.b);
  FsrRcasInputF(e.r, e.g, e.b);
  FsrRcasInputF(f.r, f.g, f.b);
  FsrRcasInputF(h.r, h.g, h.b);
  AF3 mn4 = min(AMin3F3(b, d, f), h);
  AF3 mx4 = max(AMax3F3(b, d, f), h);
  AF2 peakC = AF2(1.0, -1.0 * 4.0);
  // Guarded so a black or white cross gives no lobe rather than a division by zero.
  AF3 hitMin = min(mn4, e) / max(AF3_(4.0) * mx4, AF3_(1.0 / 65536.0));
  AF3 hitMax = (peakC.x - max(mx4, e)) / min(AF3_(4.0) * mn4 + peakC.y, AF3_(-1.0 / 65536.0));
  AF3 lobeRGB = max(-hitMin, hitMax);
  AF1 lobe = max(AF1_(-FSR_RCAS_LIMIT), min(AMax3F1(lobeRGB.r, lobeRGB.g, lobeRGB.b), AF1_(0.0))) * AF1_AU1(con.x);
  AF1 rcpL = APrxMedRcpF1(AF1_(4.0) * lobe + AF1_(1.0));
  AF3 pix = (lobe * b + lobe * d + lobe * h + lobe * f + e) * rcpL;
  pixR = pix.r;
  pixG = pix.g;
  pixB = pix.b;
}
#endif
)";

// GLSL wants #version ahead of everything but comments and white space, so this piece leads both
// programs. The two defines must come before the portability text, which is wrapped in a test for
// them; without them types such as AF1 wouldn't exist.
const char* const kHead = "#version 460\n#define A_GPU 1\n#define A_GLSL 1\n";

// The band cuts each axis into three spans, and spanOf returns the one holding t as a first texel
// and an end that is one past the last. With the filter on, quadIn stands in for textureGather: it
// fetches the same four texels in the same order, lower left, lower right, upper right, upper
// left, but clamps each to the span, so colours from the other side of a band edge never enter the
// kernel. The callbacks rely on main having set spanLo and spanHi. The rgba8 qualifier matches the
// EASU image's format.
const char* const kEasuInterface = R"(
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform sampler2D src;
layout(set = 0, binding = 1, rgba8) uniform writeonly image2D dst;
layout(push_constant) uniform P { uvec4 con0, con1, con2, con3; ivec4 band; ivec2 outSize; ivec2 srcSize; uint bandOn; } p;
// The pixel's span, first and last texels.
ivec2 spanLo = ivec2(0);
ivec2 spanHi = ivec2(0);
ivec2 spanOf(float t, int lo, int hi, int size) {
  if (t < float(lo)) return ivec2(0, lo);
  if (t < float(hi)) return ivec2(lo, hi);
  return ivec2(hi, size);
}
vec4 texelIn(ivec2 t) { return texelFetch(src, clamp(t, spanLo, spanHi), 0); }
// A gather's four texels, in its order, each kept inside the span.
vec4 quadIn(vec2 q, int c) {
  ivec2 t = ivec2(floor(q * vec2(p.srcSize) - 0.5));
  return vec4(texelIn(t + ivec2(0, 1))[c], texelIn(t + ivec2(1, 1))[c], texelIn(t + ivec2(1, 0))[c], texelIn(t)[c]);
}
AF4 FsrEasuRF(AF2 q) { return p.bandOn == 0u ? textureGather(src, q, 0) : quadIn(q, 0); }
AF4 FsrEasuGF(AF2 q) { return p.bandOn == 0u ? textureGather(src, q, 1) : quadIn(q, 1); }
AF4 FsrEasuBF(AF2 q) { return p.bandOn == 0u ? textureGather(src, q, 2) : quadIn(q, 2); }
#define FSR_EASU_F 1
)";

const char* const kEasuMain = R"(
void main() {
  ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  if (pixel.x >= p.outSize.x || pixel.y >= p.outSize.y) return;
  spanHi = p.srcSize - 1;
  if (p.bandOn != 0u) {
    vec2 pos = (vec2(pixel) + 0.5) * vec2(p.srcSize) / vec2(p.outSize);
    ivec2 sx = spanOf(pos.x, p.band.x, p.band.y, p.srcSize.x);
    ivec2 sy = spanOf(pos.y, p.band.z, p.band.w, p.srcSize.y);
    spanLo = ivec2(sx.x, sy.x);
    spanHi = ivec2(sx.y, sy.y) - 1;
  }
  AF3 c;
  FsrEasuF(c, uvec2(pixel), p.con0, p.con1, p.con2, p.con3);
  imageStore(dst, pixel, vec4(c, 1.0));
}
)";

// The picture read here is already at output size, so spanIndex maps a pixel back to source units
// before comparing it with the band, using the same formula as the EASU pass so that both put the
// edge at the same pixel. If pixel 240 is the first inside the band, its left neighbour 239 has
// another index and is replaced by column 240, so the sharpening sees no difference there.
// FsrRcasLoadF depends on centre and centreSpan, which main must set first. FsrRcasInputF does
// nothing but has to exist, because FsrRcasF calls it.
const char* const kRcasInterface = R"(
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
layout(set = 0, binding = 0) uniform sampler2D src;
layout(push_constant) uniform P { uvec4 con; ivec4 band; ivec2 origin; ivec2 outSize; ivec2 srcSize; uint bandOn; } p;
ivec2 centre = ivec2(0);
ivec2 centreSpan = ivec2(0);
int spanIndex(int i, int lo, int hi, int outSize, int srcSize) {
  float t = (float(i) + 0.5) * float(srcSize) / float(outSize);
  return t < float(lo) ? 0 : (t < float(hi) ? 1 : 2);
}
// An EASU texel; with the band filter, one across the band's edge reads the centre's row or
// column instead.
AF4 FsrRcasLoadF(ASU2 q) {
  ivec2 t = clamp(q, ivec2(0), p.outSize - 1);
  if (p.bandOn != 0u) {
    if (spanIndex(t.x, p.band.x, p.band.y, p.outSize.x, p.srcSize.x) != centreSpan.x) t.x = centre.x;
    if (spanIndex(t.y, p.band.z, p.band.w, p.outSize.y, p.srcSize.y) != centreSpan.y) t.y = centre.y;
  }
  return texelFetch(src, t, 0);
}
void FsrRcasInputF(inout AF1 r, inout AF1 g, inout AF1 b) {}
#define FSR_RCAS_F 1
)";

// Taking the origin from the window position gives the pixel in the EASU image, and the clamp
// keeps it inside. The test on con.x compares raw bits: a sharpening share of 0 arrives as the
// bits of 0.0, which are all zero. That early exit does more than save fetches. With a lobe of 0
// the full path would still multiply by the approximate reciprocal of 1, about 0.997, and darken
// the picture slightly.
const char* const kRcasMain = R"(
void main() {
  centre = clamp(ivec2(gl_FragCoord.xy) - p.origin, ivec2(0), p.outSize - 1);
  if (p.bandOn != 0u) {
    centreSpan = ivec2(spanIndex(centre.x, p.band.x, p.band.y, p.outSize.x, p.srcSize.x),
                       spanIndex(centre.y, p.band.z, p.band.w, p.outSize.y, p.srcSize.y));
  }
  if (p.con.x == 0u) {
    color = vec4(texelFetch(src, centre, 0).rgb, 1.0);
    return;
  }
  AF1 r, g, b;
  FsrRcasF(r, g, b, uvec2(centre), p.con);
  color = vec4(r, g, b, 1.0);
}
)";

}  // namespace

// The interface has to precede the algorithm, since GLSL needs the callbacks declared before they
// are called and the FSR_EASU_F macro defined before it is tested. Main comes last because it
// calls FsrEasuF.
std::string Fsr1EasuSource() { return std::string(kHead) + kPortability + kEasuInterface + kFsr1 + kEasuMain; }
// The order matters here for the same reasons, with FSR_RCAS_F choosing the other half.
// RcasPipeline also passes this text through WrapWithTone for the tone variant, so a change here
// reaches both RCAS shaders.
std::string Fsr1RcasSource() { return std::string(kHead) + kPortability + kRcasInterface + kFsr1 + kRcasMain; }

}  // namespace video
