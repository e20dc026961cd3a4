// The writer's command line: a TOML description becomes a default.xex that loads.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/xex/image.h"

namespace {

namespace fs = std::filesystem;

// Each test works in a temporary folder of its own: WriteText puts the inputs there, Run starts
// the tool on them and Read fetches the result.
class WriterCli : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/xex-writer-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    const char* binary = std::getenv("VANTREL_BINARY_DIR");
    // Checked before use, since building a path from a null pointer is undefined. A failed
    // assertion here skips the test body, but TearDown still runs.
    ASSERT_NE(binary, nullptr);
    tool_ = fs::path(binary) / "tools" / "xex_writer" / "xex_writer";
    ASSERT_TRUE(fs::exists(tool_)) << tool_;
  }
  void TearDown() override { fs::remove_all(folder_); }

  void WriteText(const std::string& name, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the tool finds the whole text
    // on disk.
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }
  // The tool's exit code.
  int Run(const std::string& description, const std::string& output) {
    std::string command = fmt::format("'{}' '{}' '{}' 2>'{}'", tool_.string(),
                                      (folder_ / description).string(), (folder_ / output).string(),
                                      (folder_ / "stderr").string());
    int status = std::system(command.c_str());
    // WEXITSTATUS means something only after a normal exit. A crash gives -1, or 128 plus the
    // signal number from the shell, and so matches neither 0 nor 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::vector<uint8_t> Read(const std::string& name) {
    std::ifstream in(folder_ / name, std::ios::binary);
    // Stream buffer iterators keep whitespace bytes, which formatted reading would skip. A file
    // that can't be opened gives an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path folder_;
  fs::path tool_;
};

constexpr char kDescription[] = R"(
size = 0x4000
entry = 0x82001004
stack_size = 0x20000
title_id = 0x4B560001
compression = "COMPRESSION"
encrypted = ENCRYPTED

[[sections]]
name = ".text"
address = 0x82001000
virtual_size = 0x2000
code = true
hex = "7C0802A6 4E800020"

[[sections]]
name = ".data"
address = 0x82003000
virtual_size = 0x1000
file = "data.bin"

[[libraries]]
name = "xboxkrnl.exe"
imports = [ { ordinal = 13, slot = 0x82003800, thunk = 0x82002F00 },
            { ordinal = 0x156, slot = 0x82003804 } ]
)";

// The text with its first `from` replaced by `to`.
std::string Replaced(const std::string& text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  // A `from` that isn't found goes unreported, so callers must spell it exactly as kDescription
  // does.
  if (at == std::string::npos) return text;
  return text.substr(0, at) + to + text.substr(at + from.size());
}

std::string Describe(const std::string& compression, bool encrypted) {
  return Replaced(Replaced(kDescription, "COMPRESSION", compression), "ENCRYPTED",
                  encrypted ? "true" : "false");
}

TEST_F(WriterCli, WritesImagesThatLoad) {
  WriteText("data.bin", "DATA");
  for (const char* compression : {"none", "basic", "lzx"}) {
    for (bool encrypted : {false, true}) {
      WriteText("image.toml", Describe(compression, encrypted));
      ASSERT_EQ(Run("image.toml", "default.xex"), 0) << compression;
      std::vector<uint8_t> file = Read("default.xex");
      xex::Image image = xex::LoadImage(file.data(), file.size());
      ASSERT_FALSE(image.Empty()) << compression << " " << encrypted;
      EXPECT_EQ(image.base, 0x82000000u);
      EXPECT_EQ(image.size, 0x4000u);
      EXPECT_EQ(image.entry, 0x82001004u);
      ASSERT_EQ(image.sections.size(), 2u);
      // `bytes` is indexed by address minus base: .text at 0x82001000 starts at 0x1000.
      EXPECT_EQ(image.bytes[0x1000], 0x7C);
      EXPECT_EQ(image.bytes[0x1007], 0x20);
      EXPECT_EQ(std::string(image.bytes.begin() + 0x3000, image.bytes.begin() + 0x3004), "DATA");
      EXPECT_EQ(image.bytes[0x2F00], 0x60);  // the thunk's nop
      ASSERT_EQ(image.imports.size(), 1u);
      // Ordinal 13 has a slot and a thunk and gives two records; 0x156 has only a slot and gives
      // the third.
      ASSERT_EQ(image.imports[0].records.size(), 3u);
      EXPECT_EQ(image.imports[0].records[2].Ordinal(), 0x156);
      uint32_t stack = 0;
      ASSERT_TRUE(xex::FindOptionalHeader(file.data(), file.size(), xex::kHeaderDefaultStackSize, &stack));
      EXPECT_EQ(stack, 0x20000u);
    }
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(folder_))
    EXPECT_NE(entry.path().extension(), ".tmp") << "temporary file left behind";
}

TEST_F(WriterCli, RefusesBadDescriptionsAndWritesNothing) {
  WriteText("data.bin", "DATA");
  // The first match is .data's size, as .text has 0x2000. The section would then end at
  // 0x8200C000, far past the image's end at 0x82004000.
  WriteText("outside.toml",
            Replaced(Describe("lzx", false), "virtual_size = 0x1000", "virtual_size = 0x9000"));
  // Every case has its own output name, so a file left by one can't be mistaken for another's.
  EXPECT_EQ(Run("outside.toml", "a.xex"), 1);
  EXPECT_FALSE(fs::exists(folder_ / "a.xex"));

  WriteText("broken.toml", "size = [\n");
  EXPECT_EQ(Run("broken.toml", "b.xex"), 1);
  EXPECT_FALSE(fs::exists(folder_ / "b.xex"));

  WriteText("kind.toml", Describe("zip", false));
  EXPECT_EQ(Run("kind.toml", "c.xex"), 1);
  EXPECT_FALSE(fs::exists(folder_ / "c.xex"));

  EXPECT_EQ(Run("missing.toml", "d.xex"), 1);
}

}  // namespace
