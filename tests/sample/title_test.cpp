/*
 * Runs a few of the sample title's functions directly on guest memory and checks the import list
 * of the sample game's image against the shared layout. Arguments and results pass through the
 * guest registers of one PPCContext, so r3 is loaded afresh before each call. The second test
 * builds its expectations from imports.inc, then walks the TOML description of the image.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include <toml++/toml.h>

#include "runtime/kernel/guest_memory.h"
#include "sample/title/scenarios.h"
#include "sample/title/title.h"

namespace {

TEST(SampleTitle, FunctionsWorkOnBigEndianGuestMemory) {
  uint8_t* base = kernel::g_guest_memory.base;
  ASSERT_NE(base, nullptr);
  PPCContext ctx{};
  ctx.r1.u64 = 0x70010000;
  PPC_STORE_U32(0x70200000, 0xAABBCCDDu);
  ctx.r3.u64 = 0x70200000;
  ctx.r4.u64 = 0x01020304;
  sub_82110140(ctx, base);
  EXPECT_EQ(ctx.r3.u64, 0xAABBCCDDu);
  // The word swapped in must lie most significant byte first: 0x01020304 puts 0x01 at the lowest
  // address and 0x04 three bytes on.
  EXPECT_EQ(base[0x70200000], 0x01);
  EXPECT_EQ(base[0x70200003], 0x04);

  ctx.r3.u64 = 6;
  sub_82110100(ctx, base);
  EXPECT_EQ(ctx.r3.u64, 24u);

  ctx.r3.u64 = 0x70200000;
  ctx.r4.u64 = 0;
  sub_82110000(ctx, base);
  EXPECT_EQ(ctx.r3.u64, 0u);
}

// The sample game's default.xex lists its imports by hand: each at the slot and thunk the
// shared layout gives it (sample/title/imports.inc), and its entry a function of the table.
TEST(SampleTitle, TheSampleGamesImportsSitWhereTheSharedLayoutPutsThem) {
  std::map<std::string, sample::Import> layout;
#define SAMPLE_FUNCTION_IMPORT(library, name) layout[#name] = sample::k##name;
#define SAMPLE_DATA_IMPORT(library, name)
#include "sample/title/imports.inc"
#undef SAMPLE_FUNCTION_IMPORT
#undef SAMPLE_DATA_IMPORT
  const std::string file = std::string(std::getenv("VANTREL_SOURCE_DIR")) + "/sample/game/default.toml";
  const toml::table image = toml::parse_file(file);
  EXPECT_EQ(image["entry"].value<int64_t>(), 0x821FC000);
  size_t imports = 0;
  for (const toml::node& library : *image["libraries"].as_array()) {
    for (const toml::node& record : *library.as_table()->get_as<toml::array>("imports")) {
      const toml::table& row = *record.as_table();
      const std::string name = row["name"].value_or(std::string());
      SCOPED_TRACE(name);
      // Indexing the map with an unknown name would insert a default entry, so the test stops here
      // before the two lookups below.
      ASSERT_EQ(layout.count(name), 1u);
      EXPECT_EQ(row["slot"].value<int64_t>(), sample::SlotOf(layout[name]));
      EXPECT_EQ(row["thunk"].value<int64_t>(), sample::ThunkOf(layout[name]));
      ++imports;
    }
  }
  EXPECT_EQ(imports, 8u);
}

}  // namespace
