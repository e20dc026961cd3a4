/*
 * Deflate walks the input once, turning it into literal and match symbols, and hands each full
 * batch to WriteDeflateBlock. That counts the symbols, derives code lengths and canonical codes
 * from the counts, and writes the lengths ahead of the coded symbols. One BitWriter passes through
 * all blocks, because a block may end inside a byte; it is flushed only after the final one. The
 * search tables head and chain also outlive a block, so a match may reach back into an earlier
 * one.
 */
#include "diagnostics/deflate.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <queue>
#include <utility>

namespace diag {
namespace {

constexpr int kLitLenCodes = 286;
constexpr int kDistCodes = 30;
constexpr int kCodeLengthCodes = 19;
constexpr int kWindow = 32768;
constexpr int kMaxMatch = 258;
constexpr int kMaxCandidates = 64;
constexpr int kHashSize = 32768;

constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> kDistBase = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                                33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                                1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Order in which the code-length code lengths are sent.
constexpr std::array<uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct CodeTables {
  std::array<uint8_t, kMaxMatch + 1> length_code{};  // length -> index into kLengthBase
  std::array<uint8_t, 512> dist_code{};              // see DistanceCode
};

constexpr CodeTables MakeCodeTables() {
  CodeTables t{};
  for (int code = 0; code < 29; ++code) {
    int last = code + 1 < 29 ? kLengthBase[code + 1] - 1 : kMaxMatch;
    if (code == 27) last = 257;  // 258 has a code of its own
    for (int len = kLengthBase[code]; len <= last; ++len) t.length_code[len] = static_cast<uint8_t>(code);
  }
  for (int code = 0; code < 30; ++code) {
    int first = kDistBase[code];
    int last = code + 1 < 30 ? kDistBase[code + 1] - 1 : kWindow;
    for (int d = first; d <= last; ++d) {
      // Distances up to 256 have a slot each; longer ones share a slot per 128, which works
      // because from 257 on every code covers whole groups of 128. Distance 300 goes to slot 256 +
      // (299 >> 7) = 258, code 16. DistanceCode must compute the same slot.
      int slot = d <= 256 ? d - 1 : 256 + ((d - 1) >> 7);
      t.dist_code[slot] = static_cast<uint8_t>(code);
    }
  }
  return t;
}
constexpr CodeTables kTables = MakeCodeTables();

inline int DistanceCode(uint32_t distance) {
  return kTables.dist_code[distance <= 256 ? distance - 1 : 256 + ((distance - 1) >> 7)];
}

inline uint32_t Hash3(const uint8_t* at) {
  uint32_t v = static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16;
  // The product wraps at 32 bits and its top 15 are kept, giving 0 to 32767; the shift and
  // kHashSize must change together.
  return (v * 2654435761u) >> 17;
}

inline uint32_t Load32(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

inline uint64_t Load64(const uint8_t* at) {
  uint64_t v;
  std::memcpy(&v, at, 8);
  return v;
}

// Number of equal bytes at a and b, up to limit.
inline int MatchLength(const uint8_t* a, const uint8_t* b, int limit) {
  int n = 0;
  while (n + 8 <= limit) {
    // With little-endian loads the lowest set bit of the difference lies in the first differing
    // byte: if byte 5 is the first to differ, that bit is 40 to 47, and shifting by 3 gives 5. The
    // loop condition keeps both loads within limit.
    uint64_t diff = Load64(a + n) ^ Load64(b + n);
    if (diff != 0) return n + (__builtin_ctzll(diff) >> 3);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Gives the count 1 to the lowest-numbered codes without a count until two codes have one.
void EnsureTwoCodes(uint32_t* counts, int size) {
  // With two codes in use the Huffman code leaves no bit pattern unassigned, as a lone one-bit
  // code would. In a block without matches, distance codes 0 and 1 get one bit each.
  int used = 0;
  for (int i = 0; i < size; ++i) used += counts[i] != 0;
  for (int i = 0; i < size && used < 2; ++i) {
    if (counts[i] == 0) {
      counts[i] = 1;
      ++used;
    }
  }
}

// Depth of every weighted symbol in the Huffman tree of the weights; returns the deepest.
int BuildTreeDepths(const std::vector<uint64_t>& weights, int size, std::vector<uint8_t>& lengths) {
  using Entry = std::pair<uint64_t, int>;  // weight, node number: lighter first, then lower number
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
  std::vector<int> parent(2 * static_cast<size_t>(size), -1);
  for (int i = 0; i < size; ++i) {
    if (weights[i] != 0) heap.emplace(weights[i], i);
  }
  // Leaves keep their symbol numbers and merged nodes are numbered from size up. n leaves take n -
  // 1 merges, so parent has room for all.
  int next = size;
  while (heap.size() > 1) {
    Entry a = heap.top();
    heap.pop();
    Entry b = heap.top();
    heap.pop();
    parent[a.second] = next;
    parent[b.second] = next;
    heap.emplace(a.first + b.first, next);
    ++next;
  }
  // Parents are numbered above their children, so one pass from the root down suffices.
  std::vector<uint8_t> depth(static_cast<size_t>(next), 0);
  for (int node = next - 2; node >= 0; --node) {
    if (parent[node] >= 0) depth[node] = static_cast<uint8_t>(depth[parent[node]] + 1);
  }
  int deepest = 0;
  for (int i = 0; i < size; ++i) {
    lengths[i] = weights[i] != 0 ? depth[i] : 0;
    deepest = std::max<int>(deepest, lengths[i]);
  }
  return deepest;
}

struct RunCode {
  uint8_t code;
  uint8_t extra;  // repeat count minus the code's base, for 16, 17 and 18
};

// Run-length codes of the code-length sequence.
std::vector<RunCode> RunLengthCode(const std::vector<uint8_t>& seq) {
  std::vector<RunCode> out;
  out.reserve(seq.size());
  size_t i = 0;
  while (i < seq.size()) {
    uint8_t v = seq[i];
    size_t run = 1;
    while (i + run < seq.size() && seq[i + run] == v) ++run;
    i += run;
    if (v == 0) {
      while (run >= 11) {
        // 140 zeros become code 18 with extra 127, standing for 138, and two plain zeros, too few
        // for code 17.
        size_t r = std::min<size_t>(run, 138);
        out.push_back({18, static_cast<uint8_t>(r - 11)});
        run -= r;
      }
      if (run >= 3) {
        out.push_back({17, static_cast<uint8_t>(run - 3)});
        run = 0;
      }
      for (; run > 0; --run) out.push_back({0, 0});
    } else {
      // Code 16 repeats the length before it, so the value itself goes first. Nine 8s give 8, then
      // 16 with extra 3 for six more, then two plain 8s.
      out.push_back({v, 0});
      size_t left = run - 1;
      while (left > 2) {
        size_t r = std::min<size_t>(left, 6);
        out.push_back({16, static_cast<uint8_t>(r - 3)});
        left -= r;
      }
      for (; left > 0; --left) out.push_back({v, 0});
    }
  }
  return out;
}

}  // namespace

// Builds an unrestricted Huffman code and, while its tree is too deep, flattens the weights and
// starts again. max_length must leave room for all used symbols: 286 equal weights need 9 bits.
std::vector<uint8_t> LimitCodeLengths(const uint32_t* counts, int alphabet_size, int max_length) {
  std::vector<uint8_t> lengths(static_cast<size_t>(alphabet_size), 0);
  std::vector<uint64_t> weights(counts, counts + alphabet_size);
  int used = 0;
  int only = -1;
  for (int i = 0; i < alphabet_size; ++i) {
    if (weights[i] != 0) {
      ++used;
      only = i;
    }
  }
  if (used == 0) return lengths;
  if (used == 1) {
    lengths[only] = 1;
    return lengths;
  }
  while (BuildTreeDepths(weights, alphabet_size, lengths) > max_length) {
    for (uint64_t& w : weights) {
      // Rounding up keeps a used weight at 1 or more, so no symbol loses its code. Repeated
      // halving (5, 3, 2, 1) ends with equal weights, which give the shallowest tree.
      if (w != 0) w = (w + 1) / 2;
    }
  }
  return lengths;
}

// Shorter codes come first, and codes of one length count up in symbol order: lengths 2, 1, 3, 3
// give 10, 0, 110, 111, stored as 01, 0, 011, 111. They are reversed because BitWriter sends the
// lowest bit first, while a decoder reads a Huffman code from its top bit. Lengths may not exceed
// 15.
std::vector<uint16_t> CanonicalCodes(const uint8_t* lengths, int alphabet_size) {
  std::array<uint32_t, 16> length_count{};
  for (int i = 0; i < alphabet_size; ++i) length_count[lengths[i]]++;
  // Unused symbols take no code space; left counted, they would shift the first code of every
  // length.
  length_count[0] = 0;
  std::array<uint32_t, 16> next_code{};
  uint32_t code = 0;
  for (int bits = 1; bits < 16; ++bits) {
    code = (code + length_count[bits - 1]) << 1;
    next_code[bits] = code;
  }
  std::vector<uint16_t> codes(static_cast<size_t>(alphabet_size), 0);
  for (int i = 0; i < alphabet_size; ++i) {
    int len = lengths[i];
    if (len == 0) continue;
    uint32_t c = next_code[len]++;
    uint32_t reversed = 0;
    for (int b = 0; b < len; ++b) reversed |= ((c >> b) & 1u) << (len - 1 - b);
    codes[i] = static_cast<uint16_t>(reversed);
  }
  return codes;
}

void WriteDeflateBlock(BitWriter& writer, const uint32_t* symbols, size_t count, bool final_block) {
  std::array<uint32_t, kLitLenCodes> lit_counts{};
  std::array<uint32_t, kDistCodes> dist_counts{};
  for (size_t i = 0; i < count; ++i) {
    uint32_t s = symbols[i];
    if (IsMatchSymbol(s)) {
      lit_counts[257 + kTables.length_code[s & 0xFFFF]]++;
      dist_counts[DistanceCode(s >> 16)]++;
    } else {
      lit_counts[s]++;
    }
  }
  lit_counts[256] = 1;
  EnsureTwoCodes(lit_counts.data(), kLitLenCodes);
  EnsureTwoCodes(dist_counts.data(), kDistCodes);

  std::vector<uint8_t> lit_len = LimitCodeLengths(lit_counts.data(), kLitLenCodes, 15);
  std::vector<uint8_t> dist_len = LimitCodeLengths(dist_counts.data(), kDistCodes, 15);
  std::vector<uint16_t> lit_code = CanonicalCodes(lit_len.data(), kLitLenCodes);
  std::vector<uint16_t> dist_code = CanonicalCodes(dist_len.data(), kDistCodes);

  int hlit = kLitLenCodes;
  while (hlit > 257 && lit_len[hlit - 1] == 0) --hlit;
  int hdist = kDistCodes;
  while (hdist > 1 && dist_len[hdist - 1] == 0) --hdist;

  std::vector<uint8_t> seq(lit_len.begin(), lit_len.begin() + hlit);
  seq.insert(seq.end(), dist_len.begin(), dist_len.begin() + hdist);
  std::vector<RunCode> runs = RunLengthCode(seq);

  std::array<uint32_t, kCodeLengthCodes> cl_counts{};
  for (const RunCode& r : runs) cl_counts[r.code]++;
  EnsureTwoCodes(cl_counts.data(), kCodeLengthCodes);
  // Each of these lengths is sent in 3 bits, hence the limit of 7.
  std::vector<uint8_t> cl_len = LimitCodeLengths(cl_counts.data(), kCodeLengthCodes, 7);
  std::vector<uint16_t> cl_code = CanonicalCodes(cl_len.data(), kCodeLengthCodes);
  int hclen = kCodeLengthCodes;
  while (hclen > 4 && cl_len[kCodeLengthOrder[hclen - 1]] == 0) --hclen;

  writer.Put(final_block ? 1 : 0, 1);
  writer.Put(2, 2);
  writer.Put(static_cast<uint32_t>(hlit - 257), 5);
  writer.Put(static_cast<uint32_t>(hdist - 1), 5);
  writer.Put(static_cast<uint32_t>(hclen - 4), 4);
  for (int i = 0; i < hclen; ++i) writer.Put(cl_len[kCodeLengthOrder[i]], 3);
  for (const RunCode& r : runs) {
    writer.Put(cl_code[r.code], cl_len[r.code]);
    if (r.code == 16) writer.Put(r.extra, 2);
    if (r.code == 17) writer.Put(r.extra, 3);
    if (r.code == 18) writer.Put(r.extra, 7);
  }

  for (size_t i = 0; i < count; ++i) {
    uint32_t s = symbols[i];
    if (!IsMatchSymbol(s)) {
      writer.Put(lit_code[s], lit_len[s]);
      continue;
    }
    uint32_t length = s & 0xFFFF;
    uint32_t distance = s >> 16;
    int lc = kTables.length_code[length];
    int le = kLengthExtra[lc];
    // The extra bits go above the code in a single Put. Length 20 has lc 12 with base 19, so it
    // adds the value 1 in 2 bits. A distance takes at most 15 + 13 = 28 bits, within Put's 32.
    writer.Put(lit_code[257 + lc] | (length - kLengthBase[lc]) << lit_len[257 + lc], lit_len[257 + lc] + le);
    int dc = DistanceCode(distance);
    int de = kDistExtra[dc];
    writer.Put(dist_code[dc] | (distance - kDistBase[dc]) << dist_len[dc], dist_len[dc] + de);
  }
  writer.Put(lit_code[256], lit_len[256]);
}

std::vector<uint8_t> Deflate(const uint8_t* bytes, size_t length) {
  if (length > kDeflateMaxInput) return {};
  BitWriter writer;
  writer.out.reserve(length / 3 + 64);
  std::vector<int32_t> head(kHashSize, -1);
  // A ring over the window: the slot of q holds the previous position with the same hash until q +
  // 32768 takes it over.
  std::vector<int32_t> chain(kWindow, -1);
  std::vector<uint32_t> symbols;
  symbols.reserve(kDeflateBlockSymbols);

  auto link = [&](size_t q) {
    uint32_t h = Hash3(bytes + q);
    chain[q & (kWindow - 1)] = head[h];
    head[h] = static_cast<int32_t>(q);
  };

  size_t p = 0;
  while (p < length) {
    if (p + 3 > length) {
      symbols.push_back(bytes[p]);
      ++p;
    } else {
      const uint8_t* here = bytes + p;
      int limit = static_cast<int>(std::min<size_t>(kMaxMatch, length - p));
      int best = 0;
      uint32_t best_distance = 0;
      int32_t c = head[Hash3(here)];
      // Candidates run from nearest to farthest. One exactly 32768 back shares its chain slot with
      // p, so p may be linked only after the search.
      for (int tries = 0; c >= 0 && p - static_cast<size_t>(c) <= kWindow && tries < kMaxCandidates; ++tries) {
        const uint8_t* there = bytes + c;
        // Only a candidate equal up to and including byte `best` can be longer than the best
        // so far; once best is 3 or more, four bytes ending there are checked at once.
        bool may_be_longer = best >= 3 ? Load32(there + best - 3) == Load32(here + best - 3) : there[best] == here[best];
        if (may_be_longer) {
          int n = MatchLength(there, here, limit);
          // Only a strictly longer match replaces the best, so the nearest of equals wins.
          // Stopping at limit keeps later reads at index best inside the input.
          if (n > best) {
            best = n;
            best_distance = static_cast<uint32_t>(p - static_cast<size_t>(c));
            if (n == limit) break;
          }
        }
        c = chain[static_cast<size_t>(c) & (kWindow - 1)];
      }
      if (best >= 3) {
        symbols.push_back(best_distance << 16 | static_cast<uint32_t>(best));
        // Positions inside the match are linked too, so later matches can start there, but not the
        // input's last two, where Hash3 would read past the end. Five equal bytes give a literal,
        // then distance 1 with length 4, overlapping its own source.
        size_t end = std::min(p + static_cast<size_t>(best), length - 2);
        for (size_t q = p; q < end; ++q) link(q);
        p += static_cast<size_t>(best);
      } else {
        symbols.push_back(bytes[p]);
        link(p);
        ++p;
      }
    }
    // A batch that fills just as the input ends is left to the call below, which sets the final
    // flag.
    if (symbols.size() == kDeflateBlockSymbols && p < length) {
      WriteDeflateBlock(writer, symbols, false);
      symbols.clear();
    }
  }
  // Empty input gets here too and yields a block holding only the end code.
  WriteDeflateBlock(writer, symbols, true);
  writer.Flush();
  return std::move(writer.out);
}

}  // namespace diag
