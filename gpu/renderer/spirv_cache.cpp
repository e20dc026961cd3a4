/*
 * Turns GLSL into SPIR-V words and keeps the results on disk. CompileGlslCached puts the defines
 * of the global flags before the caller's preamble, hashes stage, header and source into a file
 * name, and takes that file if it reads whole and passes SpirvFileUsable. Otherwise it runs
 * glslang and writes the words out. Cache trouble costs only a compile: a failed read falls
 * through to glslang and a failed write is dropped.
 */
#include "gpu/renderer/spirv_cache.h"

#include <glslang/Include/glslang_c_interface.h>
#include <glslang/Public/resource_limits_c.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "runtime/paths.h"

namespace gpu::renderer {
namespace {

constexpr uint64_t kFnvBasis = 0xCBF29CE484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;
constexpr uint32_t kSpirvMagic = 0x07230203;
constexpr uint32_t kNewestVersion = 0x00010500;  // SPIR-V 1.5, what this compile step writes
constexpr size_t kHeaderBytes = 20;

std::atomic<bool> g_xmulBits{false};
std::atomic<bool> g_splitMemory{false};
std::atomic<uint64_t> g_hits{0};

// FNV-1a: xor the byte in first, then multiply modulo 2^64. The state goes in and comes out, so
// calls chain, and hashing two pieces in turn equals hashing them joined.
uint64_t Fnv(uint64_t state, const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) state = (state ^ bytes[i]) * kFnvPrime;
  return state;
}

// Feeds the word low byte first whatever the host's byte order, so 1 goes in as 01 00 00 00 and
// keys agree between machines.
uint64_t FnvWord(uint64_t state, uint32_t value) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  return Fnv(state, bytes, sizeof bytes);
}

uint32_t LoadWord(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Only the first character counts: "0" and "0x" both turn the cache off, while an unset or empty
// variable or "1" leaves it on.
bool CacheOff() {
  const char* value = std::getenv("DFMNW_SHADER_CACHE");
  return value != nullptr && value[0] == '0';
}

bool ReadCached(const std::filesystem::path& path, std::vector<uint32_t>& spirv) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::vector<unsigned char> bytes;
  bool whole = false;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long size = std::ftell(file);
    // ftell gives -1 on failure, which this signed comparison rejects along with files shorter
    // than a SPIR-V header; compared as size_t, -1 would pass as a huge size.
    if (size >= static_cast<long>(kHeaderBytes) && size % 4 == 0 && std::fseek(file, 0, SEEK_SET) == 0) {
      bytes.resize(static_cast<size_t>(size));
      whole = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    }
  }
  std::fclose(file);
  // spirv is not touched until the file has been accepted, so a rejected one leaves the caller's
  // vector as it was.
  if (!whole || !SpirvFileUsable(bytes.data(), bytes.size())) return false;
  spirv.resize(bytes.size() / 4);
  for (size_t i = 0; i < spirv.size(); ++i) spirv[i] = LoadWord(&bytes[i * 4]);
  return true;
}

// Each thread writes its own temporary file and renames it over the cache file whole.
void WriteCached(const std::filesystem::path& path, const std::vector<uint32_t>& spirv) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  const auto thread = static_cast<uint32_t>(::syscall(SYS_gettid));
  // The temporary file sits beside the final one, which keeps the rename within one folder, where
  // it replaces the target in one step.
  const std::string temporary = fmt::format("{}.{}.tmp", path.string(), FnvWord(kFnvBasis, thread));
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return;
  std::vector<unsigned char> bytes(spirv.size() * 4);
  for (size_t i = 0; i < spirv.size(); ++i) {
    for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<unsigned char>(spirv[i] >> (8 * b));
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose flushes what is still buffered, so a full disk may show up only here. It has to be
  // checked before the rename, or a short file could take the cache name.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) std::remove(temporary.c_str());
}

}  // namespace

void InitializeGlslang() {
  static std::once_flag once;
  std::call_once(once, [] { glslang_initialize_process(); });
}

void SetShaderHeaderFlags(bool xmulBits, bool splitMemory) {
  g_xmulBits.store(xmulBits);
  g_splitMemory.store(splitMemory);
}

// The flags become header text and so part of the cache key: shaders compiled under different
// flags land in different files. Both flags on with an empty preamble give the two define lines
// alone.
std::string ShaderHeader(std::string_view preamble) {
  std::string header;
  if (g_xmulBits.load()) header += "#define XMUL_BITS\n";
  if (g_splitMemory.load()) header += "#define SPLIT_MEMORY\n";
  header += preamble;
  return header;
}

uint64_t SpirvCacheKey(int glslangStage, std::string_view header, std::string_view source) {
  // Every key starts from this word, so changing the 1 leaves all earlier cache files unfound.
  uint64_t state = FnvWord(kFnvBasis, 1);
  state = FnvWord(state, static_cast<uint32_t>(glslangStage));
  state = Fnv(state, header.data(), header.size());
  const unsigned char zero = 0;
  // Marks where the header ends. Without it, header "ab" with source "c" and header "a" with
  // source "bc" would hash the same bytes.
  state = Fnv(state, &zero, 1);
  return Fnv(state, source.data(), source.size());
}

std::filesystem::path SpirvCacheFolder() { return paths::CachesFolder() / "spirv"; }

// Padded to 16 digits, so key 0x1F becomes 000000000000001f.spv.
std::filesystem::path SpirvCacheFile(uint64_t key) { return SpirvCacheFolder() / fmt::format("{:016x}.spv", key); }

// The size test has to come first, since the last word read ends at byte 20. A 22-byte file fails
// for not being whole words, and a SPIR-V 1.6 module, version 0x00010600, fails the version test.
bool SpirvFileUsable(const unsigned char* bytes, size_t size) {
  if (size < kHeaderBytes || size % 4 != 0) return false;
  return LoadWord(bytes) == kSpirvMagic && LoadWord(bytes + 4) <= kNewestVersion && LoadWord(bytes + 12) > 0 &&
         LoadWord(bytes + 16) == 0;
}

uint64_t SpirvCacheHits() { return g_hits.load(std::memory_order_relaxed); }

void CompileGlslToSpirv(std::vector<uint32_t>& spirv, std::string_view source, int glslangStage, std::string& error,
                        std::string_view header) {
  spirv.clear();
  // glslang's C interface takes zero-terminated text, which a string_view does not promise. The
  // copies must live until the shader has been parsed.
  const std::string sourceText(source);
  const std::string headerText(header);
  const auto messages = static_cast<glslang_messages_t>(GLSLANG_MSG_SPV_RULES_BIT | GLSLANG_MSG_VULKAN_RULES_BIT);

  glslang_input_t input{};
  input.language = GLSLANG_SOURCE_GLSL;
  input.stage = static_cast<glslang_stage_t>(glslangStage);
  input.client = GLSLANG_CLIENT_VULKAN;
  input.client_version = GLSLANG_TARGET_VULKAN_1_2;
  input.target_language = GLSLANG_TARGET_SPV;
  input.target_language_version = GLSLANG_TARGET_SPV_1_5;
  input.code = sourceText.c_str();
  input.default_version = 460;
  input.default_profile = GLSLANG_NO_PROFILE;
  input.force_default_version_and_profile = false;
  input.forward_compatible = false;
  input.messages = messages;
  input.resource = glslang_default_resource();

  glslang_shader_t* shader = glslang_shader_create(&input);
  // The header goes in as the preamble, so the text's own "#version" stays its first line.
  if (!headerText.empty()) glslang_shader_set_preamble(shader, headerText.c_str());
  // On failure spirv is still empty from the clear above, which is how callers recognise it. The
  // log must be copied out before the shader that owns it is deleted.
  if (!glslang_shader_preprocess(shader, &input) || !glslang_shader_parse(shader, &input)) {
    error = glslang_shader_get_info_log(shader);
    glslang_shader_delete(shader);
    return;
  }
  glslang_program_t* program = glslang_program_create();
  glslang_program_add_shader(program, shader);
  if (!glslang_program_link(program, messages)) {
    error = glslang_program_get_info_log(program);
  } else {
    glslang_program_SPIRV_generate(program, input.stage);
    // The size counts 32-bit words, not bytes, so it fits the vector's element count directly.
    spirv.resize(glslang_program_SPIRV_get_size(program));
    glslang_program_SPIRV_get(program, spirv.data());
  }
  // glslang wants a program destroyed before the shaders linked into it, so this order matters.
  glslang_program_delete(program);
  glslang_shader_delete(shader);
}

void CompileGlslCached(std::vector<uint32_t>& spirv, std::string_view source, int glslangStage, std::string& error,
                       std::string_view preamble) {
  const std::string header = ShaderHeader(preamble);
  if (CacheOff()) {
    CompileGlslToSpirv(spirv, source, glslangStage, error, header);
    return;
  }
  const std::filesystem::path path = SpirvCacheFile(SpirvCacheKey(glslangStage, header, source));
  // A hit returns without touching error.
  if (ReadCached(path, spirv)) {
    g_hits.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  CompileGlslToSpirv(spirv, source, glslangStage, error, header);
  // A failed compile is not stored, so the next call compiles again and gets its log again.
  if (!spirv.empty()) WriteCached(path, spirv);
}

void CompileGlsl(std::vector<uint32_t>& spirv, std::string_view source, int kind, std::string& error) {
  InitializeGlslang();
  static constexpr int kStages[] = {kGlslangVertex, kGlslangFragment, kGlslangCompute};
  // Out-of-range kinds go to the nearest end: -1 compiles as vertex, 7 as compute.
  CompileGlslCached(spirv, source, kStages[std::clamp(kind, 0, 2)], error, {});
}

}  // namespace gpu::renderer
