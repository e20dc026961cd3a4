// Installing and verifying a release-shaped disc image of about 3 GB of random data (two
// files of about 1 GB, some of 100 MB, several dozen small ones), against outside tools in
// the same run, alternating, best of three each:
//   1. install::InstallGame from the image into a fresh folder, against cp -r of the same
//      files, sync and sha256sum of the copies (goal >= 1);
//   2. the same install against cp -r and sync alone (goal >= 0.9: the hashing hidden
//      behind the disk);
//   3. install::VerifyAgainstManifest of the image against openssl's SHA-256, which uses the
//      processor's SHA instructions, over the same files (goal >= 0.9).
// A ratio is the reference's time over the installer's. VANTREL_BENCH_INSTALL_SCALE (0 to 1)
// shrinks the image when disk or time is short. Every file is deleted at the end.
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

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "vantrel-install-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    folder = root / "disc";
    image = root / "disc.iso";
    double scale = 1.0;
    if (const char* text = std::getenv("VANTREL_BENCH_INSTALL_SCALE")) scale = std::atof(text);
    scale = std::clamp(scale, 0.001, 1.0);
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

}  // namespace

int main() {
  Fixture fixture;
  const install::Manifest* manifest = &fixture.made->manifest;
  const double gigabytes = static_cast<double>(manifest->total_bytes) / 1e9;
  const fs::path target = fixture.root / "copy";
  std::string copied_files, source_files;
  for (const std::string& file : fixture.files) {
    copied_files += fmt::format(" {}", Quoted(target / file));
    source_files += fmt::format(" {}", Quoted(fixture.folder / file));
  }
  auto clean = [&] {
    fs::remove_all(target);
    Shell("sync");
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
      fmt::format("cp -r {} {} && sync", Quoted(fixture.folder), Quoted(target));
  const std::string hash_copies = fmt::format("sha256sum{} > /dev/null", copied_files);
  const std::string openssl = fmt::format("openssl sha256{} > /dev/null", source_files);

  double best_install = 1e30, best_cp_sync_sha = 1e30, best_cp_sync = 1e30;
  double best_verify = 1e30, best_openssl = 1e30;
  for (int round = 0; round < 3; ++round) {
    clean();
    best_install = std::min(best_install, Seconds(install));
    clean();
    best_cp_sync_sha = std::min(best_cp_sync_sha, Seconds([&] {
                                  return Shell(cp_sync) && Shell(hash_copies);
                                }));
    clean();
    best_cp_sync = std::min(best_cp_sync, Seconds([&] { return Shell(cp_sync); }));
    clean();
    best_verify = std::min(best_verify, Seconds(verify));
    best_openssl = std::min(best_openssl, Seconds([&] { return Shell(openssl); }));
  }
  clean();
  auto rate = [&](double seconds) { return gigabytes / seconds; };
  std::printf("image of %.2f GB, %zu files\n", gigabytes, manifest->files.size());
  std::printf("InstallGame %.2f GB/s; cp -r + sync + sha256sum %.2f GB/s: ratio %.2f (goal >= 1)\n",
              rate(best_install), rate(best_cp_sync_sha), best_cp_sync_sha / best_install);
  std::printf("InstallGame %.2f GB/s; cp -r + sync %.2f GB/s: ratio %.2f (goal >= 0.9)\n",
              rate(best_install), rate(best_cp_sync), best_cp_sync / best_install);
  std::printf("VerifyAgainstManifest %.2f GB/s; openssl sha256 %.2f GB/s: ratio %.2f "
              "(goal >= 0.9)\n",
              rate(best_verify), rate(best_openssl), best_openssl / best_verify);
  return 0;
}
