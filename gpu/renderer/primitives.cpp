/*
 * Turns a guest draw's type and indices into a host topology, an index form and a vertex count.
 * ConvertPrimitive looks the type up and takes one of three paths: a converter that fills the
 * caller's list, a rectangle list left to the shader, or a plain list or strip, whose index
 * buffer, if it has one, goes to ListIndices. The converters share ForEachRun, so no triangle or
 * line joins indices from both sides of a restart.
 */
#include "gpu/renderer/primitives.h"

#include <cstddef>

namespace gpu::renderer {
namespace {

constexpr uint32_t kPointList = 0, kLineList = 1, kLineStrip = 2, kTriangleList = 3, kTriangleStrip = 4;

// The converters' shared shape: runs between restart indices, each emitted whole.
template <typename Emit>
void ForEachRun(const IndexSource& source, uint32_t count, bool restart, uint32_t restartIndex, Emit emit) {
  // One buffer serves all runs, so emit must not keep the reference. Two restart indices in a row,
  // or one at either end, give an empty run, which emit must accept.
  std::vector<uint32_t> run;
  run.reserve(count);
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t index = source.At(k);
    if (restart && index == restartIndex) {
      emit(run);
      run.clear();
    } else {
      run.push_back(index);
    }
  }
  emit(run);
}

}  // namespace

PrimitiveInfo PrimitiveOf(uint32_t type) {
  switch (type) {
    case 1: return {true, kPointList, false, false};
    case 2: return {true, kLineList, false, false};
    case 3: return {true, kLineStrip, false, true};
    case 4: return {true, kTriangleList, true, false};
    case 5: return {true, kTriangleList, true, false};
    case 6: return {true, kTriangleStrip, true, true};
    case kRectangleList: return {true, kTriangleList, true, false};
    case 12: return {true, kLineList, false, false};
    case 13:
    case 14:
    case 15: return {true, kTriangleList, true, false};
    // The empty answer has topology 0, which is also the point list, so callers must test
    // supported first.
    default: return {};
  }
}

void ListIndices(ConvertedPrimitive& out, const IndexSource& source, uint32_t count, bool restart,
                 uint32_t restartIndex, bool directOn) {
  out.indexed = true;
  // The sum is 64-bit so that it can't wrap and pass the test. Offset 0x1FFFFFF0 with 0x10 bytes
  // ends at 0x20000000 and may go direct; with 0x20 bytes it takes the host list.
  const uint64_t end = uint64_t{source.address & 0x1FFFFFFFu} + source.Bytes(count);
  if (directOn && end <= 0x20000000u) {
    out.form = IndexForm::Direct;
    return;
  }
  out.form = IndexForm::HostList;
  std::vector<uint32_t>& list = *out.hostList;
  list.resize(count);
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t index = source.At(k);
    // The guest may choose its restart index, but Vulkan restarts 32-bit indices only at
    // 0xFFFFFFFF.
    list[k] = restart && index == restartIndex ? 0xFFFFFFFFu : index;
  }
}

void FanToTriangles(std::vector<uint32_t>& list, const IndexSource& source, uint32_t count, bool restart,
                    uint32_t restartIndex) {
  ForEachRun(source, count, restart, restartIndex, [&](const std::vector<uint32_t>& r) {
    // The run 7 8 9 10 gives 7 8 9 and 7 9 10; fewer than three indices give nothing.
    for (std::size_t j = 2; j < r.size(); ++j) list.insert(list.end(), {r[0], r[j - 1], r[j]});
  });
}

void QuadsToTriangles(std::vector<uint32_t>& list, const IndexSource& source, uint32_t count, bool restart,
                      uint32_t restartIndex) {
  ForEachRun(source, count, restart, restartIndex, [&](const std::vector<uint32_t>& r) {
    // Adding 3 to q avoids the unsigned underflow of size() - 3 on short runs. Six indices make
    // one quad, and the last two are dropped.
    for (std::size_t q = 0; q + 3 < r.size(); q += 4)
      list.insert(list.end(), {r[q], r[q + 1], r[q + 2], r[q], r[q + 2], r[q + 3]});
  });
}

void QuadStripToTriangles(std::vector<uint32_t>& list, const IndexSource& source, uint32_t count, bool restart,
                          uint32_t restartIndex) {
  ForEachRun(source, count, restart, restartIndex, [&](const std::vector<uint32_t>& r) {
    // Indices come in pairs across the strip, so the corners in order around a quad are j, j+1,
    // j+3, j+2. Six indices give two quads, 12 list entries.
    for (std::size_t j = 0; j + 3 < r.size(); j += 2)
      list.insert(list.end(), {r[j], r[j + 1], r[j + 3], r[j], r[j + 3], r[j + 2]});
  });
}

void LineLoopToLines(std::vector<uint32_t>& list, const IndexSource& source, uint32_t count, bool restart,
                     uint32_t restartIndex) {
  ForEachRun(source, count, restart, restartIndex, [&](const std::vector<uint32_t>& r) {
    const std::size_t m = r.size();
    if (m < 2) return;
    for (std::size_t j = 1; j < m; ++j) list.insert(list.end(), {r[j - 1], r[j]});
    // The closing line needs three points; with two it would repeat the only line. The run a b c
    // gives ab, bc, ca.
    if (m >= 3) list.insert(list.end(), {r[m - 1], r[0]});
  });
}

ConvertedPrimitive ConvertPrimitive(uint32_t type, const IndexSource& source, uint32_t count, bool restart,
                                    uint32_t restartIndex, bool directOn, std::vector<uint32_t>& list) {
  ConvertedPrimitive out;
  const PrimitiveInfo info = PrimitiveOf(type);
  if (!info.supported) return out;
  out.supported = true;
  out.topology = info.topology;
  out.hostList = &list;
  // An unsupported type has already returned with the list untouched. The result points to this
  // list, so the caller must keep it alive as long as the result.
  list.clear();
  using Converter = void (*)(std::vector<uint32_t>&, const IndexSource&, uint32_t, bool, uint32_t);
  Converter converter = nullptr;
  switch (type) {
    case 5:
    case 15: converter = FanToTriangles; break;
    case 12: converter = LineLoopToLines; break;
    case 13: converter = QuadsToTriangles; break;
    case 14: converter = QuadStripToTriangles; break;
    default: break;
  }
  if (converter != nullptr) {
    converter(list, source, count, restart, restartIndex);
    // The converters leave restart indices out of the list, so out.restart stays false here.
    out.indexed = true;
    out.form = IndexForm::HostList;
    out.vertexCount = static_cast<uint32_t>(list.size());
    return out;
  }
  if (type == kRectangleList) {
    out.form = IndexForm::ShaderFetched;
    // The division drops an incomplete rectangle, and each whole one becomes two triangles: 7
    // indices give 2 rectangles and 12 vertices.
    out.vertexCount = count / 3 * 6;
    return out;
  }
  // Restart is off for point, line and triangle lists.
  out.restart = info.restartInKey && restart;
  // Restart indices are counted too, since they stay in the index stream.
  out.vertexCount = count;
  if (source.indexed) ListIndices(out, source, count, out.restart, restartIndex, directOn);
  return out;
}

}  // namespace gpu::renderer
