#pragma once
// Compile-time checks of an export table ({ordinal, name} pairs, as the .inc files hold
// them): the name maps keep one entry per ordinal, and the image writer finds an ordinal by
// name, so a second entry with the same ordinal or the same name would be dropped or hide
// the first without a word. Each table is checked with a static_assert where it is compiled.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace xex {

struct ExportName {
  uint16_t ordinal;
  const char* name;
};

template <size_t N>
constexpr bool OrdinalsInRange(const ExportName (&table)[N], uint16_t last) {
  for (const ExportName& e : table)
    if (e.ordinal < 1 || e.ordinal > last) return false;
  return true;
}

template <size_t N>
constexpr bool OrdinalsUnique(const ExportName (&table)[N]) {
  std::array<uint16_t, N> ordinals{};
  for (size_t i = 0; i < N; ++i) ordinals[i] = table[i].ordinal;
  std::sort(ordinals.begin(), ordinals.end());
  return std::adjacent_find(ordinals.begin(), ordinals.end()) == ordinals.end();
}

template <size_t N>
constexpr bool NamesUnique(const ExportName (&table)[N]) {
  std::array<std::string_view, N> names{};
  for (size_t i = 0; i < N; ++i) names[i] = table[i].name;
  std::sort(names.begin(), names.end());
  return std::adjacent_find(names.begin(), names.end()) == names.end();
}

}  // namespace xex
