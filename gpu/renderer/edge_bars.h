#pragma once
// Edge bars and full-screen covers. With the game's view narrowed into a 16:9 band of a wider
// (or taller) screen, a few front-end quads made to reach a 16:9 screen's edges stop at the
// band: the vid-cam bars, a black frame, a full-band backdrop, the vignette and fade layers.
// They are recognised by geometry, colours, blend and texture 0, and either the screen past
// the band is filled with the quad's look or the quad is stretched to the screen's edges.
// The "[covers]" diagnostic reports full-screen quads that still fall short. "dfmnw-cp" only.

#include <cstdint>

#include "gpu/renderer/guest_indices.h"
#include "gpu/renderer/untiled_cut.h"

namespace gpu::renderer {

enum EdgeBarKind : uint8_t {
  kEdgeNone = 0,
  kEdgeLeftBar = 1,
  kEdgeRightBar = 2,
  kEdgeBlackFrame = 3,
  kEdgeBackdrop = 4,
  kEdgeVignette = 5,
  kEdgeLayer = 6,
};

inline constexpr uint32_t kMostFillRects = 8;

struct EdgeBarDraw;

struct EdgeBarMatch {
  uint8_t kind = kEdgeNone;
  float bounds[4] = {};  // xmin, xmax, ymin, ymax in clip space
  uint32_t colour = 0;
  uint32_t count = 0;
  int32_t rects[kMostFillRects][4] = {};  // left, top, right, bottom in host pixels
  float stretch[4] = {};  // scale x, scale y, offset x, offset y

  // The recognition's lines, for a match of kind 1-6; the draw names the frame, shaders,
  // blend and texture.
  void Log(const EdgeBarDraw& draw, float vx, float vy) const;
};

// What the draw gives the matching; read only.
struct EdgeBarDraw {
  uint32_t primitiveType = 0;
  uint32_t vertexCount = 0;
  bool counted = false;          // an occlusion query counts it
  uint32_t viewportEnables = 0;  // register 0x2206
  uint32_t blend = 0;            // register 0x2201
  float posScale[4] = {1, 1, 0, 0};
  int32_t hostWidth = 0, hostHeight = 0;
  float renderScale[2] = {1, 1};  // host pixels a guest pixel, per axis
  Edges area;                    // host pixels; bounds every fill rectangle
  IndexSource source;
  uint32_t baseVertex = 0;       // register 0x2102
  uint32_t fetch[2] = {};        // vertex fetch constant 95
  uint32_t texture[3] = {};      // texture fetch constant 0's first three dwords
  bool samplesTexture0 = false;  // as a 2D texture
  // For the lines.
  uint64_t frame = 0;
  uint64_t vertexKey = 0, pixelKey = 0;
};

struct EdgeBarView {
  float m[8] = {};  // c0 and c1: m00 m01 m02 m03, m10 m11 m12 m13
  float frontEndY = 0;
  float vx = 1, vy = 1;
  bool frontEndMatrix = false;  // the vertex shader transforms by the front-end matrix
  bool candidate = false;
};

EdgeBarMatch MatchEdgeBars(const EdgeBarDraw& draw, const EdgeBarView& view);

// Word j (0-3) of quad vertex i: position x, y, z as floats and the colour.
bool ReadQuadVertex(const EdgeBarDraw& draw, uint32_t i, uint32_t j, uint32_t* word);

struct RectBounds {
  float xmin = 0, xmax = 0, ymin = 0, ymax = 0;
};
// Four points in order (x, y pairs): whether they form an axis-aligned rectangle.
bool IsAxisRect(const float points[8], float tolerance, RectBounds* bounds);

// The pixel edge of clip value c on an axis of scale s, offset o and host size n, to the
// nearest 1/256 pixel first. Clamped in floating point; NaN gives `nanEdge`.
int32_t PixelEdge(float c, float s, float o, int32_t n, int32_t nanEdge);
// (first pixel, end pixel) of a clip span on one axis.
struct PixelSpan {
  int32_t first = 0, end = 0;
};
PixelSpan ClipSpanToPixels(float c0, float c1, float scale, float offset, int32_t n, int32_t nanFirst, int32_t nanEnd);

// Appends the clip rectangle (x0, x1) × (y0, y1) in host pixels, clamped to the draw's area,
// while the match holds fewer than `capacity` rectangles added by this caller (`added`).
void AddFillRect(const EdgeBarDraw& draw, float x0, float x1, float y0, float y1, uint32_t capacity,
                 uint32_t& added, EdgeBarMatch& match);
void BarFillRects(const EdgeBarDraw& draw, float vx, float vy, EdgeBarMatch& match);
void FrameFillRects(const EdgeBarDraw& draw, EdgeBarMatch& match);
void BackdropFillRects(const EdgeBarDraw& draw, float vx, float vy, EdgeBarMatch& match);

// The "[covers]" diagnostic's verdict of one quad.
struct CoverQuad {
  int32_t rect[4] = {};     // the quad's host rectangle
  int32_t picture[4] = {};  // the picture's
  uint32_t colours[4] = {};
  uint32_t darkest = 0xFFFFFFFFu;  // texture 0's darkest texel (white without one)
  bool opaqueBlend = false;
  bool filledFrameOrBackdrop = false;  // the edge-bar match is kind 3 or 4 with rectangles
  bool textureSmallOrVignette = true;  // not sampled, at most 32 × 32, or format 6
  float band[4] = {};       // band bounds xmin, xmax, ymin, ymax
};
struct CoverVerdict {
  uint32_t verdict = 0;  // 0 none, 1 dark box, 2 dark layer, 3 full-screen layer
  int32_t shortBy[4] = {};  // left, top, right, bottom
  float share = 0;
  uint32_t maxChannel = 0;
  uint32_t alpha = 0;
};
CoverVerdict ClassifyCover(const CoverQuad& quad);
const char* CoverVerdictText(uint32_t verdict);

// The "[covers]" lines of a front-end quad-list draw (only while the matrix-origin log is on).
void LogCovers(const EdgeBarDraw& draw, const float c[16], const EdgeBarView& view, const float viewport[4],
               const EdgeBarMatch& match);

// Forgets the kinds' last keys and frames and the covers' keys.
void ResetEdgeBarLogsForTesting();

}  // namespace gpu::renderer
