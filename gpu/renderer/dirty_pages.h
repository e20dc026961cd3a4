#pragma once
// Why a texture is loaded again: which of its pages the write guard stamped after its load and
// who wrote them, and what the last resolve into a base did. The upload log's lines print
// these texts. "dfmnw-cp" only.

#include <cstdint>
#include <set>
#include <string>

namespace gpu::renderer {

struct Texture;

// A page record's reason: its writer kind, and for a CPU fault whether the fault hit the
// texture's own ranges or a neighbour in the same host page.
const char* DirtyPageReason(uint32_t kind, bool faultInTexture);

// Appends the explanation of the texture's pages written since its load (base pages first,
// then mips) and adds every reason it meets to `reasons`.
void LogDirtyPages(std::string& out, const Texture& texture, std::set<std::string>& reasons);

// "fused", "unfused: " and the reason, or "?" when the upload log has no resolve into the base.
std::string DescribeResolveDest(uint32_t base);

}  // namespace gpu::renderer
