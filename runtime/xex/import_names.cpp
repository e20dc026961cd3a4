#include "runtime/xex/import_names.h"

#include <cstddef>

#include "runtime/xex/export_table_check.h"

namespace xex {
namespace {

// One data file per library, in the form {ordinal, "__imp__Name"}: the full console tables
// can replace them as they stand.
constexpr ExportName kKernelExports[] = {
#include "runtime/xex/xboxkrnl_exports.inc"
};
constexpr ExportName kXamExports[] = {
#include "runtime/xex/xam_exports.inc"
};

// The console's last ordinals are 931 (kernel) and 2,890 (system library); the kernel's
// table also holds this project's block 600-999 for imports whose ordinals aren't known here.
constexpr uint16_t kKernelLastOrdinal = 999;
constexpr uint16_t kXamLastOrdinal = 2890;

static_assert(OrdinalsInRange(kKernelExports, kKernelLastOrdinal));
static_assert(OrdinalsInRange(kXamExports, kXamLastOrdinal));
static_assert(OrdinalsUnique(kKernelExports), "an ordinal is given twice in xboxkrnl_exports.inc");
static_assert(OrdinalsUnique(kXamExports), "an ordinal is given twice in xam_exports.inc");
static_assert(NamesUnique(kKernelExports), "a name is given twice in xboxkrnl_exports.inc");
static_assert(NamesUnique(kXamExports), "a name is given twice in xam_exports.inc");

struct Maps {
  ImportNameMap kernel;
  ImportNameMap xam;
  ImportNameMap none;
  bool built = false;
};

Maps& TheMaps() {
  static Maps maps;
  return maps;
}

template <size_t N>
void Fill(ImportNameMap& map, const ExportName (&table)[N]) {
  map.reserve(N);
  for (const ExportName& e : table) map.emplace(e.ordinal, e.name);
}

// Built before main, like the console loader's tables.
const bool kMapsBuilt = (InitImportNameMaps(), true);

}  // namespace

void InitImportNameMaps() {
  Maps& maps = TheMaps();
  if (maps.built) return;
  Fill(maps.kernel, kKernelExports);
  Fill(maps.xam, kXamExports);
  maps.built = true;
}

const ImportNameMap& ImportNamesOf(std::string_view library) {
  Maps& maps = TheMaps();
  if (!maps.built) InitImportNameMaps();
  if (library == "xboxkrnl.exe") return maps.kernel;
  if (library == "xam.xex") return maps.xam;
  return maps.none;
}

const char* FindImportName(std::string_view library, uint16_t ordinal) {
  const ImportNameMap& map = ImportNamesOf(library);
  auto it = map.find(ordinal);
  return it == map.end() ? nullptr : it->second.c_str();
}

}  // namespace xex
