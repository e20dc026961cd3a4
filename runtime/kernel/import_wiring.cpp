/*
 * Fills the import slots of a loaded image in guest memory, one library at a time. ThunksByOrdinal
 * pairs slots with thunks, and its map alone decides what a slot is: an ordinal found there is a
 * function import and its slot gets the thunk's address, while any other is a data import and its
 * slot gets a new arena block. CountDataImports applies the same test without writing anything, so
 * for the same image it gives the number of blocks WireImports allocates.
 */
#include "runtime/kernel/import_wiring.h"

#include <cstdio>
#include <string_view>
#include <unordered_map>

#include "runtime/kernel/data_imports.h"
#include "runtime/kernel/guest_memory.h"
#include "runtime/kernel/memory.h"
#include "runtime/xex/image.h"
#include "runtime/xex/import_names.h"

namespace app {

namespace {

// The thunk of each function import of a library by ordinal: a slot followed by its thunk,
// in the loader's checked order. Thunks and slots are told apart by the loader's records,
// never by the words in memory.
std::unordered_map<uint16_t, uint32_t> ThunksByOrdinal(const xex::ImportLibrary& library) {
  std::unordered_map<uint16_t, uint32_t> thunks;
  bool have_ordinal = false;
  uint16_t ordinal = 0;
  for (const xex::ImportRecord& record : library.records) {
    if (record.kind == xex::ImportKind::kSlot) {
      ordinal = record.Ordinal();
      have_ordinal = true;
    } else if (have_ordinal) {
      thunks[ordinal] = record.address;
      // One slot claims at most one thunk. With records slot 5, slot 6, thunk, only ordinal 6
      // enters the map, so 5 counts as data.
      have_ordinal = false;
    }
  }
  return thunks;
}

}  // namespace

size_t CountDataImports(const xex::Image& image) {
  size_t count = 0;
  for (const xex::ImportLibrary& library : image.imports) {
    std::unordered_map<uint16_t, uint32_t> thunks = ThunksByOrdinal(library);
    for (const xex::ImportRecord& record : library.records)
      if (record.kind == xex::ImportKind::kSlot && !thunks.contains(record.Ordinal())) ++count;
  }
  return count;
}

WiredImports WireImports(const xex::Image& image) {
  WiredImports wired;
  for (const xex::ImportLibrary& library : image.imports) {
    // Built anew for each library, because the same ordinal can name different imports in two
    // libraries.
    std::unordered_map<uint16_t, uint32_t> thunks = ThunksByOrdinal(library);
    for (const xex::ImportRecord& record : library.records) {
      if (record.kind != xex::ImportKind::kSlot) continue;
      uint8_t* slot = kernel::HostAddress(record.address);
      uint16_t slot_ordinal = record.Ordinal();
      auto thunk = thunks.find(slot_ordinal);
      if (thunk != thunks.end()) {
        kernel::StoreBig32(slot, thunk->second);
        ++wired.function_slots;
        continue;
      }
      // Allocated per slot, so two data slots with the same ordinal get separate blocks.
      uint32_t block = kernel::ArenaAllocate(kernel::kDataImportBlockSize, 16);
      const char* found = xex::FindImportName(library.name, slot_ordinal);
      std::string_view name = found != nullptr ? found : "?";
      if (name.starts_with("__imp__")) name.remove_prefix(7);
      if (!kernel::InitDataImport(name, block)) {
        std::fprintf(stderr, "[loader] data import %s!%.*s (ordinal %u) has no initialiser (zeroed)\n",
                     library.name.c_str(), static_cast<int>(name.size()), name.data(),
                     static_cast<unsigned>(slot_ordinal));
      }
      // The slot is written even when no initialiser was found, so the game still reads a valid
      // block address.
      kernel::StoreBig32(slot, block);
      ++wired.data_imports;
    }
  }
  std::fprintf(stderr, "[loader] wired %zu function import slots, %zu data imports\n",
               wired.function_slots, wired.data_imports);
  return wired;
}

}  // namespace app
