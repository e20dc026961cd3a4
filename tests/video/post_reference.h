/*
 * Computes single output pixels of each pass from a picture held in memory, with nothing kept
 * between calls. AntiAlias and Scaled find the pixel's spans once, then make their filtered reads
 * through At, which holds coordinates inside those spans when the band is on and hands them to
 * Sample. Easu and Rcas read whole texels and keep to the spans in their own ways. Rcas takes the
 * finished Easu picture, so Easu has to be run over every output pixel first. Pictures must hold
 * at least one texel.
 */
#pragma once
// The post-processing shaders' maths on the CPU, step for step in single precision: the linear
// clamp-to-edge sampler, the anti-aliasing pass, bilinear, both bicubics, the tone lookup, and
// FSR 1's EASU and RCAS as this program writes them. The band filter's rules come from
// video/band_filter.h, as the shaders repeat them.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "video/band_filter.h"
#include "video/fsr1_constants.h"
#include "video/tone.h"

namespace post_reference {

using Rgb = std::array<float, 3>;

struct Picture {
  int width = 0, height = 0;
  std::vector<Rgb> texels;
  const Rgb& At(int x, int y) const {
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    return texels[static_cast<std::size_t>(y) * width + x];
  }
};

// The band's spans in texels, and whether the filter is on.
struct Band {
  // The ends are exclusive: Rcas puts a position below x0 in the first span, one from x0 up to x1
  // in the second, and the rest in the third.
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  bool on = false;
};

inline Rgb Add(Rgb a, Rgb b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Rgb Mul(Rgb a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline Rgb Mix(Rgb a, Rgb b, float t) { return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t}; }
inline Rgb Min(Rgb a, Rgb b) { return {std::min(a[0], b[0]), std::min(a[1], b[1]), std::min(a[2], b[2])}; }
inline Rgb Max(Rgb a, Rgb b) { return {std::max(a[0], b[0]), std::max(a[1], b[1]), std::max(a[2], b[2])}; }
inline Rgb Clamp(Rgb c, Rgb lo, Rgb hi) { return Min(Max(c, lo), hi); }

// The linear clamp-to-edge sampler at normalised (u, v).
inline Rgb Sample(const Picture& p, float u, float v) {
  // Texel centres lie at halves, so u = 0.5 / width gives x = 0 and reads texel 0 alone.
  const float x = u * p.width - 0.5f, y = v * p.height - 0.5f;
  // Floor, not a plain cast, so that x = -0.25 gives texel -1 with a weight of 0.75; At then
  // clamps -1 to the edge.
  const float fx = std::floor(x), fy = std::floor(y);
  const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
  // As lavapipe filters 8-bit texels: weights rounded to 8 fractional bits, each lerp rounded to
  // an 8-bit level (sharpening doubles any difference in the exact maths).
  const int ax = static_cast<int>(std::lround((x - fx) * 256)), ay = static_cast<int>(std::lround((y - fy) * 256));
  // Adding 128 before the shift rounds to the nearest level: 10 and 21 at weight 128 give 4096 >>
  // 8 = 16. A weight rounded up to 256 gives exactly b.
  auto lerp = [](int a, int b, int w) { return (a * (256 - w) + b * w + 128) >> 8; };
  Rgb out{};
  for (int ch = 0; ch < 3; ++ch) {
    auto level = [&](int tx, int ty) { return static_cast<int>(std::lround(p.At(tx, ty)[ch] * 255)); };
    const int top = lerp(level(ix, iy), level(ix + 1, iy), ax), bottom = lerp(level(ix, iy + 1), level(ix + 1, iy + 1), ax);
    out[ch] = lerp(top, bottom, ay) / 255.0f;
  }
  return out;
}

// The pixel's spans as normalised texel centres, from its position in picture texels.
struct SpanBox {
  float loU = 0, loV = 0, hiU = 1, hiV = 1;
};
inline SpanBox SpansAt(const Picture& p, const Band& band, float posX, float posY) {
  const video::band_filter::Span sx = video::band_filter::SpanOf(posX, band.x0, band.x1, p.width);
  const video::band_filter::Span sy = video::band_filter::SpanOf(posY, band.y0, band.y1, p.height);
  // The limits are the centres of the first and last texels, not their outer edges, so a linear
  // read at a limit gives no weight to the texel across the boundary.
  return {(sx.first + 0.5f) / p.width, (sy.first + 0.5f) / p.height, (sx.end - 0.5f) / p.width,
          (sy.end - 0.5f) / p.height};
}
inline Rgb At(const Picture& p, const Band& band, const SpanBox& s, float u, float v) {
  if (band.on) {
    u = std::clamp(u, s.loU, s.hiU);
    v = std::clamp(v, s.loV, s.hiV);
  }
  return Sample(p, u, v);
}

inline float Luma(Rgb c) { return c[0] * 0.299f + c[1] * 0.587f + c[2] * 0.114f; }

// The anti-aliasing pass at picture pixel (x, y).
inline Rgb AntiAlias(const Picture& p, const Band& band, int x, int y) {
  const float tx = 1.0f / p.width, ty = 1.0f / p.height;
  const float u = (x + 0.5f) * tx, v = (y + 0.5f) * ty;
  // The spans are taken once from the pixel's own centre, so the edge search below can't read
  // across the band's boundary however far it walks.
  const SpanBox s = SpansAt(p, band, x + 0.5f, y + 0.5f);
  auto luma = [&](float du, float dv) { return Luma(At(p, band, s, u + du, v + dv)); };
  const Rgb centre = At(p, band, s, u, v);
  const float M = Luma(centre), N = luma(0, -ty), S = luma(0, ty), W = luma(-tx, 0), E = luma(tx, 0);
  const float hi = std::max(M, std::max(std::max(N, S), std::max(W, E)));
  const float lo = std::min(M, std::min(std::min(N, S), std::min(W, E)));
  const float range = hi - lo;
  // Low contrast returns the pixel as read: a brightest luma of 0.5 needs a range of 0.0625, and
  // dark areas at least 0.0312. This also keeps range above zero for the later division.
  if (range < std::max(0.0312f, hi * 0.125f)) return centre;
  const float NW = luma(-tx, -ty), SE = luma(tx, ty), NE = luma(tx, -ty), SW = luma(-tx, ty);
  // Second differences down the three columns measure a change from row to row. A bright top row
  // over two black ones gives rows = 4 and columns = 0, so a horizontal edge.
  const float rows = std::abs(NW + SW - 2 * W) + 2 * std::abs(N + S - 2 * M) + std::abs(NE + SE - 2 * E);
  const float columns = std::abs(NW + NE - 2 * N) + 2 * std::abs(W + E - 2 * M) + std::abs(SW + SE - 2 * S);
  const bool horizontal = rows >= columns;
  const float before = horizontal ? N : W, after = horizontal ? S : E;
  const float gradBefore = std::abs(before - M), gradAfter = std::abs(after - M);
  const bool onBefore = gradBefore >= gradAfter;
  const float threshold = 0.25f * std::max(gradBefore, gradAfter);
  float step = horizontal ? ty : tx;
  // The step points up or left when the steeper change is on that side, so later offsets move
  // towards the edge.
  if (onBefore) step = -step;
  // The search samples half a texel across the edge, where a linear read gives the mean of both
  // sides, so it is compared with that same mean.
  const float edgeLuma = 0.5f * ((onBefore ? before : after) + M);
  const float acrossU = horizontal ? 0 : 0.5f * step, acrossV = horizontal ? 0.5f * step : 0;
  const float alongU = horizontal ? tx : 0, alongV = horizontal ? 0 : ty;
  float aU = u + acrossU - alongU, aV = v + acrossV - alongV;
  float bU = u + acrossU + alongU, bV = v + acrossV + alongV;
  float lumaA = Luma(At(p, band, s, aU, aV)) - edgeLuma, lumaB = Luma(At(p, band, s, bU, bV)) - edgeLuma;
  bool doneA = std::abs(lumaA) >= threshold, doneB = std::abs(lumaB) >= threshold;
  // Each end walks until its luma leaves the edge's mean by the threshold. Including the first
  // texel, the strides reach at most 25.5 texels each way.
  const float strides[10] = {1, 1, 1, 1.5f, 2, 2, 2, 2, 4, 8};
  for (int i = 0; i < 10 && !(doneA && doneB); ++i) {
    if (!doneA) {
      aU -= alongU * strides[i];
      aV -= alongV * strides[i];
      lumaA = Luma(At(p, band, s, aU, aV)) - edgeLuma;
      doneA = std::abs(lumaA) >= threshold;
    }
    if (!doneB) {
      bU += alongU * strides[i];
      bV += alongV * strides[i];
      lumaB = Luma(At(p, band, s, bU, bV)) - edgeLuma;
      doneB = std::abs(lumaB) >= threshold;
    }
  }
  // Only the reads are clamped to the spans, not these coordinates, so both distances are at least
  // about a texel and their sum can't be zero.
  const float distA = horizontal ? u - aU : v - aV, distB = horizontal ? bU - u : bV - v;
  const float nearLuma = distA < distB ? lumaA : lumaB;
  // The nearer the end of the edge, the larger the shift: distances 1 and 3 give 0.25, equal ones
  // give 0.
  float offset = 0.5f - std::min(distA, distB) / (distA + distB);
  // If the nearer end went to the same side of the mean as this pixel, the pixel isn't on the part
  // to be smoothed, and this shift is dropped.
  if ((nearLuma < 0) == (M < edgeLuma)) offset = 0;
  const float average = (2 * (N + S + W + E) + NW + NE + SW + SE) / 12;
  // This second shift catches single pixels unlike their neighbours: half the range away gives 0.5
  // after smoothing, then 0.125 of a texel. The larger of the two shifts wins.
  float sub = std::clamp(std::abs(average - M) / range, 0.0f, 1.0f);
  sub = (3 - 2 * sub) * sub * sub;
  offset = std::max(offset, sub * sub * 0.5f);
  return At(p, band, s, u + (horizontal ? 0 : offset * step), v + (horizontal ? offset * step : 0));
}

// Reads come from p and writes go to out, so no pixel sees an already filtered neighbour.
inline Picture AntiAliased(const Picture& p, const Band& band) {
  Picture out = p;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) out.texels[static_cast<std::size_t>(y) * p.width + x] = AntiAlias(p, band, x, y);
  return out;
}

// Index 0 is x and 1 is y. w12 joins the two middle taps, g is where one linear read between them
// yields both, f is the position past the texel centre c.
struct Weights {
  float w0[2], w12[2], w3[2], g[2], f[2], c[2];
};
inline Weights CatmullRom(float posX, float posY) {
  Weights w{};
  const float pos[2] = {posX, posY};
  for (int a = 0; a < 2; ++a) {
    // c is the centre at or before the position: 5.25 gives c = 4.5 and f = 0.75.
    const float c = std::floor(pos[a] - 0.5f) + 0.5f, f = pos[a] - c;
    // The four weights sum to 1; at f = 0.5 they are -0.0625, 0.5625, 0.5625 and -0.0625.
    const float w0 = f * (-0.5f + f * (1 - 0.5f * f)), w1 = 1 + f * f * (-2.5f + 1.5f * f);
    const float w2 = f * (0.5f + f * (2 - 1.5f * f)), w3 = f * f * (-0.5f + 0.5f * f);
    w.w0[a] = w0;
    w.w12[a] = w1 + w2;
    w.w3[a] = w3;
    // w1 + w2 equals 1 + f * (1 - f) / 2, so the divisor is never below 1.
    w.g[a] = w2 / (w1 + w2);
    w.f[a] = f;
    w.c[a] = c;
  }
  return w;
}

enum class Scale { kBilinear, kBicubic, kFastBicubic };

// The scale shader at normalised (u, v) of the picture.
inline Rgb Scaled(const Picture& p, const Band& band, Scale kind, float sharpen, float u, float v) {
  const float sw = static_cast<float>(p.width), sh = static_cast<float>(p.height);
  const SpanBox s = SpansAt(p, band, u * sw, v * sh);
  auto at = [&](float qu, float qv) { return At(p, band, s, qu, qv); };
  if (kind == Scale::kBilinear) return at(u, v);
  const Weights w = CatmullRom(u * sw, v * sh);
  const float t0[2] = {(w.c[0] - 1) / sw, (w.c[1] - 1) / sh};
  const float t12[2] = {(w.c[0] + w.g[0]) / sw, (w.c[1] + w.g[1]) / sh};
  const float t3[2] = {(w.c[0] + 2) / sw, (w.c[1] + 2) / sh};
  if (kind == Scale::kBicubic) {
    const float tx[3] = {t0[0], t12[0], t3[0]}, ty[3] = {t0[1], t12[1], t3[1]};
    const float wx[3] = {w.w0[0], w.w12[0], w.w3[0]}, wy[3] = {w.w0[1], w.w12[1], w.w3[1]};
    Rgb sum{0, 0, 0};
    // Nine linear reads stand for the sixteen texels, as each middle position covers two.
    for (int j = 0; j < 3; ++j) {
      Rgb row{0, 0, 0};
      for (int i = 0; i < 3; ++i) row = Add(row, Mul(at(tx[i], ty[j]), wx[i]));
      sum = Add(sum, Mul(row, wy[j]));
    }
    const float cu = w.c[0] / sw, cv = w.c[1] / sh;
    // Reads at exact centres return the four surrounding texels unfiltered; their range bounds the
    // result.
    const Rgb a = at(cu, cv), e = at(cu + 1 / sw, cv), d = at(cu, cv + 1 / sh), h = at(cu + 1 / sw, cv + 1 / sh);
    const Rgb lo = Min(Min(a, e), Min(d, h)), hi = Max(Max(a, e), Max(d, h));
    const Rgb bilinear = at(u, v);
    // Sharpening pushes the bicubic value further from the bilinear one: 0.6 against 0.5 with
    // sharpen 0.5 gives 0.65. The clamp then removes overshoot from this and from the negative
    // weights.
    return Clamp(Add(sum, Mul(Add(sum, Mul(bilinear, -1)), sharpen)), lo, hi);
  }
  // The gathered 2x2, with rows and columns beyond the span read from its edge.
  const int x0 = static_cast<int>(w.c[0] - 0.5f), y0 = static_cast<int>(w.c[1] - 0.5f);
  Rgb a = p.At(x0, y0), e = p.At(x0 + 1, y0), d = p.At(x0, y0 + 1), h = p.At(x0 + 1, y0 + 1);
  if (band.on) {
    const video::band_filter::Span sx = video::band_filter::SpanOf(u * sw, band.x0, band.x1, p.width);
    const video::band_filter::Span sy = video::band_filter::SpanOf(v * sh, band.y0, band.y1, p.height);
    // A row outside the span is replaced by the one inside: with a span starting at row 10 and y0
    // = 9, a and e take d and h. Without this the gathered texels would bring in colours that at()
    // keeps out.
    if (y0 < sy.first) {
      a = d;
      e = h;
    } else if (y0 + 1 >= sy.end) {
      d = a;
      h = e;
    }
    if (x0 < sx.first) {
      a = e;
      d = h;
    } else if (x0 + 1 >= sx.end) {
      e = a;
      h = d;
    }
  }
  // The middle read is worked out from the texels already gathered, with g as the weight, in place
  // of a tenth fetch.
  const Rgb middle = Mix(Mix(a, e, w.g[0]), Mix(d, h, w.g[0]), w.g[1]);
  const Rgb bilinear = Mix(Mix(a, e, w.f[0]), Mix(d, h, w.f[0]), w.f[1]);
  // The four corner reads are left out, so the weights no longer sum to 1; at f = 0.5 on both axes
  // they give about 0.984. Dividing by the sum below restores the brightness.
  const float wn = w.w12[0] * w.w0[1], ww = w.w0[0] * w.w12[1], wm = w.w12[0] * w.w12[1];
  const float we = w.w3[0] * w.w12[1], ws = w.w12[0] * w.w3[1];
  Rgb cr = Add(Add(Add(Mul(at(t12[0], t0[1]), wn), Mul(at(t0[0], t12[1]), ww)), Add(Mul(middle, wm), Mul(at(t3[0], t12[1]), we))),
               Mul(at(t12[0], t3[1]), ws));
  cr = Mul(cr, 1 / (wn + ww + wm + we + ws));
  const Rgb lo = Min(Min(a, e), Min(d, h)), hi = Max(Max(a, e), Max(d, h));
  return Clamp(Add(cr, Mul(Add(cr, Mul(bilinear, -1)), sharpen)), lo, hi);
}

// The tone lookup: linear between the 256 table texels.
inline Rgb Toned(const video::ToneTable& table, Rgb c) {
  Rgb out{};
  for (int ch = 0; ch < 3; ++ch) {
    const float t = std::clamp(c[ch], 0.0f, 1.0f) * 255.0f;
    // The cap keeps i + 1 inside the table: an input of 1 gives t = 255, i = 254 and a fraction of
    // 1, which is the last entry.
    const int i = std::min(static_cast<int>(t), 254);
    out[ch] = table[i][ch] + (table[i + 1][ch] - table[i][ch]) * (t - i);
  }
  return out;
}

// The portability helpers from a float's bits.
inline float FromBits(std::uint32_t u) { return std::bit_cast<float>(u); }
inline std::uint32_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }
// Subtracting the bits negates the exponent, a rough 1 / a for positive a. Zero gives a huge but
// finite number, so a zero difference times it stays 0 rather than NaN, as Easu's set needs.
inline float LoRcp(float a) { return FromBits(0x7ef07ebbu - Bits(a)); }
// The shift halves the exponent, which makes this a rough 1 / sqrt(a).
inline float LoRsq(float a) { return FromBits(0x5f347d74u - (Bits(a) >> 1)); }
inline float MedRcp(float a) {
  const float b = FromBits(0x7ef19fffu - Bits(a));
  // One Newton step refines the rough reciprocal b.
  return b * (-b * a + 2.0f);
}

// EASU at output pixel (x, y); texels read clamped into the pixel's span (the picture without
// the band filter).
inline Rgb Easu(const Picture& p, const Band& band, int outW, int outH, int x, int y) {
  std::uint32_t con[4][4];
  // The constants come back as the bits of floats; below, the first two of con[0] scale the output
  // pixel and the last two offset it.
  video::FsrEasuCon(con[0], con[1], con[2], con[3], p.width, p.height, p.width, p.height, outW, outH);
  int loX = 0, loY = 0, hiX = p.width - 1, hiY = p.height - 1;
  if (band.on) {
    // The output pixel's centre in picture texels, which picks the span: pixel 0 at twice the size
    // lies at 0.25.
    const float posX = (x + 0.5f) * p.width / outW, posY = (y + 0.5f) * p.height / outH;
    const auto sx = video::band_filter::SpanOf(posX, band.x0, band.x1, p.width);
    const auto sy = video::band_filter::SpanOf(posY, band.y0, band.y1, p.height);
    loX = sx.first, hiX = sx.end - 1, loY = sy.first, hiY = sy.end - 1;
  }
  auto texel = [&](int tx, int ty) { return p.At(std::clamp(tx, loX, hiX), std::clamp(ty, loY, hiY)); };
  const float ppx0 = x * FromBits(con[0][0]) + FromBits(con[0][2]);
  const float ppy0 = y * FromBits(con[0][1]) + FromBits(con[0][3]);
  const int fx = static_cast<int>(std::floor(ppx0)), fy = static_cast<int>(std::floor(ppy0));
  const float ppx = ppx0 - fx, ppy = ppy0 - fy;
  // The twelve texels: b c / e f g h / i j k l / n o, f at (fx, fy).
  const Rgb b = texel(fx, fy - 1), c = texel(fx + 1, fy - 1);
  const Rgb e = texel(fx - 1, fy), f = texel(fx, fy), g = texel(fx + 1, fy), h = texel(fx + 2, fy);
  const Rgb i = texel(fx - 1, fy + 1), j = texel(fx, fy + 1), k = texel(fx + 1, fy + 1), l = texel(fx + 2, fy + 1);
  const Rgb n = texel(fx, fy + 2), o = texel(fx + 1, fy + 2);
  auto L = [](Rgb t) { return t[2] * 0.5f + (t[0] * 0.5f + t[1]); };
  float dirX = 0, dirY = 0, len = 0;
  // Called for each of the four nearest texels with its bilinear weight; the lumas are above,
  // left, centre, right and below. A steady ramp gives a length of 1, while a thin line with equal
  // sides gives 0.
  auto set = [&](float w, float lA, float lB, float lC, float lD, float lE) {
    float lenX = LoRcp(std::max(std::abs(lD - lC), std::abs(lC - lB)));
    const float dx = lD - lB;
    dirX += dx * w;
    lenX = std::clamp(std::abs(dx) * lenX, 0.0f, 1.0f);
    len += lenX * lenX * w;
    float lenY = LoRcp(std::max(std::abs(lE - lC), std::abs(lC - lA)));
    const float dy = lE - lA;
    dirY += dy * w;
    lenY = std::clamp(std::abs(dy) * lenY, 0.0f, 1.0f);
    len += lenY * lenY * w;
  };
  set((1 - ppx) * (1 - ppy), L(b), L(e), L(f), L(g), L(j));
  set(ppx * (1 - ppy), L(c), L(f), L(g), L(h), L(k));
  set((1 - ppx) * ppy, L(f), L(i), L(j), L(k), L(n));
  set(ppx * ppy, L(g), L(j), L(k), L(l), L(o));
  float dirR = dirX * dirX + dirY * dirY;
  const bool zro = dirR < 1.0f / 32768.0f;
  dirR = zro ? 1.0f : LoRsq(dirR);
  // A flat area has no direction, so x is used; otherwise a near-zero vector would be scaled up by
  // a meaningless amount.
  if (zro) dirX = 1;
  dirX *= dirR;
  dirY *= dirR;
  // The two axes add up to at most 2, so halving brings the length to 0..1 before it is squared.
  len *= 0.5f;
  len *= len;
  // About 1 for an edge along an axis and 1.41 along a diagonal.
  const float stretch = (dirX * dirX + dirY * dirY) * LoRcp(std::max(std::abs(dirX), std::abs(dirY)));
  const float lenX = 1 + (stretch - 1) * len, lenY = 1 - 0.5f * len;
  // The lobe goes from 0.5 in flat areas to 0.21 on strong edges, and clp, about 1 / lob, is the
  // squared distance where the window reaches zero.
  const float lob = 0.5f + ((1.0f / 4.0f - 0.04f) - 0.5f) * len;
  const float clp = LoRcp(lob);
  Rgb aC{0, 0, 0};
  float aW = 0;
  auto tap = [&](float ox, float oy, Rgb col) {
    ox -= ppx;
    oy -= ppy;
    // The offset is turned to the edge's direction and scaled on each axis, which makes the
    // kernel's footprint an ellipse.
    const float vx = (ox * dirX + oy * dirY) * lenX, vy = (ox * -dirY + oy * dirX) * lenY;
    // Past clp the window would rise again, so the distance is held where it is about zero.
    const float d2 = std::min(vx * vx + vy * vy, clp);
    float wB = 2.0f / 5.0f * d2 - 1, wA = lob * d2 - 1;
    wB *= wB;
    wA *= wA;
    // Rescaled to be 1 at the centre and 0 at distance 1: there 0.36 * 25 / 16 - 9 / 16 = 0.
    // Slightly further out it is negative, which sharpens.
    wB = 25.0f / 16.0f * wB - (25.0f / 16.0f - 1);
    const float w = wB * wA;
    aC = Add(aC, Mul(col, w));
    aW += w;
  };
  tap(0, -1, b), tap(1, -1, c), tap(-1, 1, i), tap(0, 1, j), tap(0, 0, f), tap(-1, 0, e);
  tap(1, 1, k), tap(2, 1, l), tap(2, 0, h), tap(1, 0, g), tap(1, 2, o), tap(0, 2, n);
  const Rgb min4 = Min(Min(f, g), Min(j, k)), max4 = Max(Max(f, g), Max(j, k));
  // Dividing by the summed weights normalises the result, and the range of the four nearest texels
  // stops ringing.
  return Clamp(Mul(aC, 1 / aW), min4, max4);
}

// RCAS at output pixel (x, y) over the EASU picture (of the output size), with the share.
inline Rgb Rcas(const Picture& easu, const Band& band, int srcW, int srcH, float share, int x, int y) {
  // Tells which of the three spans an output pixel's centre falls in, after scaling it back to
  // source texels.
  auto index = [&](int i, int lo, int hi, int out, int src) {
    const float t = (i + 0.5f) * src / out;
    return t < lo ? 0 : (t < hi ? 1 : 2);
  };
  const int sx = index(x, band.x0, band.x1, easu.width, srcW), sy = index(y, band.y0, band.y1, easu.height, srcH);
  auto load = [&](int qx, int qy) {
    qx = std::clamp(qx, 0, easu.width - 1);
    qy = std::clamp(qy, 0, easu.height - 1);
    if (band.on) {
      // A neighbour in another span falls back to the centre's own coordinate on that axis, so
      // sharpening doesn't mix the two sides.
      if (index(qx, band.x0, band.x1, easu.width, srcW) != sx) qx = x;
      if (index(qy, band.y0, band.y1, easu.height, srcH) != sy) qy = y;
    }
    return easu.At(qx, qy);
  };
  const Rgb e = load(x, y);
  std::uint32_t con[4];
  // The share becomes stops, each halving it: 0.5 is 1 stop. A share of zero or less has no
  // logarithm and passes infinity.
  video::FsrRcasCon(con, share > 0 ? -std::log2(share) : INFINITY);
  if (con[0] == 0) return e;
  const Rgb b = load(x, y - 1), d = load(x - 1, y), f = load(x + 1, y), h = load(x, y + 1);
  const Rgb mn4 = Min(Min(b, d), Min(f, h)), mx4 = Max(Max(b, d), Max(f, h));
  float lobe = -1e30f;
  for (int ch = 0; ch < 3; ++ch) {
    // These are the strongest negative lobes that keep a channel from going below 0 or above 1.
    // The tiny bounds prevent division by zero when the neighbours are all black or all white.
    const float hitMin = std::min(mn4[ch], e[ch]) / std::max(4 * mx4[ch], 1.0f / 65536.0f);
    const float hitMax = (1 - std::max(mx4[ch], e[ch])) / std::min(4 * mn4[ch] - 4, -1.0f / 65536.0f);
    // The largest value is the one nearest zero, so the most limited channel sets the lobe for all
    // three.
    lobe = std::max(lobe, std::max(-hitMin, hitMax));
  }
  // Held to -0.1875..0 before the strength is applied, which keeps 4 * lobe + 1 at 0.25 or more
  // for a strength up to 1.
  lobe = std::max(-(0.25f - 1.0f / 16.0f), std::min(lobe, 0.0f)) * FromBits(con[0]);
  const float rcp = MedRcp(4 * lobe + 1);
  Rgb pix{};
  // With lobe -0.1, a centre of 0.6 among neighbours of 0.5 gives (-0.2 + 0.6) / 0.6, about 0.67.
  for (int ch = 0; ch < 3; ++ch) pix[ch] = (lobe * (b[ch] + d[ch] + h[ch] + f[ch]) + e[ch]) * rcp;
  return pix;
}

}  // namespace post_reference
