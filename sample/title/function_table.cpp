// The sample title's static function table, ascending by guest address, ended by a zero
// entry. It names the plain function names, so replacements are found here too. The import
// thunks of the scenarios' shared layout (sample/title/scenarios.h) map to the import
// entries and the unimplemented-import stubs.

#include "runtime/cpu/function_table.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/unimplemented_imports.h"
#include "sample/title/action_map_engine.h"
#include "sample/title/patch_points.h"
#include "sample/title/scenarios.h"
#include "sample/title/title.h"

#define SAMPLE_FUNCTION_IMPORT(library, name) DFMNW_DECLARE_IMPORT(name)
#define SAMPLE_DATA_IMPORT(library, name)
#include "sample/title/imports.inc"
#undef SAMPLE_FUNCTION_IMPORT
#undef SAMPLE_DATA_IMPORT

namespace cpu {

constexpr FunctionMapping GeneratedFunctionTable[] = {
    {0x82110000, sub_82110000},
    {0x82110040, sub_82110040},
    {0x82110060, sub_82110060},
    {0x82110100, sub_82110100},
    {0x82110140, sub_82110140},
    {0x82120000, sub_82120000},
    {0x82121000, sub_82121000},
    {0x82121100, sub_82121100},
    {0x82122000, sub_82122000},
    {0x82123000, sub_82123000},
    {0x82123100, sub_82123100},
    {0x82124000, sub_82124000},
    {0x82130000, sub_82130000},
    {0x82130100, sub_82130100},
    {0x82131000, sub_82131000},
    {0x82132000, sub_82132000},
    {0x82132100, sub_82132100},
    {0x82132200, sub_82132200},
    {0x82132300, sub_82132300},
    {0x82133000, sub_82133000},
    {0x82133100, sub_82133100},
    {0x82134000, sub_82134000},
    {0x82134100, sub_82134100},
    {0x82134200, sub_82134200},
    {0x82135000, sub_82135000},
    {0x82136000, sub_82136000},
    {0x82140000, sub_82140000},
    {0x82141000, sub_82141000},
    {0x82141100, sub_82141100},
    {0x82142000, sub_82142000},
    {0x82160000, sub_82160000},
    {0x82160100, sub_82160100},
    {0x8216DB60, sub_8216DB60},
    {0x82170000, sub_82170000},
    {0x82180000, sub_82180000},
    {0x82180100, sub_82180100},
    {0x82181000, sub_82181000},
    {0x82182000, sub_82182000},
    {0x8218BFD0, sub_8218BFD0},
    {0x82190A08, sub_82190A08},
    {0x82191000, sub_82191000},
    {0x82192000, sub_82192000},
    {0x82193000, sub_82193000},
    {0x82193100, sub_82193100},
    {0x82194000, sub_82194000},
    {0x821A0000, sub_821A0000},
    {0x821A0100, sub_821A0100},
    {0x821A1000, sub_821A1000},
    {0x821A2000, sub_821A2000},
    {0x821A2100, sub_821A2100},
    {0x821A3000, sub_821A3000},
    {0x821A4000, sub_821A4000},
    {0x821A8000, sub_821A8000},
    {0x821A8100, sub_821A8100},
    {0x821AC000, sub_821AC000},
    {0x821AC100, sub_821AC100},
    {0x821AC200, sub_821AC200},
    {0x821AC300, sub_821AC300},
    {0x821AC400, sub_821AC400},
    {0x821B0000, sub_821B0000},
    {0x821B0100, sub_821B0100},
    {0x821B0200, sub_821B0200},
    {0x821B1000, sub_821B1000},
    {0x821B1100, sub_821B1100},
    {0x821B4000, sub_821B4000},
    {0x821B4100, sub_821B4100},
    {0x821B4200, sub_821B4200},
    {0x821C0000, sub_821C0000},
    {0x821C0100, sub_821C0100},
    {0x821C4000, sub_821C4000},
    {0x821C4100, sub_821C4100},
    {0x821C8000, sub_821C8000},
    {0x821C8100, sub_821C8100},
    {0x821D3568, sub_821D3568},
    {0x821E0000, sub_821E0000},
    {0x821E4000, sub_821E4000},
    {0x821E5000, sub_821E5000},
    {0x821E8000, sub_821E8000},
    {0x821E9000, sub_821E9000},
    {0x821EC000, sub_821EC000},
    {0x821ED000, sub_821ED000},
    {0x821EE000, sub_821EE000},
    {0x821EE100, sub_821EE100},
    {0x821EE800, sub_821EE800},
    {0x821EEC00, sub_821EEC00},
    {0x821F0000, sub_821F0000},
    {0x821F2000, sub_821F2000},
    {0x821F4000, sub_821F4000},
    {0x821F5000, sub_821F5000},
    {0x821F6000, sub_821F6000},
    {0x821F8000, sub_821F8000},
    {0x821FA000, sub_821FA000},
    {0x821FB000, sub_821FB000},
    {0x821FC000, sub_821FC000},
    {0x821FC100, sub_821FC100},
#define SAMPLE_FUNCTION_IMPORT(library, name) {sample::ThunkOf(sample::k##name), imports::name},
#define SAMPLE_DATA_IMPORT(library, name)
#include "sample/title/imports.inc"
#undef SAMPLE_FUNCTION_IMPORT
#undef SAMPLE_DATA_IMPORT
    // The game's own patch addresses, above the thunks.
    {0x822CEA60, sub_822CEA60},
    {0x824463E8, sub_824463E8},
    {0x82446690, sub_82446690},
    {0x82447D58, sub_82447D58},
    {0x82453158, sub_82453158},
    {0x824680C8, sub_824680C8},
    {0x82469318, sub_82469318},
    {0x82469390, sub_82469390},
    {0x824EDFE0, sub_824EDFE0},
    {0x824EF608, sub_824EF608},
    {0x824EF700, sub_824EF700},
    {0x824F0418, sub_824F0418},
    {0x82505248, sub_82505248},
    {0x8250AC68, sub_8250AC68},
    {0x82529BE0, sub_82529BE0},
    {0x826CDBD0, sub_826CDBD0},
    {0x826DBBB0, sub_826DBBB0},
    {0x826E0088, sub_826E0088},
    {0x826E31B0, sub_826E31B0},
    {0x827C9E58, sub_827C9E58},
    {0, nullptr},
};

// Two functions at one address, or a list out of order, is a build error: the table is
// filled into one slot per address, so a second function there would silently replace the
// first. The thunks come after the scenarios' functions and before the game's patch
// addresses, so a function inside their range is out of order.
constexpr bool AscendingInsideTheCode(const FunctionMapping* table) {
  uint64_t previous = 0;
  for (; table->guest != 0; ++table) {
    if (table->guest <= previous || !HasFunctionSlot(static_cast<uint32_t>(table->guest)))
      return false;
    previous = table->guest;
  }
  return true;
}
static_assert(AscendingInsideTheCode(GeneratedFunctionTable),
              "the sample's functions must have addresses of their own, in ascending order");

}  // namespace cpu
