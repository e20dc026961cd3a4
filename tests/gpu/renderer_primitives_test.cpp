// Guest primitive types as the host draws them: the table of topologies and refusals, the
// converters with their runs split at the restart index, and lists from memory in the direct
// form or as a host list.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpu/renderer/guest_memory.h"
#include "gpu/renderer/primitives.h"

namespace gpu::renderer {
namespace {

// 32-bit guest indices in host order (endian mode 0) in a buffer of the test's own.
class GuestIndexBuffer {
 public:
  explicit GuestIndexBuffer(std::vector<uint32_t> indices) : memory_(std::move(indices)) {
    saved_ = SharedMemory().physicalHost;
    SharedMemory().physicalHost = reinterpret_cast<uint8_t*>(memory_.data()) - kAddress;
  }
  ~GuestIndexBuffer() { SharedMemory().physicalHost = saved_; }
  IndexSource Source() const { return IndexSource{true, kAddress, true, 0}; }
  uint32_t Count() const { return static_cast<uint32_t>(memory_.size()); }

 private:
  static constexpr uint32_t kAddress = 0x100000;
  std::vector<uint32_t> memory_;
  uint8_t* saved_ = nullptr;
};

constexpr uint32_t kR = 0xABCDEF;  // the restart index of the cases

using List = std::vector<uint32_t>;

TEST(Primitives, ThePartsCases) {
  List list;
  struct Case {
    const char* name;
    uint32_t type;
    List indices;  // empty: auto indices
    uint32_t count;
    bool restart;
    List expected;
  } cases[] = {
      {"fan of 5 auto indices", 5, {}, 5, false, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
      {"quad list of 10 drops 8 and 9", 13, {}, 10, false, {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}},
      {"quad strip", 14, {}, 6, false, {0, 1, 3, 0, 3, 2, 2, 3, 5, 2, 5, 4}},
      {"line loop of three", 12, {7, 8, 9}, 3, false, {7, 8, 8, 9, 9, 7}},
      {"line loop of two", 12, {7, 8}, 2, false, {7, 8}},
      {"fan with a restart", 5, {0, 1, 2, kR, 3, 4, 5, 6}, 8, true, {0, 1, 2, 3, 4, 5, 3, 5, 6}},
      {"polygon as a fan", 15, {}, 4, false, {0, 1, 2, 0, 2, 3}},
      {"fan of 2 records nothing", 5, {}, 2, false, {}},
      {"quad list split by a restart", 13, {0, 1, 2, kR, 3, 4, 5, 6}, 8, true, {3, 4, 5, 3, 5, 6}},
  };
  for (const Case& c : cases) {
    GuestIndexBuffer buffer(c.indices.empty() ? List{0} : c.indices);
    const IndexSource source = c.indices.empty() ? IndexSource{} : buffer.Source();
    const ConvertedPrimitive p = ConvertPrimitive(c.type, source, c.count, c.restart, kR, true, list);
    EXPECT_TRUE(p.supported) << c.name;
    EXPECT_EQ(p.form, IndexForm::HostList) << c.name;
    EXPECT_EQ(list, c.expected) << c.name;
    EXPECT_EQ(p.vertexCount, c.expected.size()) << c.name;
  }
}

TEST(Primitives, ListsAndStripsFromMemoryDirectOrAsAHostList) {
  List list;
  GuestIndexBuffer buffer({4, kR, 5, 6});
  // A triangle list draws the restart index as an ordinary index: restart is off for lists.
  ConvertedPrimitive p = ConvertPrimitive(4, buffer.Source(), 4, true, kR, false, list);
  EXPECT_EQ(p.topology, 3u);
  EXPECT_FALSE(p.restart);
  EXPECT_EQ(p.form, IndexForm::HostList);
  EXPECT_EQ(list, (List{4, kR, 5, 6}));
  // A strip with the direct form off holds 0xFFFFFFFF at the restart and keeps restart on.
  p = ConvertPrimitive(6, buffer.Source(), 4, true, kR, false, list);
  EXPECT_EQ(p.topology, 4u);
  EXPECT_TRUE(p.restart);
  EXPECT_EQ(list, (List{4, 0xFFFFFFFF, 5, 6}));
  EXPECT_TRUE(p.indexed);
  EXPECT_EQ(p.vertexCount, 4u);
  // The direct form leaves the host list alone.
  p = ConvertPrimitive(6, buffer.Source(), 4, true, kR, true, list);
  EXPECT_EQ(p.form, IndexForm::Direct);
  EXPECT_TRUE(list.empty());
}

TEST(Primitives, AutoIndexedListsRectangleListsAndRefusedTypes) {
  List list;
  ConvertedPrimitive p = ConvertPrimitive(4, IndexSource{}, 6, false, 0, true, list);
  EXPECT_FALSE(p.indexed);
  EXPECT_EQ(p.form, IndexForm::None);
  EXPECT_EQ(p.vertexCount, 6u);
  p = ConvertPrimitive(kRectangleList, IndexSource{}, 7, false, 0, true, list);
  EXPECT_EQ(p.form, IndexForm::ShaderFetched);
  EXPECT_FALSE(p.indexed);
  EXPECT_EQ(p.vertexCount, 12u);
  EXPECT_EQ(p.topology, 3u);
  for (uint32_t type : {0u, 7u, 9u, 10u, 11u, 16u, 63u})
    EXPECT_FALSE(ConvertPrimitive(type, IndexSource{}, 3, false, 0, true, list).supported) << type;
  const struct {
    uint32_t type, topology;
    bool triangles, restartInKey;
  } table[] = {{1, 0, false, false}, {2, 1, false, false}, {3, 2, false, true},  {4, 3, true, false},
               {5, 3, true, false},  {6, 4, true, true},   {8, 3, true, false},  {12, 1, false, false},
               {13, 3, true, false}, {14, 3, true, false}, {15, 3, true, false}};
  for (const auto& row : table) {
    const PrimitiveInfo info = PrimitiveOf(row.type);
    EXPECT_TRUE(info.supported) << row.type;
    EXPECT_EQ(info.topology, row.topology) << row.type;
    EXPECT_EQ(info.triangles, row.triangles) << row.type;
    EXPECT_EQ(info.restartInKey, row.restartInKey) << row.type;
  }
}

}  // namespace
}  // namespace gpu::renderer
