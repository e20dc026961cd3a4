// Scenario "layout": the shared layout as wiring leaves it (each function slot holds its
// thunk, each data slot a block of the guest arena, the room after the last import
// untouched), then a check that fails on purpose: the entry returns 4, the number of that
// check, and the run still ends by the road of a returned entry.

#include "sample/title/scenarios.h"

PPC_FUNC_IMPL(sub_82124000) {
  for (uint32_t k = 0; k < sample::kImportCount; ++k) {
    auto import = static_cast<sample::Import>(k);
    SAMPLE_CHECK(1, PPC_LOAD_U32(sample::SlotOf(import)) == sample::ThunkOf(import));
  }
  for (uint32_t k = 0; k < sample::kDataImportCount; ++k) {
    uint32_t block = PPC_LOAD_U32(sample::DataSlotOf(static_cast<sample::DataImport>(k)));
    SAMPLE_CHECK(2, block >= 0x7F000000 && block < 0x7FC00000);
  }
  SAMPLE_CHECK(3, PPC_LOAD_U32(sample::kSlots + 4 * sample::kImportCount) == 0 &&
                      PPC_LOAD_U32(sample::kDataSlots + 4 * sample::kDataImportCount) == 0);
  SAMPLE_CHECK(4, false);  // on purpose
  ctx.r3.u64 = 0;
done:;
}
