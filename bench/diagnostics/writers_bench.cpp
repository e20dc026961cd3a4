// Deflate and PNG writer speed and size against zlib at level 6, measured in the same run:
// a 10 MB log text, a 1920x1080 screenshot-like picture, and that picture's filtered rows.

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "diagnostics/deflate.h"
#include "diagnostics/png_writer.h"

namespace {

// The HUD rectangles in Screenshot are fixed pixel positions that fit this size; a smaller picture
// would cut them off.
constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

// A linear congruential step modulo 2^64 that advances the caller's state. The low bits of such a
// generator repeat quickly, so the upper 31 are returned. Fixed seeds give the same inputs on each
// run.
uint64_t Next(uint64_t& x) {
  x = x * 6364136223846793005ull + 1442695040888963407ull;
  return x >> 33;
}

// A session log's look: stamped lines from a few components with varying numbers.
const std::vector<uint8_t>& LogText() {
  // Built once, on the first call, and shared afterwards. The benchmarks fetch it before their
  // timed loops, so building it isn't measured.
  static const std::vector<uint8_t> text = [] {
    static const char* const kLines[] = {
        "[gpu] pipeline {:08x} compiled in {}.{} ms (vs {:08x}, ps {:08x})",
        "[audio] xma context {} decoded {} frames, queue {} ms",
        "[kernel] NtCreateFile \"game:\\\\media\\\\track{}.pak\" -> {:08x}",
        "[video] present {} frames, {} late, frame time {}.{} ms",
        "[cp] ring read {:08x} write {:08x}, {} packets",
        "[texture] untile {}x{} format {} at {:08x}",
        "[input] pad {} connected: Xbox Controller ({})",
    };
    uint64_t x = 12345;
    std::string out;
    out.reserve(10u << 20);
    double t = 0;
    while (out.size() < (10u << 20)) {
      // Moves the stamp on by 0 to 4.999 ms; a draw of 2500 adds 0.0025 s.
      t += static_cast<double>(Next(x) % 5000) / 1e6;
      // Separate declarators are evaluated left to right, unlike function arguments, so a, b, c
      // and d get the same draws with any compiler.
      uint64_t a = Next(x), b = Next(x), c = Next(x), d = Next(x);
      int kind = static_cast<int>(Next(x) % 7);
      out += fmt::format("[{:9.3f}] ", t);
      // The formats come from a table at run time, so fmt can't check them while compiling. The
      // arguments of a case must match its line's placeholders, or fmt throws.
      switch (kind) {
        case 0: out += fmt::format(fmt::runtime(kLines[0]), a, b % 40, c % 10, d, a ^ d); break;
        case 1: out += fmt::format(fmt::runtime(kLines[1]), a % 16, b % 512, c % 80); break;
        case 2: out += fmt::format(fmt::runtime(kLines[2]), a % 30, b % 4 == 0 ? 0xC0000034u : 0u); break;
        case 3: out += fmt::format(fmt::runtime(kLines[3]), a % 100000, b % 4, 16, c % 10); break;
        case 4: out += fmt::format(fmt::runtime(kLines[4]), a & 0xFFFFF0, b & 0xFFFFF0, c % 300); break;
        // The shifts give sizes from 1 to 1024, powers of two.
        case 5: out += fmt::format(fmt::runtime(kLines[5]), 1u << (a % 11), 1u << (b % 11), c % 60, d & 0x1FFFF000); break;
        default: out += fmt::format(fmt::runtime(kLines[6]), a % 4, b % 2 ? "XInput" : "SDL"); break;
      }
      out += '\n';
    }
    // The loop stops at or just past the limit; this cuts the text to exactly 10,485,760 bytes.
    out.resize(10u << 20);
    return std::vector<uint8_t>(out.begin(), out.end());
  }();
  return text;
}

// A racing game's frame in spirit: a sky gradient, a textured road, flat HUD panels with
// text-like marks, and a little sensor noise everywhere.
const std::vector<uint8_t>& Screenshot() {
  static const std::vector<uint8_t> pixels = [] {
    std::vector<uint8_t> px(size_t{kWidth} * kHeight * 3);
    uint64_t x = 99;
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t col = 0; col < kWidth; ++col) {
        // Three bytes a pixel, rows packed without padding: column 10 of row 2 starts at (2 * 1920
        // + 10) * 3 = 11550.
        uint8_t* p = &px[(size_t{y} * kWidth + col) * 3];
        int noise = static_cast<int>(Next(x) % 5) - 2;
        int r, g, b;
        // Rows 0 to 431 are sky. At row 431 the colour before noise is 143, 183, 195.
        if (y < kHeight * 2 / 5) {
          r = 90 + y / 8;
          g = 140 + y / 10;
          b = 230 - y / 12;
        } else {
          // Sideways distance from the centre divided by depth below the horizon, so road and
          // stripe widen towards the bottom. The + 1 makes the divisor 1 at row 432 instead of 0.
          // At row 532 the divisor is 101 and the road reaches about 252 pixels to each side.
          double u = (col - kWidth / 2.0) / (y - kHeight * 2 / 5.0 + 1);
          bool road = std::fabs(u) < 2.5;
          // Dashes of 24 rows alternate with gaps of 24 rows.
          bool stripe = road && std::fabs(u) < 0.06 && ((y / 24) % 2 == 0);
          int grain = static_cast<int>(Next(x) % 23);
          r = stripe ? 240 : road ? 70 + grain : 40 + grain / 2;
          g = stripe ? 240 : road ? 70 + grain : 110 + grain;
          b = stripe ? 230 : road ? 75 + grain : 40 + grain / 3;
        }
        bool hud = (y > 960 && y < 1040 && col > 60 && col < 520) || (y > 40 && y < 100 && col > 1600 && col < 1880);
        if (hud) {
          // Cells 3 pixels wide and 4 high are lit by a fixed pattern, and the last 6 of each 20
          // rows stay dark, like spacing between text lines. At column 69, row 961: 23 * 7 + 240 *
          // 3 = 881, which leaves 1 modulo 11, so the pixel is lit.
          bool mark = ((col / 3) * 7 + (y / 4) * 3) % 11 < 4 && (y % 20) < 14;
          r = g = b = mark ? 250 : 20;
          // Keeps the panels at two exact values, giving the compressors long repeats. The noise
          // was already drawn, so the random sequence isn't disturbed.
          noise = 0;
        }
        p[0] = static_cast<uint8_t>(std::clamp(r + noise, 0, 255));
        p[1] = static_cast<uint8_t>(std::clamp(g + noise, 0, 255));
        p[2] = static_cast<uint8_t>(std::clamp(b + noise, 0, 255));
      }
    }
    return px;
  }();
  return pixels;
}

// The screenshot's filtered rows, taken from our own PNG's IDAT.
const std::vector<uint8_t>& FilteredScreenshot() {
  static const std::vector<uint8_t> rows = [] {
    std::vector<uint8_t> png = diag::EncodePng(Screenshot().data(), kWidth, kHeight);
    // 8 bytes of signature, then an IHDR chunk of 4 length, 4 type, 13 data and 4 CRC bytes.
    // Offset 33 is thus the length field of the next chunk, which must be the IDAT.
    size_t at = 8 + 25;  // signature and IHDR
    // PNG lengths are big-endian: bytes 00 01 00 00 mean 65,536.
    uint32_t len = uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 | png[at + 3];
    // Each row has one filter byte before its 5760 colour bytes: 5761 * 1080 = 6,221,880 bytes.
    std::vector<uint8_t> out(size_t{kHeight} * (kWidth * 3 + 1));
    uLongf out_size = static_cast<uLongf>(out.size());
    // The data starts 8 bytes on, after length and type. This needs the whole zlib stream in that
    // single IDAT; a stream split over several chunks would end in the abort.
    if (uncompress(out.data(), &out_size, &png[at + 8], len) != Z_OK) std::abort();
    return out;
  }();
  return rows;
}

size_t ZlibRawDeflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  z_stream z{};
  // Negative window bits ask for raw deflate with a 32 KiB window, so no zlib header or checksum
  // is counted in the size.
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound covers the worst case, which lets a single Z_FINISH call complete the stream. It
  // needs the initialised stream, since the bound depends on its settings.
  out.resize(deflateBound(&z, in.size()));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  size_t n = z.total_out;
  deflateEnd(&z);
  return n;
}

void Report(benchmark::State& state, size_t in_bytes, size_t out_bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in_bytes));
  // RatioReporter looks this counter up by name, so the two strings must stay the same.
  state.counters["out_bytes"] = static_cast<double>(out_bytes);
}

void BM_Deflate_Log(benchmark::State& state) {
  const auto& in = LogText();
  size_t n = 0;
  for (auto _ : state) n = diag::Deflate(in.data(), in.size()).size();
  Report(state, in.size(), n);
}

void BM_Zlib6_Log(benchmark::State& state) {
  const auto& in = LogText();
  // Kept outside the loop, so the buffer is allocated in the first iteration and reused in later
  // ones.
  std::vector<uint8_t> out;
  size_t n = 0;
  for (auto _ : state) n = ZlibRawDeflate(in, out);
  Report(state, in.size(), n);
}

void BM_Deflate_FilteredScreenshot(benchmark::State& state) {
  const auto& in = FilteredScreenshot();
  size_t n = 0;
  for (auto _ : state) n = diag::Deflate(in.data(), in.size()).size();
  Report(state, in.size(), n);
}

void BM_Zlib6_FilteredScreenshot(benchmark::State& state) {
  const auto& in = FilteredScreenshot();
  std::vector<uint8_t> out;
  size_t n = 0;
  for (auto _ : state) n = ZlibRawDeflate(in, out);
  Report(state, in.size(), n);
}

void BM_EncodePng_Screenshot(benchmark::State& state) {
  const auto& px = Screenshot();
  size_t n = 0;
  for (auto _ : state) n = diag::EncodePng(px.data(), kWidth, kHeight).size();
  Report(state, px.size(), n);
}

// libpng with zlib at level 6 and all five filters (its adaptive choice).
void BM_Libpng6_Screenshot(benchmark::State& state) {
  const auto& px = Screenshot();
  size_t n = 0;
  for (auto _ : state) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so this must be set before the calls that
    // follow.
    if (setjmp(png_jmpbuf(png))) std::abort();
    // The lambda captures nothing and so converts to the C callback; it reaches out through the io
    // pointer. Nothing needs flushing for a vector.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t len) {
          auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
          v->insert(v->end(), data, data + len);
        },
        nullptr);
    png_set_compression_level(png, 6);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    std::vector<png_bytep> rows(kHeight);
    // The row pointers refer straight into the shared pixels, 5760 bytes apart, and libpng only
    // reads through them.
    for (uint32_t y = 0; y < kHeight; ++y) rows[y] = const_cast<png_bytep>(&px[size_t{y} * kWidth * 3]);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    n = out.size();
  }
  Report(state, px.size(), n);
}

// The millisecond unit matters beyond the display: GetAdjustedRealTime returns the time in this
// unit, and PrintRatio divides by 1000 to get seconds.
BENCHMARK(BM_Deflate_Log)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Zlib6_Log)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Deflate_FilteredScreenshot)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Zlib6_FilteredScreenshot)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_EncodePng_Screenshot)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Libpng6_Screenshot)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Keeps each run's time and output size for the comparison printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Figure {
    double ms = 0;
    double out_bytes = 0;
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Leaves out aggregate rows such as means, and runs that failed, so neither can replace a
      // measured figure.
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      Figure f;
      f.ms = run.GetAdjustedRealTime();
      auto it = run.counters.find("out_bytes");
      if (it != run.counters.end()) f.out_bytes = it->second.value;
      std::string name = run.benchmark_name();
      // The library adds options to the name, as in "BM_Deflate_Log/min_time:1.000". Cutting at
      // the first slash leaves the function's name, which main uses for the lookup. A name without
      // a slash is kept whole.
      figures[name.substr(0, name.find('/'))] = f;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, Figure> figures;
};

void PrintRatio(const RatioReporter& r, const char* what, const std::string& ours, const std::string& theirs,
                size_t input) {
  auto a = r.figures.find(ours), b = r.figures.find(theirs);
  // A benchmark left out by a command-line filter has no figure, so its comparison isn't printed.
  if (a == r.figures.end() || b == r.figures.end()) return;
  double mb = static_cast<double>(input) / 1e6;
  // Speed is their time over ours: 50 ms against 100 ms prints 2.00x. Size is ours over theirs, so
  // below 1 means a smaller output. An input of 6,220,800 bytes in 50 ms is 124.4 MB/s.
  fmt::print("{}: ours {:.1f} MB/s, {} bytes; zlib level 6 {:.1f} MB/s, {} bytes; speed {:.2f}x zlib's, size {:.3f}x zlib's\n",
             what, mb / (a->second.ms / 1000), static_cast<size_t>(a->second.out_bytes), mb / (b->second.ms / 1000),
             static_cast<size_t>(b->second.out_bytes), b->second.ms / a->second.ms,
             a->second.out_bytes / b->second.out_bytes);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  fmt::print("\n");
  // The ratios need the figures collected during the run, so they come after it. The size
  // arguments are evaluated even if the benchmarks were filtered out, in which case the input is
  // built here.
  PrintRatio(reporter, "log text 10 MiB (deflate)", "BM_Deflate_Log", "BM_Zlib6_Log", LogText().size());
  PrintRatio(reporter, "screenshot 1920x1080, filtered rows (deflate)", "BM_Deflate_FilteredScreenshot",
             "BM_Zlib6_FilteredScreenshot", FilteredScreenshot().size());
  PrintRatio(reporter, "screenshot 1920x1080 (PNG file, libpng for zlib)", "BM_EncodePng_Screenshot",
             "BM_Libpng6_Screenshot", Screenshot().size());
  benchmark::Shutdown();
  return 0;
}
