// The disc writer's and the manifest generator's command lines, end to end: the sample
// folder written as an image at a partition position with an extra hole file, and a manifest
// data file written back from it that matches the sample manifest's rows.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/install/open_source.h"
#include "tests/runtime/install/install_test_util.h"

namespace install {
namespace {

namespace fs = std::filesystem;

std::string Tool(const char* variable) {
  const char* path = std::getenv(variable);
  return path != nullptr ? path : "";
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The data file's rows and identity, without its first (comment) line.
std::string Body(const std::string& text) {
  std::string body;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] == '#') continue;
    body += line + "\n";
  }
  return body;
}

TEST(Tools, DiscWriterAndManifestGeneratorRoundTrip) {
  std::string writer = Tool("VANTREL_DISC_WRITER");
  std::string generator = Tool("VANTREL_MANIFEST_GEN");
  ASSERT_FALSE(writer.empty());
  ASSERT_FALSE(generator.empty());
  install_test::TempFolder temp;
  fs::path folder = install_test::SampleBuild() / "folder";
  fs::path image = temp / "out.iso";
  std::string command = fmt::format("'{}' --base 0x2080000 --zero DFM/HOLE.BIN=300000000 '{}' '{}'",
                                    writer, folder.string(), image.string());
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::unique_ptr<DiscSource> source;
  Result result = install_test::Open(image, &source);
  ASSERT_TRUE(result.ok()) << result.message;
  const SourceFile* hole = FindSortedName(*source, "DFM/HOLE.BIN");
  ASSERT_NE(hole, nullptr);
  EXPECT_EQ(hole->size, 300000000u);
  // Sparse: the 300 MB hole takes (almost) no space.
  struct stat st;
  ASSERT_EQ(::stat(image.c_str(), &st), 0);
  EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 50000000u);

  // Without the hole the written manifest is the sample's own.
  command = fmt::format("'{}' '{}' '{}'", writer, folder.string(), image.string());
  ASSERT_EQ(std::system(command.c_str()), 0);
  fs::path data = temp / "manifest.toml";
  fs::path sample = fs::path(std::getenv("VANTREL_SOURCE_DIR")) / "sample/game/manifest.toml";
  std::string expected = Body(ReadText(sample));
  expected = expected.substr(0, expected.find("\n[[known_editions]]"));
  command = fmt::format("'{}' --version 5a3e1c0d9b7f2468 '{}' '{}'", generator, image.string(),
                        data.string());
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(Body(ReadText(data)), expected);

  // Usage errors write nothing.
  EXPECT_EQ(WEXITSTATUS(std::system(fmt::format("'{}' '{}' 2>/dev/null", writer, folder.string()).c_str())), 2);
  EXPECT_EQ(WEXITSTATUS(std::system(
                fmt::format("'{}' --version XYZ '{}' '{}' 2>/dev/null", generator, image.string(),
                            (temp / "x.toml").string()).c_str())),
            2);
  EXPECT_FALSE(fs::exists(temp / "x.toml"));
  EXPECT_EQ(WEXITSTATUS(std::system(fmt::format("'{}' '{}' '{}' 2>/dev/null", generator,
                                                (temp / "none").string(), (temp / "x.toml").string())
                                        .c_str())),
            1);
}

}  // namespace
}  // namespace install
