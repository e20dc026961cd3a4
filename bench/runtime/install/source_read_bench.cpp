// Reading every file of a 1 GiB disc image through the image source's readers, against
// `cat image > /dev/null` over the same file in the same run. The image is the sample title's
// game folder plus large files of random bytes, really written (a sparse image would measure
// the copying of zero pages), and read once before timing so that both read from the cache.
#include <fcntl.h>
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

// The first benchmark to ask for the shared fixture builds the image and warms the page cache
// before its timed loop starts, and later ones reuse it. Each benchmark keeps its fastest pass in
// a file-level variable, which main turns into throughput once the runs are over. The fixture
// lives until static destruction, so main can still read the image size after the benchmark
// library has shut down.
constexpr std::uint64_t kImageBytes = 1ull << 30;
constexpr std::uint64_t kChunk = 0x100000;

struct Fixture {
  fs::path folder;
  fs::path image;
  std::uint64_t bytes = 0;

  Fixture() {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string
    // that ends in them.
    std::string pattern = (fs::temp_directory_path() / "vantrel-install-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    image = folder / "sample-1gib.iso";
    disc_writer::Node root = disc_writer::Folder("");
    const char* build = std::getenv("VANTREL_BINARY_DIR");
    fs::path sample = fs::path(build != nullptr ? build : ".") / "sample-game" / "folder";
    std::string error;
    // A missing sample folder is accepted and leaves just the large files in the image; a folder
    // that exists but can't be loaded aborts.
    if (fs::exists(sample) && !disc_writer::FromFolder(sample, &root, &error)) std::abort();
    // The data files of a disc, 128 MiB each: written as holes, then filled.
    for (int i = 0; i < 8; ++i) {
      disc_writer::AddFile(root, fmt::format("DFM/BIG{}.BIN", i), disc_writer::ZeroFile("", kImageBytes / 8));
    }
    disc_writer::Layout layout;
    if (!disc_writer::WriteImage(image, root, {}, &layout, &error)) {
      fmt::print(stderr, "cannot write the image: {}\n", error);
      std::abort();
    }
    bytes = layout.image_size;
    FillWithRandomBytes(layout);
  }

  // Random bytes, so that no file system or cache can store them as anything but data.
  void FillWithRandomBytes(const disc_writer::Layout& layout) const {
    int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    std::vector<std::uint64_t> block(kChunk / 8);
    // The fixed seed gives the same bytes on every run, and the state carries on across blocks and
    // files, so blocks don't repeat.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 8; ++i) {
      std::uint64_t offset = layout.file_offsets.at(fmt::format("DFM/BIG{}.BIN", i));
      // 128 MiB divides evenly into 128 chunks of 1 MiB, so the last write ends exactly at the
      // file's end and doesn't touch what follows.
      for (std::uint64_t at = 0; at < kImageBytes / 8; at += kChunk) {
        for (std::uint64_t& word : block) {  // splitmix64
          std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
          z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
          z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
          word = z ^ (z >> 31);
        }
        if (::pwrite(fd, block.data(), kChunk, static_cast<off_t>(offset + at)) !=
            static_cast<ssize_t>(kChunk)) {
          std::abort();
        }
      }
    }
    // Flushing here keeps write-back of the fresh data out of the timed passes.
    if (::fsync(fd) != 0 || ::close(fd) != 0) std::abort();
    // Into the page cache before anything is timed.
    std::string command = fmt::format("cat '{}' > /dev/null", image.string());
    if (std::system(command.c_str()) != 0) std::abort();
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

// Seconds of the fastest pass; the huge start value loses to the first real time.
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
    // The clock covers opening the source and each file's reader as well as the reads.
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
        // The last read is cut to what is left: a file of 2.5 MiB is read as 1, 1 and 0.5 MiB, and
        // an empty file isn't read at all.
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

// Cat runs on both sides of the reader and both runs feed the same best time. Real time is needed
// because cat works in a child process, outside this process's CPU time.
BENCHMARK(BM_Cat_Image)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SourceReader_AllFiles)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cat_Image)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Fixture& fixture = Shared();
  // Both rates divide the same image size, so the ratio is cat's time over the reader's: 0.10 s
  // against 0.08 s gives 1.25.
  double reader = static_cast<double>(fixture.bytes) / best_reader_seconds / 1e9;
  double cat = static_cast<double>(fixture.bytes) / best_cat_seconds / 1e9;
  std::printf("source reader %.2f GB/s, cat %.2f GB/s over %.2f GB of random data: ratio %.2f "
              "(goal >= 1.0)\n",
              reader, cat, static_cast<double>(fixture.bytes) / 1e9, reader / cat);
  return 0;
}
