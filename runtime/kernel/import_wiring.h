#pragma once
// Wiring the image's import slots: each function import's slot receives its thunk's guest
// address (what runs at a thunk is the static function table's entry for that address),
// each data import's slot a 4 KB block filled by its name.

#include <cstddef>

namespace xex {
struct Image;
}

namespace app {

struct WiredImports {
  size_t function_slots = 0;
  size_t data_imports = 0;
};

// The data imports of the loaded image: its slots that have no thunk. Each takes a 4 KB
// block of the guest arena when wired.
size_t CountDataImports(const xex::Image& image);

// Wires every import record of the loaded image in guest memory and prints
// "[loader] wired ... function import slots, ... data imports".
WiredImports WireImports(const xex::Image& image);

}  // namespace app
