// The controller log's lookup lines: a lookup result's node and its bindings.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "patches/action_map_state.h"
#include "patches/action_maps.h"

namespace patches {
namespace {

constexpr uint32_t kNameLow = 0x82000000;
constexpr uint32_t kNameHigh = 0xBFFFFFFF;
constexpr size_t kNameLimit = 24;

// A name is shown only when its terminator falls within the 24 bytes read, so the longest is 23
// characters; an address out of range or a longer run of text gives "?".
std::string NameAt(uint8_t* base, uint32_t address) {
  if (address < kNameLow || address > kNameHigh) return "?";
  const char* text = reinterpret_cast<const char*>(base + address);
  const size_t length = strnlen(text, kNameLimit);
  return length < kNameLimit ? std::string(text, length) : "?";
}

}  // namespace

std::string FormatBinding(uint8_t* base, uint32_t address, uint32_t words) {
  // The cap bounds what one record can add to the line, whatever size its array header gives.
  words = std::min<uint32_t>(words, 8);
  // Word 1 is the address of the name, so a record shorter than two words shows "?".
  std::string text = " [" + (words >= 2 ? NameAt(base, maps::Word(base, address + 4)) : std::string("?"));
  char field[32];
  for (uint32_t i = 0; i < words; ++i) {
    if (i == 3 || i == 4) {
      std::snprintf(field, sizeof field, " %.3f", maps::FloatAt(base, address + 4 * i));
    } else {
      std::snprintf(field, sizeof field, " %08X", maps::Word(base, address + 4 * i));
    }
    text += field;
  }
  return text + "]";
}

void DumpBinding(uint8_t* base, uint32_t result, uint32_t hash, const char* note) {
  const uint32_t node = maps::Word(base, result + kResultNode);
  const uint32_t single = maps::Word(base, result + kResultSingle);
  if (node == 0 && single == 0) return;
  // A result with only a single binding names no node to read.
  uint32_t words[3] = {};
  uint8_t flags = 0;
  if (node != 0) {
    for (uint32_t i = 0; i < 3; ++i) words[i] = maps::Word(base, node + 4 * i);
    flags = base[node + kNodeFlags];
  }
  char head[160];
  std::snprintf(head, sizeof head, "[controller]   %08X node %08X [%08X %08X %08X] flags %02X single %08X%s:",
                hash, node, words[0], words[1], words[2], flags, single, note);
  std::string line = head;
  // The single binding wins over the node; a node with kNodeNothing set and no single binding
  // prints the head alone.
  if (single != 0) {
    line += FormatBinding(base, single, 5);
  } else if ((flags & (kNodeArray | kNodeNothing)) == kNodeArray) {
    uint32_t array = words[1];
    // A relative node holds an offset in word 1: the word at record + 4 is added to make it an
    // address. Without a record it is used unchanged.
    if ((flags & kNodeRelative) != 0) {
      const uint32_t record = maps::Word(base, result + kResultBase);
      if (record != 0) array += maps::Word(base, record + 4);
    }
    uint16_t header[4];
    for (uint32_t i = 0; i < 4; ++i) header[i] = ppc::LoadBig<uint16_t>(base, array + 2 * i);
    std::snprintf(head, sizeof head, " array %08X head %04X %04X %04X %04X", array, header[0], header[1],
                  header[2], header[3]);
    line += head;
    const uint32_t size = header[2];
    // Elements follow the 8-byte header, or start 16 bytes in when bit 0x80 of the fourth halfword
    // is set: an array at 0x82001000 then starts at 0x82001010.
    const uint32_t first = array + 8 + ((header[3] & 0x80) != 0 ? 8 : 0);
    // The second halfword is the count, of which at most eight are shown, and the third the stride
    // in bytes: 20 gives five words each.
    if (size != 0)
      for (uint32_t i = 0; i < std::min<uint32_t>(header[1], 8); ++i)
        line += FormatBinding(base, first + i * size, size / 4);
  } else if ((flags & kNodeNothing) == 0) {
    // An inline binding starts right after the node's first word; otherwise word 1 is its address.
    line += FormatBinding(base, (flags & kNodeInline) != 0 ? node + 4 : words[1], 5);
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace patches
