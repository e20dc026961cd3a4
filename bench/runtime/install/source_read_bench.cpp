// Reading every file of a 2 GB disc image through the image source's readers, against
// `cat image > /dev/null` over the same file in the same run. The image is the sample title's
// game folder plus large files left as holes, written sparse by the disc writer.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "runtime/install/open_source.h"
#include "tools/disc_writer/disc_writer.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kImageBytes = 2000000000ull;
constexpr std::uint64_t kChunk = 0x100000;

struct Fixture {
  fs::path folder;
  fs::path image;
  std::uint64_t bytes = 0;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "vantrel-install-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    image = folder / "sample-2gb.iso";
    disc_writer::Node root = disc_writer::Folder("");
    const char* build = std::getenv("VANTREL_BINARY_DIR");
    fs::path sample = fs::path(build != nullptr ? build : ".") / "sample-game" / "folder";
    std::string error;
    if (fs::exists(sample) && !disc_writer::FromFolder(sample, &root, &error)) std::abort();
    // The rest of the 2 GB as the data files of a disc, 250 MB each.
    for (int i = 0; i < 8; ++i) {
      disc_writer::AddFile(root, fmt::format("DFM/BIG{}.BIN", i), disc_writer::ZeroFile("", kImageBytes / 8));
    }
    disc_writer::Layout layout;
    if (!disc_writer::WriteImage(image, root, {}, &layout, &error)) {
      fmt::print(stderr, "cannot write the image: {}\n", error);
      std::abort();
    }
    bytes = layout.image_size;
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

double best_reader_seconds = 1e30;
double best_cat_seconds = 1e30;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SourceReader_AllFiles(benchmark::State& state) {
  Fixture& fixture = Shared();
  std::vector<std::uint8_t> buffer(kChunk);
  std::uint64_t total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    install::Result result;
    std::unique_ptr<install::DiscSource> source;
    install::OpenSource(&result, fixture.image, &source, false);
    if (!source) {
      state.SkipWithError(result.message.c_str());
      return;
    }
    total = 0;
    std::string error;
    for (const install::SourceFile& file : source->files) {
      auto reader = source->OpenFile(file, &error);
      for (std::uint64_t at = 0; at < file.size; at += kChunk) {
        std::uint64_t n = std::min(kChunk, file.size - at);
        if (!reader->Read(at, buffer.data(), n, &error)) {
          state.SkipWithError(error.c_str());
          return;
        }
        benchmark::DoNotOptimize(buffer.data());
      }
      total += file.size;
    }
    best_reader_seconds = std::min(best_reader_seconds, Seconds(start));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

void BM_Cat_Image(benchmark::State& state) {
  Fixture& fixture = Shared();
  std::string command = fmt::format("cat '{}' > /dev/null", fixture.image.string());
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("cat failed");
      return;
    }
    best_cat_seconds = std::min(best_cat_seconds, Seconds(start));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture.bytes));
}

BENCHMARK(BM_Cat_Image)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SourceReader_AllFiles)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cat_Image)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Fixture& fixture = Shared();
  double reader = static_cast<double>(fixture.bytes) / best_reader_seconds / 1e9;
  double cat = static_cast<double>(fixture.bytes) / best_cat_seconds / 1e9;
  std::printf("source reader %.2f GB/s, cat %.2f GB/s: ratio %.2f (goal >= 0.9)\n", reader, cat,
              reader / cat);
  return 0;
}
