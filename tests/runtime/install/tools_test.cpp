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

// Runs a tool's command line with its standard error in a file; gives the exit status.
int RunTool(const std::string& command, const fs::path& errors, std::string* text) {
  int status = std::system(fmt::format("{} 2>'{}'", command, errors.string()).c_str());
  *text = ReadText(errors);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first bytes of a console executable that carries a title ID.
std::string XexWithTitle(std::uint32_t title) {
  std::string bytes(0x40, '\0');
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  bytes.replace(0, 4, "XEX2");
  put(20, 1);           // one optional header:
  put(24, 0x00040006);  // the execution information,
  put(28, 0x28);        // at 0x28, with the title ID 12 bytes in
  put(0x28 + 12, title);
  return bytes;
}

// A default.xex without a title ID (not a console executable) makes no manifest: nothing
// would ever be recognised by it.
TEST(Tools, ManifestGeneratorRefusesADefaultXexWithoutATitleId) {
  std::string generator = Tool("VANTREL_MANIFEST_GEN");
  ASSERT_FALSE(generator.empty());
  install_test::TempFolder temp;
  for (const std::string& xex : {std::string("XEX2"), std::string(5000, 'x'), XexWithTitle(0)}) {
    disc_writer::Node root = disc_writer::Folder("");
    disc_writer::AddFile(root, "DEFAULT.XEX", disc_writer::TextFile("", xex));
    std::string error;
    fs::path image = temp / "untitled.iso";
    ASSERT_TRUE(disc_writer::WriteImage(image, root, {}, nullptr, &error)) << error;
    fs::path data = temp / "untitled.toml";
    std::string text;
    EXPECT_EQ(RunTool(fmt::format("'{}' '{}' '{}'", generator, image.string(), data.string()),
                      temp / "errors.txt", &text),
              1);
    EXPECT_EQ(text, "[manifest_gen] DEFAULT.XEX's header holds no title ID: it is not an Xbox 360 "
                    "game executable (nothing written)\n");
    EXPECT_FALSE(fs::exists(data));
  }
}

// Names a manifest can't hold: bytes that aren't UTF-8 are refused by name, and nothing is
// written; a name in UTF-8 is written as it stands.
TEST(Tools, ManifestGeneratorRefusesNamesThatAreNotUtf8) {
  std::string generator = Tool("VANTREL_MANIFEST_GEN");
  ASSERT_FALSE(generator.empty());
  install_test::TempFolder temp;
  struct Case {
    const char* name;
    bool valid;
  };
  const Case cases[] = {
      {"caf\xC3\xA9.bin", true},             // é
      {"\xF0\x9F\x8F\x81.bin", true},      // a four-byte character
      {"caf\xE9.bin", false},                 // Latin-1
      {"\x80.bin", false},                    // a continuation byte alone
      {"\xC0\xAF.bin", false},               // overlong '/'
      {"\xE0\x80\xAF.bin", false},          // overlong, three bytes
      {"\xED\xA0\x80.bin", false},          // a surrogate
      {"\xF4\x90\x80\x80.bin", false},     // past U+10FFFF
      {"cut\xE2\x82", false},                // ends inside a character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    disc_writer::Node root = disc_writer::Folder("");
    disc_writer::AddFile(root, "default.xex", disc_writer::TextFile("", XexWithTitle(0x564B0001)));
    disc_writer::AddFile(root, std::string("DFM/") + c.name, disc_writer::TextFile("", "data"));
    std::string error;
    fs::path image = temp / "names.iso";
    ASSERT_TRUE(disc_writer::WriteImage(image, root, {}, nullptr, &error)) << error;
    fs::path data = temp / "names.toml";
    fs::remove(data);
    std::string text;
    int status = RunTool(fmt::format("'{}' '{}' '{}'", generator, image.string(), data.string()),
                         temp / "errors.txt", &text);
    if (c.valid) {
      EXPECT_EQ(status, 0) << text;
      EXPECT_NE(ReadText(data).find(std::string("path = \"DFM/") + c.name + "\""), std::string::npos);
      continue;
    }
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(fs::exists(data));
    EXPECT_FALSE(fs::exists(temp / "names.toml.tmp"));
    EXPECT_NE(text.find("is not valid UTF-8"), std::string::npos) << text;
    EXPECT_NE(text.find("\"DFM/"), std::string::npos) << text;  // names the entry
    EXPECT_EQ(text.find("wrote"), std::string::npos) << text;
  }
}

// One folder's table reaches as far as its 16-bit links do: 1,024 entries of 256 bytes fill
// exactly the 262,144 bytes they can reach and read back; one more is refused.
TEST(Tools, DiscWriterRefusesATableItsLinksCannotReach) {
  install_test::TempFolder temp;
  auto folder = [](int files) {
    disc_writer::Node root = disc_writer::Folder("");
    for (int i = 0; i < files; ++i) {
      // 14 + 241 name bytes: 256 bytes an entry, 8 to a sector.
      disc_writer::AddFile(root, "DFM/" + std::string(236, 'n') + fmt::format("{:05d}", i),
                           disc_writer::TextFile("", "x"));
    }
    return root;
  };
  std::string error;
  ASSERT_TRUE(disc_writer::WriteImage(temp / "full.iso", folder(1024), {}, nullptr, &error)) << error;
  std::unique_ptr<DiscSource> source;
  Result result = install_test::Open(temp / "full.iso", &source);
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(source->files.size(), 1024u);

  EXPECT_FALSE(disc_writer::WriteImage(temp / "over.iso", folder(1025), {}, nullptr, &error));
  EXPECT_EQ(error, "folder \"DFM\" holds too many entries for one directory table: its 1025 "
                   "entries need 264192 bytes, and its 16-bit links reach only the first 262144");
  EXPECT_FALSE(fs::exists(temp / "over.iso"));

  // The command line, from a host folder of 3,000 files with long names.
  std::string writer = Tool("VANTREL_DISC_WRITER");
  ASSERT_FALSE(writer.empty());
  install_test::WriteText(temp / "in/default.xex", "XEX2");
  for (int i = 0; i < 3000; ++i) {
    install_test::WriteText(temp / "in/DFM" / (std::string(240, 'f') + fmt::format("{:04d}", i)), "");
  }
  std::string text;
  EXPECT_EQ(RunTool(fmt::format("'{}' '{}' '{}'", writer, (temp / "in").string(),
                                (temp / "big.iso").string()),
                    temp / "errors.txt", &text),
            1);
  EXPECT_NE(text.find("holds too many entries for one directory table"), std::string::npos) << text;
  EXPECT_EQ(text.find("wrote"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(temp / "big.iso"));

  // Two entries of one name in a folder (a hole file over a folder's own file) are refused too.
  disc_writer::Node twice = disc_writer::Folder("");
  disc_writer::AddFile(twice, "DFM/A.BIN", disc_writer::TextFile("", "x"));
  disc_writer::AddFile(twice, "DFM/A.BIN", disc_writer::ZeroFile("", 10));
  EXPECT_FALSE(disc_writer::WriteImage(temp / "twice.iso", twice, {}, nullptr, &error));
  EXPECT_EQ(error, "folder \"DFM\" holds two entries named \"A.BIN\"");
  disc_writer::Node longName = disc_writer::Folder("");
  disc_writer::AddFile(longName, std::string(256, 'L'), disc_writer::TextFile("", "x"));
  EXPECT_FALSE(disc_writer::WriteImage(temp / "long.iso", longName, {}, nullptr, &error));
  EXPECT_EQ(error, "the root folder holds a name of 256 bytes; a disc's names are 1 to 255 bytes");
}

// The reader's other limits, each at its edge: what the reader would refuse is not written,
// and the largest that is written reads back.
TEST(Tools, DiscWriterKeepsToTheReadersLimits) {
  install_test::TempFolder temp;
  auto nested = [](int depth) {
    disc_writer::Node root = disc_writer::Folder("");
    std::string path;
    for (int d = 0; d < depth; ++d) path += fmt::format("n{}/", d);
    disc_writer::AddFile(root, path + "deep.bin", disc_writer::TextFile("", "x"));
    return root;
  };
  // dirs folders of files files each, short names: entries = dirs x (files + 1).
  auto many = [](int dirs, int files, int last) {
    disc_writer::Node root = disc_writer::Folder("");
    for (int d = 0; d < dirs; ++d) {
      disc_writer::Node folder = disc_writer::Folder(fmt::format("d{:05d}", d));
      for (int f = 0; f < (d + 1 == dirs ? last : files); ++f) {
        folder.children.push_back(disc_writer::File(fmt::format("f{:05d}", f), {}));
      }
      root.children.push_back(std::move(folder));
    }
    return root;
  };
  // 30 folders of 255-byte names, then folders of 896 files with 255-byte names: 8 KB paths.
  auto long_paths = [](int dirs) {
    disc_writer::Node root = disc_writer::Folder("");
    std::string path;
    for (int d = 0; d < 30; ++d) path += std::string(250, 'p') + fmt::format("{:05d}/", d);
    for (int d = 0; d < dirs; ++d) {
      for (int f = 0; f < 896; ++f) {
        disc_writer::AddFile(root, path + std::string(250, 'q') + fmt::format("{:05d}/", d) +
                                       std::string(250, 'f') + fmt::format("{:05d}", f),
                             disc_writer::File("", {}));
      }
    }
    return root;
  };
  auto big = [](int files) {
    disc_writer::Node root = disc_writer::Folder("");
    for (int i = 0; i < files; ++i) {
      disc_writer::AddFile(root, fmt::format("DFM/BIG{}.BIN", i), disc_writer::ZeroFile("", 0xFFFFF000ull));
    }
    return root;
  };
  struct Case {
    const char* what;
    disc_writer::Node root;
    std::string refusal;  // empty: written, and reads back
  };
  Case cases[] = {
      {"32 folders deep", nested(32), ""},
      {"33 folders deep", nested(33),
       "folder \"n0/n1/n2/n3/n4/n5/n6/n7/n8/n9/n10/n11/n12/n13/n14/n15/n16/n17/n18/n19/n20/n21/n22/"
       "n23/n24/n25/n26/n27/n28/n29/n30/n31/n32\" lies 33 folders deep; a disc's folders nest at "
       "most 32 deep"},
      {"200,000 entries", many(16, 13000, 4984), ""},
      {"200,001 entries", many(16, 13000, 4985),
       "the image would hold 200001 files and folders; a disc holds at most 200000"},
      {"paths of 64 MB", long_paths(8), ""},
      // The 30 folders' own paths, the 10 last folders', then 8,960 files' paths of 8,191 bytes.
      {"paths of 73 MB", long_paths(10),
       fmt::format("the image's paths would add up to {} bytes; a disc's add up to at most 67108864",
                   (256 * 435 + 30 * 255) + 10 * (30 * 256 + 255) + 8960 * (30 * 256 + 256 + 255))},
      {"two files of 4 GB", big(2), ""},
      {"three files of 4 GB", big(3),
       fmt::format("DFM/BIG2.BIN would end at byte {}, past the 9126805504 bytes of a disc",
                   (35 + 2 * 0x1FFFFEull) * 2048 + 0xFFFFF000ull)},  // files from sector 35
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    const fs::path image = temp / "limits.iso";
    fs::remove(image);
    const bool written = disc_writer::WriteImage(image, c.root, {}, nullptr, &error);
    if (!c.refusal.empty()) {
      EXPECT_FALSE(written);
      EXPECT_EQ(error, c.refusal);
      EXPECT_FALSE(fs::exists(image));
      continue;
    }
    ASSERT_TRUE(written) << error;
    std::unique_ptr<DiscSource> source;
    Result result = install_test::Open(image, &source);
    EXPECT_TRUE(result.ok()) << result.message;
  }
}

// Links in the input folder, whether they loop back into it, lead out of it or name a file, are
// refused by name: the image holds the folder's own files only.
TEST(Tools, DiscWriterFollowsNoSymbolicLinks) {
  std::string writer = Tool("VANTREL_DISC_WRITER");
  ASSERT_FALSE(writer.empty());
  install_test::TempFolder temp;
  struct Case {
    const char* what;
    fs::path link;  // below "in"
    fs::path target;
    bool folder;
  };
  const Case cases[] = {
      {"a loop back to the root", "DFM/Loop", temp / "in", true},
      {"a loop to its own folder", "DFM/Self", temp / "in/DFM", true},
      {"out of the tree", "Outside", temp / "outside", true},
      {"a file out of the tree", "DFM/extra.bin", temp / "outside/extra.bin", false},
      {"a file in the tree", "copy.xex", temp / "in/default.xex", false},
  };
  install_test::WriteText(temp / "outside/extra.bin", "ab");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(temp / "in");
    install_test::WriteText(temp / "in/default.xex", "XEX2");
    install_test::WriteText(temp / "in/DFM/data.bin", "12345");
    if (c.folder) {
      fs::create_directory_symlink(c.target, temp / "in" / c.link);
    } else {
      fs::create_symlink(c.target, temp / "in" / c.link);
    }
    std::string text;
    EXPECT_EQ(RunTool(fmt::format("'{}' '{}' '{}'", writer, (temp / "in").string(),
                                  (temp / "out.iso").string()),
                      temp / "errors.txt", &text),
              1);
    EXPECT_NE(text.find((temp / "in" / c.link).string() + " is a symbolic link"), std::string::npos)
        << text;
    EXPECT_FALSE(fs::exists(temp / "out.iso"));
  }
}

}  // namespace
}  // namespace install
