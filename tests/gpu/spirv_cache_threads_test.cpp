// Two threads compiling the same text at once both get the words and leave one whole file.
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "tests/gpu/spirv_cache_fixture.h"

namespace {

using namespace gpu::renderer;

TEST(SpirvCacheThreads, SameTextAtOnceLeavesOneWholeFile) {
  spirv_test::CacheFolder folder;
  InitializeGlslang();
  std::vector<uint32_t> expected;
  std::string error;
  // These reference words come from a direct compile, so the results of the threads are not
  // compared with something the cache produced.
  CompileGlslToSpirv(expected, spirv_test::kShader, kGlslangFragment, error, {});
  ASSERT_FALSE(expected.empty()) << error;

  for (int round = 0; round < 8; ++round) {
    // Each of the eight rounds starts without a cache file, so neither thread can simply read one
    // left by the round before.
    std::filesystem::remove_all(folder.spirv());
    std::vector<uint32_t> words[2];
    std::barrier start(2);
    auto compile = [&](int i) {
      // The barrier releases both threads together so that their compiles overlap. Each has its
      // own words and message.
      start.arrive_and_wait();
      std::string message;
      CompileGlsl(words[i], spirv_test::kShader, 1, message);
    };
    std::thread a(compile, 0), b(compile, 1);
    a.join();
    b.join();
    EXPECT_EQ(words[0], expected);
    EXPECT_EQ(words[1], expected);
    bool others = false;
    const auto files = folder.Files(&others);
    // This must stop the test on failure, as files[0] is read below.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_FALSE(others) << "no temporary file is left";
    EXPECT_EQ(spirv_test::ReadBytes(files[0]), spirv_test::Bytes(expected));
  }
}

}  // namespace
