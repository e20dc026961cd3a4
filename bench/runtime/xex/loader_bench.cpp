// Loading a maximum-size (0x10D0000) LZX + AES image, against the time of its parts alone
// on the same bytes: OpenSSL's decryption, libmspack's LZX decoder and SHA-1 over the
// blocks. Each part writes into an output buffer it allocates, as it would standing alone
// (the loader's result is fresh memory too). The loader's own work (checks, the walk of the
// block chain, the section and import passes) should add at most 10 %.
#include <malloc.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "runtime/xex/crypto.h"
#include "runtime/xex/image.h"
#include "runtime/xex/lzx.h"
#include "tools/xex_writer/xex_writer.h"

namespace {

constexpr uint32_t kImageSize = 0x10D0000;

struct Fixture {
  xex_writer::WriteOptions options;
  xex_writer::Written written;
  std::vector<uint8_t> decrypted;  // the data after decryption
  std::vector<uint8_t> collected;  // the LZX chunks of every block, back to back
  uint32_t window = 0;
};

uint32_t Be32(const uint8_t* at) {
  return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

const Fixture& TheFixture() {
  static Fixture f = [] {
    Fixture f;
    xex_writer::ImageDesc desc;
    desc.size = kImageSize;
    desc.entry = 0x82010000;
    std::vector<uint8_t> code(kImageSize - 0x20000);
    uint32_t x = 1;
    for (uint8_t& b : code) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    desc.sections.push_back({".text", 0x82010000, kImageSize - 0x20000, true, std::move(code)});
    desc.sections.push_back({".data", 0x82000000 + kImageSize - 0x10000, 0x10000, false, {}});
    xex_writer::LibraryDesc kernel{"xboxkrnl.exe", 0, 0x02000000, 0x02000000, {}, {}};
    for (uint16_t i = 0; i < 400; ++i)
      kernel.imports.push_back({static_cast<uint16_t>(i + 1), 0x82000000 + kImageSize - 0x10000 + 4u * i,
                                i % 2 ? 0u : 0x82010000 + kImageSize - 0x30000 + 16u * i});
    desc.libraries.push_back(std::move(kernel));
    f.options.compression = xex_writer::Compression::kLzx;
    f.options.encrypt = true;
    f.written = xex_writer::WriteXex(desc, f.options);

    const std::vector<uint8_t>& file = f.written.file;
    size_t data = f.written.layout.header_size;
    f.decrypted.resize(file.size() - data);
    xex::DecryptAes128Cbc(f.options.file_key, file.data() + data, f.decrypted.data(), f.decrypted.size());
    f.window = Be32(&file[f.written.layout.file_format_info + 8]);
    for (size_t block : f.written.layout.lzx_blocks) {
      size_t at = block - data + 24;
      for (;;) {
        uint16_t chunk = static_cast<uint16_t>(f.decrypted[at] << 8 | f.decrypted[at + 1]);
        at += 2;
        if (chunk == 0) break;
        f.collected.insert(f.collected.end(), f.decrypted.begin() + at, f.decrypted.begin() + at + chunk);
        at += chunk;
      }
    }
    return f;
  }();
  return f;
}

void BM_LoadImage(benchmark::State& state) {
  const Fixture& f = TheFixture();
  for (auto _ : state) {
    xex::Image image = xex::LoadImage(f.written.file.data(), f.written.file.size());
    if (image.size != kImageSize) state.SkipWithError("the image didn't load");
    benchmark::DoNotOptimize(image.bytes.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kImageSize);
}

void BM_PartAesDecrypt(benchmark::State& state) {
  const Fixture& f = TheFixture();
  size_t data = f.written.layout.header_size;
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> out(new uint8_t[f.decrypted.size()]);
    xex::Aes128Key key;
    xex::DecryptAes128Cbc(xex::BuildKey(), f.written.file.data() + f.written.layout.security_info + 0x150,
                          key.data(), 16);
    xex::DecryptAes128Cbc(key, f.written.file.data() + data, out.get(), f.decrypted.size() & ~size_t{15});
    benchmark::DoNotOptimize(out.get());
  }
}

void BM_PartSha1Blocks(benchmark::State& state) {
  const Fixture& f = TheFixture();
  size_t data = f.written.layout.header_size;
  for (auto _ : state) {
    uint32_t size = Be32(&f.written.file[f.written.layout.file_format_info + 12]);
    for (size_t block : f.written.layout.lzx_blocks) {
      const uint8_t* at = f.decrypted.data() + (block - data);
      xex::Sha1Digest digest = xex::Sha1(at, size);
      benchmark::DoNotOptimize(digest.data());
      size = Be32(at);
    }
  }
}

void BM_PartLzxDecode(benchmark::State& state) {
  const Fixture& f = TheFixture();
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> out(new uint8_t[kImageSize]);
    if (xex::DecompressLzx(f.collected.data(), f.collected.size(), out.get(), kImageSize, f.window) != 0)
      state.SkipWithError("LZX failed");
    benchmark::DoNotOptimize(out.get());
  }
}

BENCHMARK(BM_LoadImage)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(5);
BENCHMARK(BM_PartAesDecrypt)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(5);
BENCHMARK(BM_PartSha1Blocks)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(5);
BENCHMARK(BM_PartLzxDecode)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(5);

// Keeps each benchmark's best time per iteration over its repetitions (the least disturbed
// by other work on the machine) to print the comparison at the end.
class Reporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        std::string name = run.run_name.function_name;
        double time = run.GetAdjustedRealTime();  // in the benchmark's unit (ms)
        if (!ms.count(name) || time < ms[name]) ms[name] = time;
      }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Keep freed buffers in the process: otherwise the allocator hands a loop of loads
  // (two large buffers each) fresh pages every time and the figure is the kernel's page
  // faults, while the parts alone (one buffer each) reuse theirs.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  TheFixture();
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto get = [&](const char* name) {
    auto it = reporter.ms.find(name);
    return it == reporter.ms.end() ? 0.0 : it->second;
  };
  double load = get("BM_LoadImage");
  double aes = get("BM_PartAesDecrypt"), sha = get("BM_PartSha1Blocks"), lzx = get("BM_PartLzxDecode");
  double parts = aes + sha + lzx;
  if (load > 0 && parts > 0)
    fmt::print("xex LoadImage of a {:#x}-byte LZX + AES image: {:.2f} ms; its parts alone: "
               "AES {:.2f} + SHA-1 {:.2f} + LZX {:.2f} = {:.2f} ms; the loader adds {:+.1f} % (goal <= 10 %)\n",
               kImageSize, load, aes, sha, lzx, parts, (load / parts - 1) * 100);
  benchmark::Shutdown();
  return 0;
}
