/*
 * Measures how much light the scene gives off, then draws scene and UI into the output with
 * highlights held to what that measure allows. The cells text reduces the scene to a 32x18 grid of
 * mean luminance and mean eighth power; the average text turns those sums into neighbourhood
 * values and one smoothed frame level; the composite reads both. The passes must therefore run in
 * that order, with a barrier between each write and the next read. Block layouts, grid numbers and
 * push-constant order are repeated as literals inside the texts, so they have to change together
 * with the header's constants and HdrCompositePush.
 */
#include "video/hdr_shaders.h"

namespace video {

const char* const kHdrCompositeFs = R"(#version 460
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
layout(set = 0, binding = 0) uniform sampler2D sceneTex;
layout(set = 0, binding = 1) uniform sampler2D uiTex;
layout(set = 0, binding = 2, std430) buffer State { float smoothed; float average; float localV8[576]; } state;
layout(set = 0, binding = 3) uniform sampler2D floatTex;
layout(push_constant) uniform P {
  float peak;
  float sdrWhiteNits;
  uint pq;
  uint floatScene;
  vec4 picture;
  float localBudget;
} p;

const vec3 kLuma = vec3(0.2126, 0.7152, 0.0722);
const float kUiSdrCoverage = 0.0625;

vec3 Linear(vec3 c) {
  return mix(pow((c + 0.055) / 1.055, vec3(2.4)), c / 12.92, lessThanEqual(c, vec3(0.04045)));
}
vec3 Encode(vec3 c) {
  return mix(1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, c * 12.92, lessThanEqual(c, vec3(0.0031308)));
}

// Highlights as bright as the frame's average light allows.
float FramePeak() {
  float base = max(p.peak, 1.0);
  float a = clamp(state.smoothed, 0.0, 1.0);
  return a > 0.0 ? clamp(min(base, 1.0 / a), 1.0, base) : base;
}

// Bright neighbourhoods get less of the added light.
float LocalScale(float peak) {
  if (p.localBudget <= 0.0) return 1.0;
  vec2 g = clamp(uv * vec2(32.0, 18.0) - 0.5, vec2(0.0), vec2(31.0, 17.0));
  ivec2 a = ivec2(floor(g));
  ivec2 b = min(a + 1, ivec2(31, 17));
  vec2 f = g - vec2(a);
  float top = mix(state.localV8[a.y * 32 + a.x], state.localV8[a.y * 32 + b.x], f.x);
  float bottom = mix(state.localV8[b.y * 32 + a.x], state.localV8[b.y * 32 + b.x], f.x);
  float added = (max(peak, 1.0) - 1.0) * max(mix(top, bottom, f.y), 0.0);
  return added <= p.localBudget ? 1.0 : p.localBudget / added;
}

vec3 FloatHighlight(vec3 f, float peak) {
  f = max(f, vec3(0.0));
  vec3 over = max(Linear(f) - Linear(min(f, vec3(1.0))), vec3(0.0));
  float l = dot(over, kLuma);
  float room = max(peak - 1.0, 0.0);
  return l > 0.0 ? over * room / (l + room) : vec3(0.0);
}

vec3 BlendUi(vec3 scene) {
  vec4 ui = texture(uiTex, uv);
  // Where the UI left nothing, encoding and decoding again would give the scene back.
  if (ui == vec4(0.0)) return scene;
  vec3 sdr = min(scene, vec3(1.0));
  vec3 blended = clamp(Encode(sdr) * (1.0 - ui.a) + ui.rgb, 0.0, 1.0);
  return Linear(blended) + (scene - sdr) * (1.0 - smoothstep(0.0, kUiSdrCoverage, ui.a));
}

vec3 St2084(vec3 nits) {
  const float m1 = 2610.0 / 16384.0, m2 = 2523.0 / 4096.0 * 128.0;
  const float c1 = 3424.0 / 4096.0, c2 = 2413.0 / 4096.0 * 32.0, c3 = 2392.0 / 4096.0 * 32.0;
  vec3 y = pow(clamp(nits, 0.0, 10000.0) / 10000.0, vec3(m1));
  return pow((c1 + c2 * y) / (1.0 + c3 * y), vec3(m2));
}

void main() {
  float peak = FramePeak();
  float scale = LocalScale(peak);
  vec3 scene = Linear(texture(sceneTex, uv).rgb);
  if (p.floatScene != 0u) {
    vec2 at = (uv - p.picture.xy) * p.picture.zw;
    if (all(greaterThanEqual(at, vec2(0.0))) && all(lessThanEqual(at, vec2(1.0))))
      scene += scale * FloatHighlight(textureLod(floatTex, at, 0.0).rgb, peak);
  } else {
    float l = dot(scene, kLuma);
    float l2 = l * l, l4 = l2 * l2;
    float e = l + scale * (peak - 1.0) * l4 * l4;
    if (l > 0.0) scene *= e / l;
  }
  vec3 outColor = BlendUi(scene);
  if (p.pq != 0u) {
    const mat3 toRec2020 = transpose(mat3(0.6274040, 0.3292820, 0.0433136,
                                          0.0690970, 0.9195400, 0.0113612,
                                          0.0163916, 0.0880132, 0.8955950));
    outColor = St2084(toRec2020 * outColor * p.sdrWhiteNits);
  }
  color = vec4(outColor, 1.0);
}
)";

// The limiter in two dispatches, so that a device spreads the sampling over its cores: the
// cells, eight a work group, each summing its 16x16 samples in order; then the neighbourhoods
// and the frame's total from those sums, in the same order as one work group would take them.
const char* const kHdrCellsCs = R"(#version 460
layout(local_size_x = 8) in;
layout(set = 0, binding = 0) uniform sampler2D sceneTex;
layout(set = 0, binding = 2, std430) buffer Cells { float cellMean[576]; float cellV8[576]; } cells;

float Linear(float c) { return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4); }

void main() {
  ivec2 cell = ivec2(gl_GlobalInvocationID.xy);
  int i = cell.y * 32 + cell.x;
  ivec2 size = textureSize(sceneTex, 0);
  float sum = 0.0, sum8 = 0.0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      vec2 at = (vec2(cell) + (vec2(x, y) + 0.5) / 16.0) / vec2(32.0, 18.0);
      ivec2 texel = clamp(ivec2(floor(at * vec2(size))), ivec2(0), size - 1);
      vec3 c = texelFetch(sceneTex, texel, 0).rgb;
      float l = clamp(dot(vec3(Linear(c.r), Linear(c.g), Linear(c.b)), vec3(0.2126, 0.7152, 0.0722)), 0.0, 1.0);
      sum += l;
      float l2 = l * l, l4 = l2 * l2;
      sum8 += l4 * l4;
    }
  }
  cells.cellMean[i] = sum / 256.0;
  cells.cellV8[i] = sum8 / 256.0;
}
)";

// Must be dispatched as 4 x 18 groups, since more would index past the 576 cells. Each cell takes
// the mean of its 3x3 neighbourhood, divided by the cells really inside the grid (4 in a corner, 6
// on an edge, 9 elsewhere), so borders don't read darker. Only cell 0 writes the frame level,
// which keeps it to one writer. `smoothed` is read before it is overwritten and so carries over
// between frames: from 0.2 a frame of 0.6 gives 0.6 at once, and a return to 0.2 gives 0.54 next,
// so highlights dim immediately and recover gradually.
const char* const kHdrAverageCs = R"(#version 460
layout(local_size_x = 8) in;
layout(set = 0, binding = 1, std430) buffer State { float smoothed; float average; float localV8[576]; } state;
layout(set = 0, binding = 2, std430) buffer Cells { float cellMean[576]; float cellV8[576]; } cells;

void main() {
  ivec2 cell = ivec2(gl_GlobalInvocationID.xy);
  int i = cell.y * 32 + cell.x;
  float near = 0.0;
  int count = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      ivec2 n = cell + ivec2(dx, dy);
      if (n.x < 0 || n.y < 0 || n.x >= 32 || n.y >= 18) continue;
      near += cells.cellV8[n.y * 32 + n.x];
      ++count;
    }
  }
  state.localV8[i] = near / float(count);

  if (i == 0) {
    float total = 0.0;
    for (int k = 0; k < 576; ++k) total += cells.cellMean[k];
    float a = clamp(total / 576.0, 0.0, 1.0);
    float old = state.smoothed;
    // Up at once, down by 0.15 of the gap a frame.
    state.smoothed = a > old ? a : old + (a - old) * 0.15;
    state.average = a;
  }
}
)";

}  // namespace video
