// Bulk register runs against the per-register path: a seeded corpus of type-0, type-1 and
// type-2 packets and raw zeros (runs at random first registers and of random lengths, over
// side-effect registers, past the file's end and across the ring's end) runs here with bulk
// runs on, and in a child started with DFMNW_CP_OPT=0 (read before main). Register file,
// mirror and the dirty flag after every batch must come out byte for byte the same.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "gpu/options.h"
#include "gpu/reader.h"
#include "tests/gpu/cp_fixture.h"
#include "tests/support/self_child.h"

namespace {

using namespace cp_test;

constexpr uint32_t kRingBytes = 0x10000;
constexpr uint32_t kRingDwords = kRingBytes / 4;
constexpr int kBatches = 60;

// A first register: mostly the constants and the ranges around side-effect registers.
uint32_t FirstRegister(std::mt19937& random) {
  static constexpr uint32_t kNear[] = {0x1C0, 0x1D8, 0x570, 0xA2C, 0x1918, 0x3FF0, 0x4000, 0x4800, 0x4920, 0x4FF0};
  switch (random() % 4) {
    case 0: return kNear[random() % std::size(kNear)] + random() % 16;
    case 1: return 0x4000 + random() % 0x928;
    case 2: return random() % 0x5010;
    default: return random() % 0x8000;  // the header's whole field, past the file too
  }
}

// The scratch write-back address stays on a scratch area, so write-backs land in one place.
uint32_t ValueFor(uint32_t index, std::mt19937& random) {
  if (index == gpu::kRegScratchAddress) return kScratch + 4 * (random() % 8);
  return random();
}

// One batch's packets.
std::vector<uint32_t> Batch(std::mt19937& random) {
  std::vector<uint32_t> words;
  pm4::Writer writer(words, pm4::ByteOrder::kGuest);
  const int packets = 1 + random() % 40;
  for (int p = 0; p < packets; ++p) {
    switch (random() % 8) {
      case 0: writer.Word(0); break;
      case 1: writer.Nop(); break;
      case 2: {
        const uint32_t first = random() % 0x800, second = random() % 0x800;
        writer.Pair(first, ValueFor(first, random), second, ValueFor(second, random));
        break;
      }
      case 3: {
        const uint32_t index = FirstRegister(random);
        std::vector<uint32_t> values(1 + random() % 4);
        for (uint32_t& value : values) value = ValueFor(index, random);
        writer.OneRegister(index, values);
        break;
      }
      default: {
        const uint32_t first = FirstRegister(random);
        std::vector<uint32_t> values(random() % 3 == 0 ? 1 + random() % 16 : 16 + random() % 241);
        for (uint32_t k = 0; k < values.size(); ++k) values[k] = ValueFor(first + k, random);
        writer.Registers(first, values);
      }
    }
  }
  return words;
}

// Runs the corpus through the ring, starting near its end so batches wrap; returns the
// register file, the mirror and the dirty flag after each batch, as bytes.
std::string RunCorpus() {
  gpu::ResetForTesting(true);
  PPCContext context{};
  std::mt19937 random(20260331);
  std::string dirtyAfterBatches;
  uint32_t at = kRingDwords - 3000;
  for (int b = 0; b < kBatches; ++b) {
    const std::vector<uint32_t> words = Batch(random);
    Place(kRing, kRingBytes, at, words);
    const uint32_t end = static_cast<uint32_t>((at + words.size()) % kRingDwords);
    gpu::Registers().constantsDirty.store(0);
    gpu::Reader reader = gpu::Reader::ForRing(gpu::PhysicalHost(kRing), kRingBytes, 4 * at, 4 * end);
    reader.ExecutePackets(context);
    EXPECT_EQ(reader.readOffset, 4 * end);
    dirtyAfterBatches.push_back(static_cast<char>(gpu::Registers().constantsDirty.load()));
    at = end;
  }
  std::string state(reinterpret_cast<const char*>(gpu::Registers().values), sizeof gpu::Registers().values);
  state.append(reinterpret_cast<const char*>(gpu::MirrorWord(0)), 4 * gpu::kRegisterCount);
  state.append(reinterpret_cast<const char*>(gpu::PhysicalHost(kScratch)), 64);
  return state + dirtyAfterBatches;
}

TEST(CpBulkChild, DISABLED_WriteState) {
  test_support::RecordingRenderer renderer;
  const std::string state = RunCorpus();
  std::ofstream(std::getenv("VANTREL_CP_BULK_STATE"), std::ios::binary) << state;
  std::printf("[child] cp_opt %X, bulk runs %llu\n", gpu::ReadCpOpt(),
              static_cast<unsigned long long>(gpu::BulkRunsForTesting()));
}

TEST(CpBulk, SameStateWithBulkRunsOff) {
  if (!(gpu::ReadCpOpt() & 1)) GTEST_FAIL() << "run without DFMNW_CP_OPT: this process is the bulk side";
  test_support::RecordingRenderer renderer;
  const uint64_t bulkBefore = gpu::BulkRunsForTesting();
  const std::string bulk = RunCorpus();
  EXPECT_GT(gpu::BulkRunsForTesting() - bulkBefore, 100u) << "the corpus takes the bulk path";
  EXPECT_GT(renderer.Count("RunWhenGpuDone"), 0u) << "the corpus writes scratch registers";

  const std::string path = testing::TempDir() + "cp_bulk_state_" + std::to_string(getpid());
  const test_support::ChildOutput child = test_support::RunSelf(
      "CpBulkChild.DISABLED_WriteState", {{"DFMNW_CP_OPT", "0"}, {"VANTREL_CP_BULK_STATE", path.c_str()}});
  ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.text;
  EXPECT_NE(child.text.find("[child] cp_opt 0, bulk runs 0"), std::string::npos) << child.text;
  std::ifstream file(path, std::ios::binary);
  const std::string perRegister((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  ASSERT_EQ(perRegister.size(), bulk.size());
  size_t differ = 0;
  while (differ < bulk.size() && bulk[differ] == perRegister[differ]) ++differ;
  EXPECT_EQ(differ, bulk.size()) << "first difference at byte " << differ;
}

}  // namespace
