// Ordinal-to-name maps of the console's import libraries, built before main.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace xex {

using ImportNameMap = std::unordered_map<uint16_t, std::string>;

// Builds both maps; a static initialiser calls it, later calls do nothing.
void InitImportNameMaps();

// The map of a library by its name ("xboxkrnl.exe" or "xam.xex"); any other name has an
// empty map.
const ImportNameMap& ImportNamesOf(std::string_view library);

// The export's name ("__imp__" and the console's export name), or nullptr when unknown.
const char* FindImportName(std::string_view library, uint16_t ordinal);

}  // namespace xex
