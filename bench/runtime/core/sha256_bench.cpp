// SHA-256 over 1 GiB: this program's digest next to OpenSSL's EVP SHA-256 on the same buffer.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/core/sha256.h"

namespace {

// Must stay a multiple of 8, because the fill in Buffer writes whole 8-byte words and would
// otherwise run past the end.
constexpr std::size_t kBytes = std::size_t{1} << 30;

// Built on the first call and then shared, so both benchmarks and the check in main hash the same
// bytes without copying 1 GiB.
const std::vector<std::uint8_t>& Buffer() {
  static const std::vector<std::uint8_t> buffer = [] {
    std::vector<std::uint8_t> bytes(kBytes);
    // The fixed seed gives the same bytes on every run.
    std::mt19937_64 random(1);
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
      const std::uint64_t v = random();
      std::memcpy(bytes.data() + i, &v, 8);
    }
    return bytes;
  }();
  return buffer;
}

double g_ours = 0, g_openssl = 0;  // best bytes per second of each

// Keeps the fastest iteration for main's summary and hands the time to the library, which
// UseManualTime requires. For example, 0.5 s gives 2^30 / 0.5, about 2.15e9 bytes per second.
void RecordBest(benchmark::State& state, double& best, double seconds) {
  const double rate = static_cast<double>(kBytes) / seconds;
  if (rate > best) best = rate;
  state.SetIterationTime(seconds);
}

void BM_Sha256(benchmark::State& state) {
  const auto& buffer = Buffer();
  for (auto _ : state) {
    std::uint8_t digest[32];
    const auto start = std::chrono::steady_clock::now();
    sha256::Digest(digest, buffer.data(), buffer.size());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // Keeps the digest observable, so the compiler can't drop the hashing as unused work.
    benchmark::DoNotOptimize(digest);
    RecordBest(state, g_ours, took.count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

void BM_OpenSslEvpSha256(benchmark::State& state) {
  const auto& buffer = Buffer();
  for (auto _ : state) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    const auto start = std::chrono::steady_clock::now();
    EVP_Digest(buffer.data(), buffer.size(), digest, &size, EVP_sha256(), nullptr);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(digest);
    RecordBest(state, g_openssl, took.count());
  }
  // Five iterations make 5,368,709,120 bytes, which needs the 64-bit count.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

BENCHMARK(BM_Sha256)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenSslEvpSha256)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  Buffer();
  // Both digests must agree before their speeds are worth comparing.
  std::uint8_t ours[32];
  unsigned char theirs[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // Only the first 1 MiB is compared, which keeps this check short next to the timed runs.
  sha256::Digest(ours, Buffer().data(), 1 << 20);
  EVP_Digest(Buffer().data(), 1 << 20, theirs, &size, EVP_sha256(), nullptr);
  if (size != 32 || std::memcmp(ours, theirs, 32) != 0) {
    std::fprintf(stderr, "SHA-256 digests differ from OpenSSL's\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Rates are decimal gigabytes, and a ratio above 1 means this program is faster. If a benchmark
  // filter leaves OpenSSL out, its rate stays 0 and the ratio prints as 0.00 instead of dividing
  // by zero.
  std::printf("SHA-256 over 1 GiB: this program %.2f GB/s, OpenSSL EVP %.2f GB/s, ratio %.2fx\n",
              g_ours / 1e9, g_openssl / 1e9, g_openssl > 0 ? g_ours / g_openssl : 0.0);
  return 0;
}
