// Disc images of the sample title written by the disc writer, with a hole that makes them as
// large as a test needs without using the disk, and optionally another title's default.xex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/runtime/install/install_test_util.h"
#include "tools/disc_writer/disc_writer.h"

namespace install_test {

inline constexpr std::uint64_t kBigHole = 1100ull << 20;  // above the scan's minimum
inline constexpr std::uint64_t kCdHole = 700'000'000;     // below it
inline constexpr std::uint32_t kOtherTitle = 0x41560002;

// The sample's files and a hole of hole bytes; with another_game, default.xex names another
// title.
inline void WriteSampleImage(const fs::path& image, std::uint64_t hole, bool another_game = false) {
  disc_writer::Node root;
  std::string error;
  ASSERT_TRUE(disc_writer::FromFolder(fs::absolute(SampleBuild() / "folder"), &root, &error))
      << error;
  disc_writer::AddFile(root, "DFM/HOLE.BIN", disc_writer::ZeroFile("HOLE.BIN", hole));
  if (another_game) {
    for (disc_writer::Node& node : root.children) {
      if (node.name != "default.xex") continue;
      std::ifstream in(node.host_file, std::ios::binary);
      std::vector<std::uint8_t> xex((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
      const std::size_t at = TitleIdOffset(xex);
      for (int i = 0; i < 4; ++i) xex[at + i] = static_cast<std::uint8_t>(kOtherTitle >> (24 - 8 * i));
      node = disc_writer::File("default.xex", xex);
    }
  }
  fs::create_directories(image.parent_path());
  disc_writer::Layout layout;
  ASSERT_TRUE(disc_writer::WriteImage(image, root, {}, &layout, &error)) << error;
}

}  // namespace install_test
