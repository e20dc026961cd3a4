// The writer's description file: imports given by ordinal or by the export's name, the
// latter resolved through the runtime's own tables of export names.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "runtime/xex/import_names.h"
#include "tools/xex_writer/description.h"

namespace {

namespace fs = std::filesystem;

class Description : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/xex-description-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Reads a description whose only library is `library` with the given import list.
  bool Read(const std::string& library, const std::string& imports, std::string* error = nullptr) {
    std::ofstream(folder_ / "image.toml")
        << "size = 0x4000\n[[libraries]]\nname = \"" << library << "\"\nimports = [ " << imports
        << " ]\n";
    std::string message;
    bool ok = xex_writer::ReadDescription((folder_ / "image.toml").string(), &desc_, &options_,
                                          &message);
    if (error) *error = message;
    return ok;
  }

  fs::path folder_;
  xex_writer::ImageDesc desc_;
  xex_writer::WriteOptions options_;
};

TEST_F(Description, NamesTakeTheirOrdinalsFromTheExportTables) {
  ASSERT_TRUE(Read("xboxkrnl.exe",
                   "{ name = \"ExCreateThread\", slot = 0x82001000, thunk = 0x82002000 },"
                   "{ ordinal = 3, slot = 0x82001004 },"
                   "{ name = \"KeTimeStampBundle\", slot = 0x82001008 }"));
  ASSERT_EQ(desc_.libraries.size(), 1u);
  const auto& imports = desc_.libraries[0].imports;
  ASSERT_EQ(imports.size(), 3u);
  EXPECT_EQ(imports[0].ordinal, 13);
  EXPECT_EQ(imports[0].slot, 0x82001000u);
  EXPECT_EQ(imports[0].thunk, 0x82002000u);
  EXPECT_EQ(imports[1].ordinal, 3);
  EXPECT_STREQ(xex::FindImportName("xboxkrnl.exe", imports[2].ordinal), "__imp__KeTimeStampBundle");
  EXPECT_EQ(imports[2].thunk, 0u);

  ASSERT_TRUE(Read("xam.xex", "{ name = \"NetDll_WSAStartup\", slot = 0x82001000 }"));
  EXPECT_EQ(desc_.libraries[0].imports[0].ordinal, 1);
}

TEST_F(Description, ImportsThatCantBeResolvedAreRefused) {
  struct Case {
    const char* library;
    const char* imports;
    const char* message;
  };
  const Case cases[] = {
      {"xboxkrnl.exe", "{ name = \"NoSuchExport\", slot = 0x82001000 }",
       "libraries[0].imports[0].name: xboxkrnl.exe exports no \"NoSuchExport\""},
      // The table's names carry the import library's prefix; descriptions don't.
      {"xboxkrnl.exe", "{ name = \"__imp__ExCreateThread\", slot = 0x82001000 }",
       "exports no \"__imp__ExCreateThread\""},
      // A kernel name isn't looked for in another library's table.
      {"xam.xex", "{ name = \"ExCreateThread\", slot = 0x82001000 }",
       "xam.xex exports no \"ExCreateThread\""},
      {"other.dll", "{ name = \"ExCreateThread\", slot = 0x82001000 }",
       "other.dll has no table of export names; give an ordinal"},
      {"xboxkrnl.exe", "{ name = \"ExCreateThread\", ordinal = 13, slot = 0x82001000 }",
       "gives both a name and an ordinal"},
      {"xboxkrnl.exe", "{ name = 13, slot = 0x82001000 }", "name must be a string"},
      {"xboxkrnl.exe", "{ slot = 0x82001000 }", "needs an ordinal or a name"},
      {"xboxkrnl.exe", "{ name = \"ExCreateThread\" }", "needs a slot"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(Read(c.library, c.imports, &error)) << c.imports;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.imports << ": " << error;
  }
  // Other libraries keep the ordinal form.
  EXPECT_TRUE(Read("other.dll", "{ ordinal = 13, slot = 0x82001000 }"));
}

// The sample title names these imports; each must stand in the kernel's table exactly once,
// at an ordinal of its own inside the kernel's range.
TEST(ExportTables, EveryImportTheSampleNamesHasOneEntry) {
  const char* const names[] = {
      "ExCreateThread", "KeWaitForSingleObject", "NtWaitForSingleObjectEx", "NtClose",
      "XexGetModuleHandle", "RtlImageXexHeaderField", "RtlInitializeCriticalSection",
      "KeEnableFpuExceptions", "VdGlobalDevice", "VdGlobalXamDevice", "VdGpuClockInMHz",
      "VdHSIOCalibrationLock", "XboxKrnlVersion", "KeTimeStampBundle", "KeCertMonitorData",
      "KeDebugMonitorData", "ExEventObjectType", "ExTimerObjectType", "ExThreadObjectType",
      "ExSemaphoreObjectType", "ExLoadedCommandLine", "XexExecutableModuleHandle"};
  std::set<uint16_t> ordinals;
  for (const char* name : names) {
    int found = 0;
    for (const auto& [ordinal, export_name] : xex::ImportNamesOf("xboxkrnl.exe")) {
      if (export_name != std::string("__imp__") + name) continue;
      ++found;
      EXPECT_GE(ordinal, 1);
      EXPECT_LE(ordinal, 931);
      EXPECT_TRUE(ordinals.insert(ordinal).second) << name;
    }
    EXPECT_EQ(found, 1) << name;
  }
}

}  // namespace
