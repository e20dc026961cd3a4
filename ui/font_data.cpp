#include "ui/font_data.h"

// The build names the packaged file (VANTREL_ROBOTO_TTF); its bytes become read-only data here.
asm(".pushsection .rodata\n"
    ".balign 16\n"
    "vantrel_roboto_medium_begin:\n"
    ".incbin \"" VANTREL_ROBOTO_TTF "\"\n"
    "vantrel_roboto_medium_end:\n"
    ".popsection\n");

extern "C" const uint8_t vantrel_roboto_medium_begin[];
extern "C" const uint8_t vantrel_roboto_medium_end[];

namespace ui {

std::span<const uint8_t> RobotoMedium() {
  return {vantrel_roboto_medium_begin,
          static_cast<size_t>(vantrel_roboto_medium_end - vantrel_roboto_medium_begin)};
}

}  // namespace ui
