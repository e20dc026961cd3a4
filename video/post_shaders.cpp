// The post-processing chain's shader texts (see post_shaders.h).

#include "video/post_shaders.h"

namespace video {

// Three vertices with no vertex buffer make one triangle that covers the whole viewport, so the
// draw has to start at vertex 0 and use three. Index 0 gives p = (0, 0), index 1 gives (2, 0) and
// index 2 gives (0, 2), which become the clip positions (-1, -1), (3, -1) and (-1, 3). What lies
// past 1 is clipped away, and uv runs from 0 to 1 across the part that remains, with (0, 0) at the
// corner where x and y are -1. The scale shaders multiply uv by the picture size to get a position
// in texels, so it must keep that range.
const char* const kFullscreenVs = R"(#version 460
layout(location = 0) out vec2 uv;
void main() {
  vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
  uv = p;
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// One 8x8 group covers 16x16 pixels, so 1280x720 takes 80x45 groups; filterPixel drops pixels past
// an odd size. W, E, N and S must be settled before the corners, which reuse them: at a span's
// top-left corner NW becomes W, which is already M. Flat pixels return early, so the later
// division by range never meets zero. The search starts one texel out each way, which keeps distA
// + distB above zero, and its strides add up to 24.5 more. With ends 1 and 3 texels away the
// offset is 0.5 - 1/4 = 0.25 texel, dropped when the nearer end lies on the pixel's own side of
// the edge luma.
const char* const kAaCs = R"(#version 460
// A luma-edge filter in the manner of FXAA: the edge's direction and ends found from luma, the
// pixel read again moved across it. Each invocation filters a 2x2 block of pixels from the 4x4
// texels around it, each texel read and its luma computed once for the block's four pixels
// instead of up to nine times a pixel.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform sampler2D src;
layout(set = 0, binding = 1, rgba8) uniform writeonly image2D dst;
layout(push_constant) uniform P { ivec2 size; float subpixel; uint bandOn; ivec4 band; } p;

const float kEdgeMin = 0.0312;
const float kEdgeRelative = 0.125;

ivec2 spanOf(float t, int lo, int hi, int size) {
  if (t < float(lo)) return ivec2(0, lo);
  if (t < float(hi)) return ivec2(lo, hi);
  return ivec2(hi, size);
}
vec4 at(vec2 q, vec2 spanLo, vec2 spanHi) {
  if (p.bandOn != 0u) q = clamp(q, spanLo, spanHi);
  return textureLod(src, q, 0.0);
}
float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
float lumaAt(vec2 q, vec2 spanLo, vec2 spanHi) { return luma(at(q, spanLo, spanHi).rgb); }

// One pixel from the lumas of its 3x3 texels as read (rows n, m, s; columns w, m, e; the picture's
// edge texels repeated beyond it). A neighbour across the edge of the pixel's span is the one on
// the pixel's side instead: what reading the texel clamped into the span gives.
void filterPixel(ivec2 pixel, vec4 centre, float nw, float n, float ne, float w, float M, float e, float sw,
                 float s, float se) {
  if (pixel.x >= p.size.x || pixel.y >= p.size.y) return;
  vec2 texel = 1.0 / vec2(p.size);
  vec2 uv = (vec2(pixel) + 0.5) * texel;
  vec2 spanLo = vec2(0.0);
  vec2 spanHi = vec2(1.0);
  ivec2 texelLo = ivec2(0);
  ivec2 texelHi = p.size - 1;
  if (p.bandOn != 0u) {
    vec2 middle = vec2(pixel) + 0.5;
    ivec2 sx = spanOf(middle.x, p.band.x, p.band.y, p.size.x);
    ivec2 sy = spanOf(middle.y, p.band.z, p.band.w, p.size.y);
    spanLo = (vec2(sx.x, sy.x) + 0.5) * texel;
    spanHi = (vec2(sx.y, sy.y) - 0.5) * texel;
    texelLo = ivec2(sx.x, sy.x);
    texelHi = ivec2(sx.y, sy.y) - 1;
  }
  bool left = pixel.x - 1 < texelLo.x, right = pixel.x + 1 > texelHi.x;
  bool up = pixel.y - 1 < texelLo.y, down = pixel.y + 1 > texelHi.y;
  float W = left ? M : w;
  float E = right ? M : e;
  float N = up ? M : n;
  float S = down ? M : s;
  float hi = max(M, max(max(N, S), max(W, E)));
  float lo = min(M, min(min(N, S), min(W, E)));
  float range = hi - lo;
  if (range < max(kEdgeMin, hi * kEdgeRelative)) {
    imageStore(dst, pixel, centre);
    return;
  }
  float NW = up ? W : (left ? n : nw);
  float SE = down ? E : (right ? s : se);
  float NE = up ? E : (right ? n : ne);
  float SW = down ? W : (left ? s : sw);
  float acrossRows = abs(NW + SW - 2.0 * W) + 2.0 * abs(N + S - 2.0 * M) + abs(NE + SE - 2.0 * E);
  float acrossColumns = abs(NW + NE - 2.0 * N) + 2.0 * abs(W + E - 2.0 * M) + abs(SW + SE - 2.0 * S);
  bool horizontal = acrossRows >= acrossColumns;

  float before = horizontal ? N : W;
  float after = horizontal ? S : E;
  float gradBefore = abs(before - M);
  float gradAfter = abs(after - M);
  bool onBefore = gradBefore >= gradAfter;
  float threshold = 0.25 * max(gradBefore, gradAfter);
  float stepLength = horizontal ? texel.y : texel.x;
  if (onBefore) stepLength = -stepLength;
  float edgeLuma = 0.5 * ((onBefore ? before : after) + M);

  vec2 across = horizontal ? vec2(0.0, 0.5 * stepLength) : vec2(0.5 * stepLength, 0.0);
  vec2 along = horizontal ? vec2(texel.x, 0.0) : vec2(0.0, texel.y);
  vec2 posA = uv + across - along;
  vec2 posB = uv + across + along;
  float lumaA = lumaAt(posA, spanLo, spanHi) - edgeLuma;
  float lumaB = lumaAt(posB, spanLo, spanHi) - edgeLuma;
  bool doneA = abs(lumaA) >= threshold;
  bool doneB = abs(lumaB) >= threshold;
  const float kStrides[10] = float[](1.0, 1.0, 1.0, 1.5, 2.0, 2.0, 2.0, 2.0, 4.0, 8.0);
  for (int i = 0; i < 10 && !(doneA && doneB); ++i) {
    if (!doneA) {
      posA -= along * kStrides[i];
      lumaA = lumaAt(posA, spanLo, spanHi) - edgeLuma;
      doneA = abs(lumaA) >= threshold;
    }
    if (!doneB) {
      posB += along * kStrides[i];
      lumaB = lumaAt(posB, spanLo, spanHi) - edgeLuma;
      doneB = abs(lumaB) >= threshold;
    }
  }
  float distA = horizontal ? uv.x - posA.x : uv.y - posA.y;
  float distB = horizontal ? posB.x - uv.x : posB.y - uv.y;
  float nearLuma = distA < distB ? lumaA : lumaB;
  float offset = 0.5 - min(distA, distB) / (distA + distB);
  if ((nearLuma < 0.0) == (M < edgeLuma)) offset = 0.0;

  float average = (2.0 * (N + S + W + E) + NW + NE + SW + SE) / 12.0;
  float sub = clamp(abs(average - M) / range, 0.0, 1.0);
  sub = (3.0 - 2.0 * sub) * sub * sub;
  offset = max(offset, sub * sub * p.subpixel);

  vec2 q = uv + (horizontal ? vec2(0.0, offset * stepLength) : vec2(offset * stepLength, 0.0));
  imageStore(dst, pixel, vec4(at(q, spanLo, spanHi).rgb, 1.0));
}

ivec2 base;
vec4 texelAt(int dx, int dy) { return texelFetch(src, clamp(base + ivec2(dx, dy), ivec2(0), p.size - 1), 0); }
float lumaOf(int dx, int dy) { return luma(texelAt(dx, dy).rgb); }

void main() {
  base = ivec2(gl_GlobalInvocationID.xy) * 2;
  if (base.x >= p.size.x || base.y >= p.size.y) return;
  // The block (a b over c d) and the ring of twelve texels around it, r<column><row> from the
  // ring's top-left corner.
  vec4 a = texelAt(0, 0), b = texelAt(1, 0), c = texelAt(0, 1), d = texelAt(1, 1);
  float la = luma(a.rgb), lb = luma(b.rgb), lc = luma(c.rgb), ld = luma(d.rgb);
  float r00 = lumaOf(-1, -1), r10 = lumaOf(0, -1), r20 = lumaOf(1, -1), r30 = lumaOf(2, -1);
  float r01 = lumaOf(-1, 0), r31 = lumaOf(2, 0);
  float r02 = lumaOf(-1, 1), r32 = lumaOf(2, 1);
  float r03 = lumaOf(-1, 2), r13 = lumaOf(0, 2), r23 = lumaOf(1, 2), r33 = lumaOf(2, 2);
  filterPixel(base, a, r00, r10, r20, r01, la, lb, r02, lc, ld);
  filterPixel(base + ivec2(1, 0), b, r10, r20, r30, la, lb, r31, lc, ld, r32);
  filterPixel(base + ivec2(0, 1), c, r01, la, lb, r02, lc, ld, r03, r13, r23);
  filterPixel(base + ivec2(1, 1), d, la, lb, r31, lc, ld, r32, r13, r23, r33);
}
)";

// The two scale shaders share their head: the push block, the spans and the clamped read.
#define VANTREL_SCALE_HEAD                                                                          \
  "#version 460\n"                                                                                  \
  "layout(location = 0) in vec2 uv;\n"                                                              \
  "layout(location = 0) out vec4 color;\n"                                                          \
  "layout(set = 0, binding = 0) uniform sampler2D src;\n"                                           \
  "layout(push_constant) uniform P { vec2 size; float sharpen; uint bicubic; vec4 band; uint bandOn; } p;\n" \
  "vec2 spanLo = vec2(0.0);\n"                                                                      \
  "vec2 spanHi = vec2(1.0);\n"                                                                      \
  "ivec2 texelLo = ivec2(0);\n"                                                                     \
  "ivec2 texelHi = ivec2(0);\n"                                                                     \
  "vec2 spanOf(float t, float lo, float hi, float size) {\n"                                        \
  "  if (t < lo) return vec2(0.0, lo);\n"                                                           \
  "  if (t < hi) return vec2(lo, hi);\n"                                                            \
  "  return vec2(hi, size);\n"                                                                      \
  "}\n"                                                                                             \
  "void setSpan() {\n"                                                                              \
  "  vec2 pos = uv * p.size;\n"                                                                     \
  "  vec2 sx = spanOf(pos.x, p.band.x, p.band.y, p.size.x);\n"                                      \
  "  vec2 sy = spanOf(pos.y, p.band.z, p.band.w, p.size.y);\n"                                      \
  "  spanLo = (vec2(sx.x, sy.x) + 0.5) / p.size;\n"                                                 \
  "  spanHi = (vec2(sx.y, sy.y) - 0.5) / p.size;\n"                                                 \
  "  texelLo = ivec2(sx.x, sy.x);\n"                                                                \
  "  texelHi = ivec2(sx.y, sy.y) - 1;\n"                                                            \
  "}\n"                                                                                             \
  "vec3 at(vec2 q) {\n"                                                                             \
  "  if (p.bandOn != 0u) q = clamp(q, spanLo, spanHi);\n"                                           \
  "  return textureLod(src, q, 0.0).rgb;\n"                                                         \
  "}\n"                                                                                             \
  "// A texel clamped into the span and the picture: what at() gives at that texel's centre,\n"     \
  "// read without filtering four texels.\n"                                                         \
  "vec3 texelAt(ivec2 t) { return texelFetch(src, clamp(t, texelLo, texelHi), 0).rgb; }\n"          \
  "// Catmull-Rom around pos (texels): the centre c at or before it, the fraction f, the outer\n"    \
  "// weights and the middle two read as one bilinear tap at t12.\n"                                 \
  "struct Taps { vec2 c; vec2 f; vec2 w0; vec2 w12; vec2 w3; vec2 g; vec2 t0; vec2 t12; vec2 t3; };\n" \
  "Taps catmullRom(vec2 pos) {\n"                                                                  \
  "  Taps t;\n"                                                                                    \
  "  t.c = floor(pos - 0.5) + 0.5;\n"                                                              \
  "  vec2 f = pos - t.c;\n"                                                                        \
  "  t.f = f;\n"                                                                                   \
  "  t.w0 = f * (-0.5 + f * (1.0 - 0.5 * f));\n"                                                   \
  "  vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);\n"                                                  \
  "  vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));\n"                                                 \
  "  t.w3 = f * f * (-0.5 + 0.5 * f);\n"                                                           \
  "  t.w12 = w1 + w2;\n"                                                                           \
  "  t.g = w2 / t.w12;\n"                                                                          \
  "  t.t0 = (t.c - 1.0) / p.size;\n"                                                               \
  "  t.t12 = (t.c + t.g) / p.size;\n"                                                              \
  "  t.t3 = (t.c + 2.0) / p.size;\n"                                                               \
  "  return t;\n"                                                                                  \
  "}\n"

// texelHi is set before anything else because texelAt() clamps to it even with the band off; left
// at zero, every fetch would read texel (0, 0). setSpan() then narrows it to the pixel's span.
// Halfway between texels (f = 0.5) the weights are -0.0625, 0.5625, 0.5625 and -0.0625, so w12 is
// 1.125 and g is 0.5: one linear tap midway stands for both middle texels, which needs a linear
// sampler. Near the picture's edge i can be -1 and i0 -2, and the clamp repeats the edge texel.
// Sharpening adds the bicubic's difference from the bilinear read, so sharpen 0 leaves the clamped
// bicubic.
const char* const kScaleFs = VANTREL_SCALE_HEAD R"(
// Catmull-Rom bicubic from 9 taps: the four corner ones and the 2x2 around the sample fall on
// texel centres and are read as texels; five are filtered.
void main() {
  texelHi = ivec2(p.size) - 1;
  if (p.bandOn != 0u) setSpan();
  if (p.bicubic == 0u) {
    color = vec4(at(uv), 1.0);
    return;
  }
  Taps k = catmullRom(uv * p.size);
  vec2 c = k.c, f = k.f, w0 = k.w0, w12 = k.w12, w3 = k.w3, g = k.g, t0 = k.t0, t12 = k.t12, t3 = k.t3;
  // The texel at or before the sample (c's), then the outer rows and columns.
  ivec2 i = ivec2(c - 0.5);
  ivec2 i0 = i - 1, i3 = i + 2;
  vec3 sum = (texelAt(ivec2(i0.x, i0.y)) * w0.x + at(vec2(t12.x, t0.y)) * w12.x + texelAt(ivec2(i3.x, i0.y)) * w3.x) * w0.y +
             (at(vec2(t0.x, t12.y)) * w0.x + at(vec2(t12.x, t12.y)) * w12.x + at(vec2(t3.x, t12.y)) * w3.x) * w12.y +
             (texelAt(ivec2(i0.x, i3.y)) * w0.x + at(vec2(t12.x, t3.y)) * w12.x + texelAt(ivec2(i3.x, i3.y)) * w3.x) * w3.y;
  // Sharper, but never past the four texels around the sample: no halos or ringing.
  vec3 a = texelAt(i);
  vec3 e = texelAt(i + ivec2(1, 0));
  vec3 d = texelAt(i + ivec2(0, 1));
  vec3 h = texelAt(i + ivec2(1, 1));
  vec3 lo = min(min(a, e), min(d, h));
  vec3 hi = max(max(a, e), max(d, h));
  color = vec4(clamp(sum + p.sharpen * (sum - at(uv)), lo, hi), 1.0);
}
)";

const char* const kFastScaleFs = VANTREL_SCALE_HEAD R"(
// Catmull-Rom bicubic from 3 gathers and 4 bilinear taps: the corner taps dropped, the centre
// tap taken from the gathered 2x2 texels.
void main() {
  if (p.bandOn != 0u) setSpan();
  if (p.bicubic == 0u) {
    color = vec4(at(uv), 1.0);
    return;
  }
  Taps k = catmullRom(uv * p.size);
  vec2 c = k.c, f = k.f, w0 = k.w0, w12 = k.w12, w3 = k.w3, g = k.g, t0 = k.t0, t12 = k.t12, t3 = k.t3;
  vec2 mid = (c + 0.5) / p.size;
  vec4 r = textureGather(src, mid, 0);
  vec4 gg = textureGather(src, mid, 1);
  vec4 b = textureGather(src, mid, 2);
  // In the gather's order (x0, y1), (x1, y1), (x1, y0), (x0, y0).
  vec3 d = vec3(r.x, gg.x, b.x);
  vec3 h = vec3(r.y, gg.y, b.y);
  vec3 e = vec3(r.z, gg.z, b.z);
  vec3 a = vec3(r.w, gg.w, b.w);
  if (p.bandOn != 0u) {
    // A gathered row or column beyond the pixel's span reads the span's edge one instead.
    vec2 first = c - 0.5;
    vec2 spanFirst = spanLo * p.size - 0.5;
    vec2 spanEnd = spanHi * p.size + 0.5;
    if (first.y < spanFirst.y) { a = d; e = h; }
    else if (first.y + 1.0 >= spanEnd.y) { d = a; h = e; }
    if (first.x < spanFirst.x) { a = e; d = h; }
    else if (first.x + 1.0 >= spanEnd.x) { e = a; h = d; }
  }
  vec3 middle = mix(mix(a, e, g.x), mix(d, h, g.x), g.y);
  vec3 bilinear = mix(mix(a, e, f.x), mix(d, h, f.x), f.y);
  float wn = w12.x * w0.y, ww = w0.x * w12.y, wm = w12.x * w12.y, we = w3.x * w12.y, ws = w12.x * w3.y;
  vec3 cr = (at(vec2(t12.x, t0.y)) * wn + at(vec2(t0.x, t12.y)) * ww + middle * wm + at(vec2(t3.x, t12.y)) * we +
             at(vec2(t12.x, t3.y)) * ws) / (wn + ww + wm + we + ws);
  vec3 lo = min(min(a, e), min(d, h));
  vec3 hi = max(max(a, e), max(d, h));
  color = vec4(clamp(cr + p.sharpen * (cr - bilinear), lo, hi), 1.0);
}
)";

#undef VANTREL_SCALE_HEAD

// origin must be the top-left pixel of the viewport the picture is drawn into, in target pixels.
// gl_FragCoord sits on pixel centres, so with origin.x = 100 the first column has x = 100.5, which
// truncates to 100 and reads texel 0. texelFetch ignores the sampler's filter and its clamp to
// edge, so the rectangle must be no larger than the picture; clipping keeps the oversized triangle
// from producing pixels outside the viewport. No neighbouring texel is read, so nothing can bleed
// across a band edge and no band is passed. The push block is a single ivec2, not the one the
// scale shaders declare, so it needs its own push data.
const char* const kPictureCopyFs = R"(#version 460
layout(location = 0) in vec2 uv;  // the full-screen triangle's, unread
layout(location = 0) out vec4 color;
layout(set = 0, binding = 0) uniform sampler2D src;
layout(push_constant) uniform P { ivec2 origin; } p;
// At 1:1 the pixel's own texel, found from its place in the rectangle (exact integers).
void main() {
  color = vec4(texelFetch(src, ivec2(gl_FragCoord.xy) - p.origin, 0).rgb, 1.0);
}
)";

}  // namespace video
