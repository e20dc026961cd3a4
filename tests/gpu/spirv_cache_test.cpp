// The SPIR-V cache: its key, one file a stage and header, damaged files compiled again and
// replaced (their words never handed out), the switch that turns it off, and failing texts.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tests/gpu/spirv_cache_fixture.h"

namespace {

using namespace gpu::renderer;
using spirv_test::Bytes;
using spirv_test::CacheFolder;
using spirv_test::kShader;
using spirv_test::ReadBytes;

// Goes through the cached entry point with a plain stage number: 0 vertex, 1 fragment, 2 compute.
// On failure the words come back empty, and the message is passed on only if asked for.
std::vector<uint32_t> Compile(const char* source, int kind, std::string* error = nullptr) {
  std::vector<uint32_t> words;
  std::string message;
  CompileGlsl(words, source, kind, message);
  if (error != nullptr) *error = message;
  return words;
}

TEST(SpirvCache, TheKeyStartsFromTheFormatWord) {
  // The running state after the format word 1 is 0xAD2ACA7747985764; from there the stage,
  // the header, a zero byte and the text follow.
  uint64_t state = 0xAD2ACA7747985764ull;
  // Each step is FNV-1a: xor the byte in, then multiply. The bytes are the fragment stage 4 as a
  // little-endian 32-bit word, the header "h", the zero byte and the text "s".
  for (unsigned char byte : {4, 0, 0, 0, int{'h'}, 0, int{'s'}}) state = (state ^ byte) * 0x100000001B3ull;
  EXPECT_EQ(SpirvCacheKey(kGlslangFragment, "h", "s"), state);
  EXPECT_NE(SpirvCacheKey(kGlslangFragment, "h", "s"), SpirvCacheKey(kGlslangFragment, "", "hs"))
      << "the zero byte keeps the header apart from the text";
}

TEST(SpirvCache, OneFileForEachStageAndHeader) {
  CacheFolder folder;
  // The hit counter belongs to the process and other tests raise it, so only differences from this
  // value mean anything.
  const uint64_t hitsBefore = SpirvCacheHits();
  const std::vector<uint32_t> vertex = Compile(kShader, 0);
  const std::vector<uint32_t> fragment = Compile(kShader, 1);
  ASSERT_FALSE(vertex.empty());
  ASSERT_FALSE(fragment.empty());
  EXPECT_EQ(folder.Files().size(), 2u);

  // The header flags are global state, so they are put back right after the one compile that needs
  // them. Otherwise the repeated requests below would look for different keys.
  SetShaderHeaderFlags(false, true);
  std::vector<uint32_t> split;
  std::string error;
  CompileGlslCached(split, kShader, kGlslangFragment, error, {});
  SetShaderHeaderFlags(false, false);
  EXPECT_EQ(folder.Files().size(), 3u) << "the split-memory header is part of the key";
  EXPECT_NE(split, fragment) << "the header reached the compiler as its preamble";

  // The same requests again come from the files, word for word.
  EXPECT_EQ(Compile(kShader, 1), fragment);
  EXPECT_EQ(Compile(kShader, 0), vertex);
  EXPECT_EQ(SpirvCacheHits(), hitsBefore + 2);
  const auto file = SpirvCacheFile(SpirvCacheKey(kGlslangFragment, "", kShader));
  EXPECT_EQ(ReadBytes(file), Bytes(fragment)) << "the words, little-endian, nothing before or after";
  // Sixteen characters for the 64-bit key, then ".spv".
  EXPECT_EQ(file.filename().string().size(), 16u + 4u);

  bool others = false;
  folder.Files(&others);
  EXPECT_FALSE(others) << "no temporary file is left";
}

TEST(SpirvCache, DamagedFilesAreCompiledAgainAndReplaced) {
  CacheFolder folder;
  const std::vector<uint32_t> good = Compile(kShader, 2);
  ASSERT_FALSE(good.empty());
  const auto file = SpirvCacheFile(SpirvCacheKey(kGlslangCompute, "", kShader));
  const std::vector<unsigned char> goodBytes = Bytes(good);
  // Works on a copy of the good file, so each case damages exactly one little-endian word.
  auto withWord = [&](size_t index, uint32_t value) {
    std::vector<unsigned char> bytes = goodBytes;
    for (int b = 0; b < 4; ++b) bytes[index * 4 + b] = static_cast<unsigned char>(value >> (8 * b));
    return bytes;
  };
  // A SPIR-V header is five words, 20 bytes. 16 bytes cut it short, while 22 bytes hold all of it
  // but are no whole number of words. 0x03022307 is the magic number with its bytes reversed, and
  // 0x00010600 stands for version 1.6.
  const struct {
    const char* what;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {"16 bytes", {goodBytes.begin(), goodBytes.begin() + 16}},
      {"22 bytes", {goodBytes.begin(), goodBytes.begin() + 22}},
      {"an empty file", {}},
      {"a bad magic number", withWord(0, 0x03022307)},
      {"a version above 1.5", withWord(1, 0x00010600)},
      {"an ID bound of 0", withWord(3, 0)},
      {"a schema word other than 0", withWord(4, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The inner scope closes the stream, so the damaged bytes are in the file before the next
      // compile reads it.
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
    }
    const uint64_t hits = SpirvCacheHits();
    EXPECT_EQ(Compile(kShader, 2), good) << "the damaged words are never handed out";
    // A rejected file must not count as a hit.
    EXPECT_EQ(SpirvCacheHits(), hits);
    EXPECT_EQ(ReadBytes(file), goodBytes) << "replaced by the fresh compile";
  }
}

TEST(SpirvCache, TheFileCheckAcceptsWhatTheCompilerWrites) {
  for (int kind : {0, 1, 2}) {
    std::vector<uint32_t> words;
    std::string error;
    // Compiles directly, without the cache, and checks the words for each stage. If the check
    // refused good output, every request would quietly compile again and the cache would be
    // useless.
    CompileGlslToSpirv(words, kShader, kind == 0 ? kGlslangVertex : kind == 1 ? kGlslangFragment : kGlslangCompute,
                       error, {});
    const std::vector<unsigned char> bytes = Bytes(words);
    EXPECT_TRUE(SpirvFileUsable(bytes.data(), bytes.size())) << kind;
  }
}

TEST(SpirvCache, OffTouchesNothing) {
  CacheFolder folder;
  test_support::ScopedEnv off("DFMNW_SHADER_CACHE", "0");
  // The test plants its own file before anything is compiled, so it has to make the folder itself.
  std::filesystem::create_directories(folder.spirv());
  const auto file = SpirvCacheFile(SpirvCacheKey(kGlslangFragment, "", kShader));
  { std::ofstream(file, std::ios::binary) << "not SPIR-V at all, but twenty-four bytes"; }
  // With the cache on, this unusable file would be replaced. An unchanged write time shows that it
  // was not, and the second text, which has no file yet, must not add one.
  const auto before = std::filesystem::last_write_time(file);
  const uint64_t hits = SpirvCacheHits();
  EXPECT_FALSE(Compile(kShader, 1).empty());
  EXPECT_FALSE(Compile("#version 460\nvoid main() { }\n", 0).empty());
  EXPECT_EQ(folder.Files().size(), 1u);
  EXPECT_EQ(std::filesystem::last_write_time(file), before);
  EXPECT_EQ(SpirvCacheHits(), hits);
}

TEST(SpirvCache, AFailingTextLeavesNoFile) {
  CacheFolder folder;
  const char* broken = "#version 460\nvoid main() { undeclared = 1; }\n";
  // The second attempt shows that a failure is not remembered: it must fail again with the full
  // message.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string error;
    EXPECT_TRUE(Compile(broken, 1, &error).empty());
    EXPECT_NE(error.find("undeclared"), std::string::npos) << error;
  }
  EXPECT_TRUE(folder.Files().empty());
}

TEST(SpirvCache, StageKindsOutsideTheRangeAreClamped) {
  CacheFolder folder;
  const char* compute = "#version 460\nlayout(local_size_x = 1) in;\nvoid main() {}\n";
  const char* vertex = "#version 460\nvoid main() { gl_Position = vec4(0); }\n";
  // 7 is treated as 2, compute, and -3 as 0, vertex. Each text uses something only its own stage
  // has, local_size_x or gl_Position, so a wrong stage would not compile. The file names confirm
  // the stage used in the key.
  EXPECT_FALSE(Compile(compute, 7).empty());
  EXPECT_FALSE(Compile(vertex, -3).empty());
  EXPECT_TRUE(std::filesystem::exists(SpirvCacheFile(SpirvCacheKey(kGlslangCompute, "", compute))));
  EXPECT_TRUE(std::filesystem::exists(SpirvCacheFile(SpirvCacheKey(kGlslangVertex, "", vertex))));
}

}  // namespace
