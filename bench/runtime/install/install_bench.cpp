// Installing and verifying release-shaped disc images of random data (two large files, six
// of a tenth of their size, several dozen small ones) at three sizes, about 0.3, 1 and 3 GB,
// against outside tools in the same run, alternating, the median of five runs each:
//   1. install::InstallGame from the image into a fresh folder, against cp -r of the same
//      files followed by sync -f of the destination's file system (goal: at most 1.1x);
//   2. the same install against cp -r, sync -f and a hash of the copies, by openssl's
//      SHA-256 (the processor's SHA instructions) and by coreutils' sha256sum;
//   3. install::VerifyAgainstManifest of the image against openssl sha256 over the same files
//      (goal: at most 1.05x).
// A ratio is the installer's time over the reference's. VANTREL_BENCH_INSTALL_SCALE (0 to 1)
// shrinks every image when disk or time is short. Every file is deleted at the end.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "runtime/install/open_source.h"
#include "runtime/install/transaction.h"
#include "runtime/install/verify.h"
#include "tests/runtime/install/made_game.h"

namespace {

namespace fs = std::filesystem;

struct Fixture {
  fs::path root, folder, image;
  std::unique_ptr<install_test::MadeManifest> made;
  std::vector<std::string> files;

  explicit Fixture(double size) {
    std::string pattern = (fs::temp_directory_path() / "vantrel-install-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    folder = root / "disc";
    image = root / "disc.iso";
    double scale = 1.0;
    if (const char* text = std::getenv("VANTREL_BENCH_INSTALL_SCALE")) scale = std::atof(text);
    scale = std::clamp(scale, 0.001, 1.0) * size;
    auto bytes = [&](double full) { return static_cast<std::uint64_t>(full * scale); };
    std::vector<std::pair<std::string, std::uint64_t>> layout = {
        {"default.xex", bytes(4.9e6)}, {"DFM/ZZDATA0.BIN", bytes(1.05e9)},
        {"DFM/ZZDATA1.BIN", bytes(0.98e9)}};
    for (int i = 0; i < 6; ++i) layout.push_back({fmt::format("DFM/MOVIE{}.BIK", i), bytes(1e8)});
    for (int i = 0; i < 48; ++i) {
      layout.push_back({fmt::format("DFM/SMALL/FILE{:02}.BIN", i), bytes(4096.0 + i * 61000.0)});
    }
    std::fprintf(stderr, "[bench] writing the source folder and its image...\n");
    made = install_test::MakeGameFolder(folder, layout);
    if (!install_test::WriteFolderImage(folder, image)) std::abort();
    for (const auto& [path, size] : layout) files.push_back(path);
  }
  ~Fixture() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

double Seconds(const std::function<bool()>& run) {
  const auto start = std::chrono::steady_clock::now();
  if (!run()) {
    std::fprintf(stderr, "[bench] a run failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string Quoted(const fs::path& path) { return fmt::format("'{}'", path.string()); }

double Median(std::vector<double> runs) {
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

constexpr int kRuns = 5;

void Measure(double size) {
  Fixture fixture(size);
  const install::Manifest* manifest = &fixture.made->manifest;
  const double gigabytes = static_cast<double>(manifest->total_bytes) / 1e9;
  const fs::path target = fixture.root / "copy";
  std::string copied_files, source_files;
  for (const std::string& file : fixture.files) {
    copied_files += fmt::format(" {}", Quoted(target / file));
    source_files += fmt::format(" {}", Quoted(fixture.folder / file));
  }
  // Only the file system the copies go to is flushed, before and after: the rest of the
  // machine's dirty pages are not the installer's cost.
  const std::string sync_dest = fmt::format("sync -f {}", Quoted(fixture.root));
  auto clean = [&] {
    fs::remove_all(target);
    Shell(sync_dest);
  };
  auto install = [&] {
    std::unique_ptr<install::DiscSource> source;
    install::Result result;
    install::OpenSource(&result, fixture.image, &source, false);
    return source && install::InstallGame(*source, target, {}, nullptr, manifest).ok();
  };
  auto verify = [&] {
    std::unique_ptr<install::DiscSource> source;
    install::Result result;
    install::OpenSource(&result, fixture.image, &source, false);
    return source && install::VerifyAgainstManifest(*source, {}, nullptr, manifest).ok();
  };
  const std::string cp_sync =
      fmt::format("cp -r {} {} && {}", Quoted(fixture.folder), Quoted(target), sync_dest);
  const std::string openssl_copies = fmt::format("openssl sha256{} > /dev/null", copied_files);
  const std::string sha256sum_copies = fmt::format("sha256sum{} > /dev/null", copied_files);
  const std::string openssl_source = fmt::format("openssl sha256{} > /dev/null", source_files);

  std::vector<double> installs, cp_syncs, cp_sync_openssl, cp_sync_sha256sum, verifies, openssl;
  for (int run = 0; run < kRuns; ++run) {
    clean();
    installs.push_back(Seconds(install));
    clean();
    cp_syncs.push_back(Seconds([&] { return Shell(cp_sync); }));
    clean();
    cp_sync_openssl.push_back(Seconds([&] { return Shell(cp_sync) && Shell(openssl_copies); }));
    clean();
    cp_sync_sha256sum.push_back(
        Seconds([&] { return Shell(cp_sync) && Shell(sha256sum_copies); }));
    clean();
    verifies.push_back(Seconds(verify));
    openssl.push_back(Seconds([&] { return Shell(openssl_source); }));
  }
  clean();
  const double install_s = Median(installs), verify_s = Median(verifies);
  auto rate = [&](double seconds) { return gigabytes / seconds; };
  auto line = [&](const char* what, double ours, const char* reference, double theirs,
                  const char* goal) {
    std::printf("  %s %.2f GB/s (%.2f s); %s %.2f GB/s (%.2f s): %.2fx%s\n", what, rate(ours),
                ours, reference, rate(theirs), theirs, ours / theirs, goal);
  };
  std::printf("image of %.2f GB, %zu files, medians of %d runs\n", gigabytes,
              manifest->files.size(), kRuns);
  line("InstallGame", install_s, "cp -r + sync -f", Median(cp_syncs), " (goal <= 1.1x)");
  line("InstallGame", install_s, "cp -r + sync -f + openssl sha256", Median(cp_sync_openssl), "");
  line("InstallGame", install_s, "cp -r + sync -f + sha256sum", Median(cp_sync_sha256sum), "");
  line("VerifyAgainstManifest", verify_s, "openssl sha256", Median(openssl), " (goal <= 1.05x)");
  std::fflush(stdout);
}

}  // namespace

int main() {
  for (const double size : {0.1, 0.33, 1.0}) Measure(size);
  return 0;
}
