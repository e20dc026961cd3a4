// A small image description shared by the loader's tests: three sections, function and
// data imports of the kernel, the system library and a library without a name map.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/xex_writer/xex_writer.h"

namespace xex_test {

inline std::vector<uint8_t> PseudoRandom(size_t n, uint32_t seed) {
  std::vector<uint8_t> bytes(n);
  uint32_t x = seed;
  for (uint8_t& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

// `size` must hold the sections placed from 0x10000 on (at least 0x18000 bytes).
inline xex_writer::ImageDesc SampleImage(uint32_t size = 0x30000) {
  xex_writer::ImageDesc desc;
  desc.base = 0x82000000;
  desc.size = size;
  desc.entry = 0x82010040;
  desc.stack_size = 0x40000;
  desc.title_id = 0x4B560001;
  uint32_t text_size = size - 0x15000;
  desc.sections.push_back({".text", 0x82010000, text_size, true, PseudoRandom(text_size - 0x100, 7)});
  // Data with runs of zeros, so that basic compression has zero sizes to write.
  std::vector<uint8_t> data = PseudoRandom(0x2000, 11);
  data.resize(0x3000, 0);
  std::vector<uint8_t> more = PseudoRandom(0x300, 13);
  data.insert(data.end(), more.begin(), more.end());
  uint32_t data_at = 0x82010000 + text_size;
  desc.sections.push_back({".data", data_at, 0x4000, false, data});
  desc.sections.push_back({".idata", data_at + 0x4000, 0x100, false, {}});
  uint32_t idata = data_at + 0x4000;
  uint32_t thunks = 0x82010000 + text_size - 0x100;  // the end of .text, left zero above
  desc.libraries.push_back({"xboxkrnl.exe", 0, 0x02000000, 0x02000000,
                            {{13, idata + 0x00, thunks + 0x00},
                             {3, idata + 0x04, thunks + 0x10},
                             {0x156, idata + 0x08, 0},
                             {0xAD, idata + 0x0C, 0}},
                            {}});
  desc.libraries.push_back({"xam.xex", 0, 0x02000000, 0x02000000,
                            {{1, idata + 0x20, thunks + 0x20}, {0x20A, idata + 0x24, 0}}, {}});
  desc.libraries.push_back({"xbdm.xex", 0, 0x02000000, 0x02000000,
                            {{7, idata + 0x40, thunks + 0x30}}, {}});
  return desc;
}

}  // namespace xex_test
