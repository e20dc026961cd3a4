/*
 * Turns shader text into three-word instruction slots in two passes. Assemble reads the text once,
 * encoding clause instructions as it meets them but keeping control-flow lines as words, since
 * labels and clause addresses are not known until the end. It then lays out the control-flow slots
 * followed by the clauses and encodes the stored lines against the finished label and address
 * maps. The parsing helpers report a bad line by throwing AsmError, which Assemble turns into a
 * failed result carrying the line number.
 */
#include "tools/shader_asm/shader_asm.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>

namespace shader_asm {
namespace {

// Carries the message alone. Assemble adds the line number when it catches it, so helpers need not
// know where in the text they are.
struct AsmError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Being noreturn lets functions such as ParseBool and ComponentIndex end on a Throw with no return
// value after it.
[[noreturn]] void Throw(const std::string& message) { throw AsmError(message); }

// Carriage returns count as blanks here because Assemble splits at '\n' alone; without that, the
// last word of each line in a CRLF text would keep a '\r'.
std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

// Runs of blanks count as one separator, so no empty words come out and callers can check the word
// count directly.
std::vector<std::string> SplitSpaces(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Commas inside square brackets do not split. An empty input still gives one empty piece, so
// callers see a count of 1 rather than 0.
std::vector<std::string> SplitCommas(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  int depth = 0;
  // Runs one step past the last character so that the end of the text closes the final piece as a
  // comma would.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] == '[') ++depth;
    if (i < s.size() && s[i] == ']') --depth;
    if (i == s.size() || (s[i] == ',' && depth == 0)) {
      out.push_back(Trim(s.substr(start, i - start)));
      start = i + 1;
    }
  }
  return out;
}

// Base 0 means decimal, 0x for hexadecimal and a leading 0 for octal, so "010" is 8. The whole
// text must be used up. Negative values are allowed; callers that cast to uint32_t then mask the
// result to a field or refuse it in a range check.
int64_t ParseNumber(std::string_view text) {
  const std::string s(text);
  if (s.empty()) Throw("missing number");
  char* end = nullptr;
  const long long value = std::strtoll(s.c_str(), &end, 0);
  if (end == s.c_str() || *end != '\0') {
    // Also accept large unsigned words.
    const unsigned long long u = std::strtoull(s.c_str(), &end, 0);
    if (end == s.c_str() || *end != '\0') Throw(fmt::format("bad number '{}'", s));
    return static_cast<int64_t>(u);
  }
  return value;
}

bool ParseBool(std::string_view s) {
  if (s == "true") return true;
  if (s == "false") return false;
  Throw(fmt::format("expected true or false, got '{}'", s));
}

int ComponentIndex(char c) {
  switch (c) {
    case 'x': return 0;
    case 'y': return 1;
    case 'z': return 2;
    case 'w': return 3;
    default: Throw(fmt::format("bad component '{}'", c));
  }
}

// ---- opcode tables --------------------------------------------------------------------------

struct OpInfo {
  // The name has no index beside it: its position in the table is the opcode.
  const char* name;
  // For vector operations the number of sources, the destination not counted; for scalar
  // operations the kind described at that table.
  int operands;
};

// FindOp's position goes straight into the instruction word, so entries must keep their places,
// including the opcode_NN fillers. "mov" is absent because AssembleAlu builds it from max.
constexpr OpInfo kVectorOps[32] = {
    {"add", 2},          {"mul", 2},          {"max", 2},          {"min", 2},       {"seq", 2},
    {"sgt", 2},          {"sge", 2},          {"sne", 2},          {"frc", 1},       {"trunc", 1},
    {"floor", 1},        {"mad", 3},          {"cndeq", 3},        {"cndge", 3},     {"cndgt", 3},
    {"dp4", 2},          {"dp3", 2},          {"dp2add", 3},       {"cube", 1},      {"max4", 1},
    {"setp_eq_push", 2}, {"setp_ne_push", 2}, {"setp_gt_push", 2}, {"setp_ge_push", 2},
    {"kill_eq", 2},      {"kill_gt", 2},      {"kill_ge", 2},      {"kill_ne", 2},   {"dst", 2},
    {"maxa", 2},         {"opcode_30", 0},    {"opcode_31", 0},
};

// Scalar operand kinds: 0 none, 1 source 3, 2 constant and register (opcodes 42-47).
constexpr OpInfo kScalarOps[64] = {
    {"adds", 1},      {"adds_prev", 1}, {"muls", 1},      {"muls_prev", 1}, {"muls_prev2", 1},
    {"maxs", 1},      {"mins", 1},      {"seqs", 1},      {"sgts", 1},      {"sges", 1},
    {"snes", 1},      {"frcs", 1},      {"truncs", 1},    {"floors", 1},    {"exp", 1},
    {"logc", 1},      {"log", 1},       {"rcpc", 1},      {"rcpf", 1},      {"rcp", 1},
    {"rsqc", 1},      {"rsqf", 1},      {"rsq", 1},       {"maxas", 1},     {"maxasf", 1},
    {"subs", 1},      {"subs_prev", 1}, {"setp_eq", 1},   {"setp_ne", 1},   {"setp_gt", 1},
    {"setp_ge", 1},   {"setp_inv", 1},  {"setp_pop", 1},  {"setp_clr", 0},  {"setp_rstr", 1},
    {"kills_eq", 1},  {"kills_gt", 1},  {"kills_ge", 1},  {"kills_ne", 1},  {"kills_one", 1},
    {"sqrt", 1},      {"opcode_41", 0}, {"mulsc", 2},     {"mulsc", 2},     {"addsc", 2},
    {"addsc", 2},     {"subsc", 2},     {"subsc", 2},     {"sin", 1},       {"cos", 1},
    {"retain_prev", 0}, {"opcode_51", 0}, {"opcode_52", 0}, {"opcode_53", 0}, {"opcode_54", 0},
    {"opcode_55", 0}, {"opcode_56", 0}, {"opcode_57", 0}, {"opcode_58", 0}, {"opcode_59", 0},
    {"opcode_60", 0}, {"opcode_61", 0}, {"opcode_62", 0}, {"opcode_63", 0},
};

// Returns the first match, or -1. The scalar names that appear twice depend on this: "mulsc" gives
// the even opcode 42, and AssembleAlu then sets the low bit from the register number.
template <size_t N>
int FindOp(const OpInfo (&table)[N], std::string_view name) {
  for (size_t i = 0; i < N; ++i)
    if (name == table[i].name) return static_cast<int>(i);
  return -1;
}

// ---- operands -------------------------------------------------------------------------------

struct Dest {
  // Set for "_": no result is written, and the mask is 0 to match.
  bool none = false;
  bool exportReg = false;
  uint32_t index = 0;
  bool relative = false;
  // Bit 0 is x and bit 3 is w; a register with no suffix writes all four.
  uint32_t mask = 0xF;
};

// "r5", "r[5+aL]", "o62"; returns the rest after the register (e.g. ".xy").
std::string ParseRegisterName(const std::string& text, char kind, uint32_t& index, bool& relative,
                              std::string& relativeTo) {
  // Does not check the index range, as the limits differ between registers and constants; callers
  // must do so. relativeTo is written only when a '+' is found, so look at it only if relative is
  // true.
  if (text.empty() || text[0] != kind) Throw(fmt::format("expected {} operand, got '{}'", kind, text));
  relative = false;
  size_t pos = 1;
  if (pos < text.size() && text[pos] == '[') {
    const size_t close = text.find(']', pos);
    if (close == std::string::npos) Throw(fmt::format("missing ] in '{}'", text));
    const std::string inside = text.substr(pos + 1, close - pos - 1);
    const size_t plus = inside.find('+');
    // Brackets without '+' are another spelling of a fixed index: "c[12]" is "c12".
    if (plus == std::string::npos) {
      index = static_cast<uint32_t>(ParseNumber(Trim(inside)));
    } else {
      index = static_cast<uint32_t>(ParseNumber(Trim(inside.substr(0, plus))));
      relativeTo = Trim(inside.substr(plus + 1));
      relative = true;
    }
    pos = close + 1;
  } else {
    size_t end = pos;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == pos) Throw(fmt::format("missing register number in '{}'", text));
    index = static_cast<uint32_t>(ParseNumber(text.substr(pos, end - pos)));
    pos = end;
  }
  return text.substr(pos);
}

// Order and repeats do not matter, as bits are only ORed in: ".xw" gives 1 | 8 = 9.
uint32_t ParseMask(const std::string& rest) {
  if (rest.empty()) return 0xF;
  if (rest[0] != '.') Throw(fmt::format("bad write mask '{}'", rest));
  uint32_t mask = 0;
  for (size_t i = 1; i < rest.size(); ++i) mask |= 1u << ComponentIndex(rest[i]);
  return mask;
}

Dest ParseDest(const std::string& text) {
  Dest d;
  if (text == "_") {
    d.none = true;
    d.mask = 0;
    return d;
  }
  std::string relativeTo;
  // Export destinations take the same path as registers but are marked, because AssembleAlu packs
  // the scalar destination differently for them.
  if (!text.empty() && text[0] == 'o') {
    d.exportReg = true;
    d.mask = ParseMask(ParseRegisterName(text, 'o', d.index, d.relative, relativeTo));
  } else {
    d.mask = ParseMask(ParseRegisterName(text, 'r', d.index, d.relative, relativeTo));
    if (d.relative && relativeTo != "aL") Throw("registers are relative to aL only");
  }
  // The index field in the instruction word is six bits wide. A negative number has become a huge
  // unsigned one by now and is refused here too.
  if (d.index > 63) Throw(fmt::format("register {} out of range", d.index));
  return d;
}

struct Source {
  bool isRegister = true;
  // For a register this is the complete source byte: number in bits 0-5, 0x40 for aL-relative,
  // 0x80 for absolute value. A constant number may need all eight bits, so its modifiers are kept
  // in the fields below.
  uint32_t index = 0;  // register byte or constant index
  // Zero is the identity .xyzw, because each component is stored relative to its own position.
  uint32_t swizzle = 0;
  bool negate = false;
  bool absConstant = false;
  int relative = 0;  // constants: 0 fixed, 1 a0, 2 aL
  // False for an unused source, which AssembleAlu encodes as register r0.
  bool present = false;
  // The operand as written, used in messages and to decide whether a scalar operation may share
  // source 3 with the vector operation.
  std::string text;
};

// Each component is stored as its distance from its own position, modulo 4, in two bits. For "x",
// widened to "xxxx", the distances are 0, 3, 2, 1, giving 0 | 12 | 32 | 64 = 0x6C.
uint32_t ParseSwizzle(const std::string& letters) {
  std::string s = letters;
  if (s.size() == 1) s = std::string(4, s[0]);
  // Two letters give channels 0 and 3: the A and B operands of the two-component scalar ops.
  if (s.size() == 2) s = std::string{s[0], 'y', 'z', s[1]};
  // One and two letters have been widened by now, so this refuses three letters, none, or more
  // than four.
  if (s.size() != 4) Throw(fmt::format("bad swizzle '{}'", letters));
  uint32_t swizzle = 0;
  for (int i = 0; i < 4; ++i) swizzle |= static_cast<uint32_t>((ComponentIndex(s[i]) - i + 4) & 3) << (2 * i);
  return swizzle;
}

// The sign is taken off before the bars, so "-|r3|.x" is accepted and "|-r3|" is not.
Source ParseSource(std::string text) {
  Source s;
  s.present = true;
  s.text = text;
  if (!text.empty() && text[0] == '-') {
    s.negate = true;
    text = text.substr(1);
  }
  bool abs = false;
  std::string swizzleText;
  if (!text.empty() && text[0] == '|') {
    const size_t close = text.find('|', 1);
    if (close == std::string::npos) Throw("missing closing |");
    swizzleText = text.substr(close + 1);
    text = text.substr(1, close - 1);
    abs = true;
  }
  const char kind = text.empty() ? ' ' : text[0];
  uint32_t index = 0;
  bool relative = false;
  std::string relativeTo;
  std::string rest;
  if (kind == 'r') {
    rest = ParseRegisterName(text, 'r', index, relative, relativeTo);
    if (relative && relativeTo != "aL") Throw("registers are relative to aL only");
    if (index > 63) Throw(fmt::format("register {} out of range", index));
    // For example |r5| becomes 0x85 and r[5+aL] becomes 0x45.
    s.index = index | (relative ? 0x40u : 0u) | (abs ? 0x80u : 0u);
  } else if (kind == 'c') {
    rest = ParseRegisterName(text, 'c', index, relative, relativeTo);
    if (index > 255) Throw(fmt::format("constant {} out of range", index));
    s.isRegister = false;
    s.index = index;
    s.absConstant = abs;
    if (relative) {
      // The two bases are kept apart because one instruction can use only one of them; AssembleAlu
      // compares these codes between its sources.
      if (relativeTo == "a0")
        s.relative = 1;
      else if (relativeTo == "aL")
        s.relative = 2;
      else
        Throw("constants are relative to a0 or aL");
    }
  } else {
    Throw(fmt::format("bad source operand '{}'", s.text));
  }
  // A swizzle after the closing bar replaces one written inside: "|r1.x|.y" reads y.
  if (!swizzleText.empty()) rest = swizzleText;
  if (!rest.empty()) {
    if (rest[0] != '.') Throw(fmt::format("bad swizzle in '{}'", s.text));
    s.swizzle = ParseSwizzle(rest.substr(1));
  }
  return s;
}

// ---- instruction slots ----------------------------------------------------------------------

struct Slot {
  uint32_t words[3] = {0, 0, 0};
  // Does not appear in the slot's own words. AssembleCf needs it to mark the slot as a fetch in
  // the control-flow instruction that runs the clause.
  bool fetch = false;
};

struct Predicate {
  // Whether the instruction is predicated at all; condition then holds the value required, true
  // for "(p0)" and false for "(!p0)".
  bool on = false;
  bool condition = false;
};

// Removes the prefix from the caller's line, so what follows can be parsed as if there were no
// predicate. The prefix must be at the very start and hold no blanks.
Predicate TakePredicate(std::string& line) {
  Predicate p;
  if (line.rfind("(p0)", 0) == 0) {
    p = {true, true};
    line = Trim(line.substr(4));
  } else if (line.rfind("(!p0)", 0) == 0) {
    p = {true, false};
    line = Trim(line.substr(5));
  }
  return p;
}

// "mul.sat r1.xy, r2, c3" -> name, saturate, operand list.
void SplitOperation(const std::string& text, std::string& name, bool& saturate, std::vector<std::string>& operands) {
  const std::string t = Trim(text);
  const size_t space = t.find_first_of(" \t");
  name = t.substr(0, space);
  saturate = false;
  // The length test guarantees that something is left in front of ".sat" to serve as the name.
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sat") == 0) {
    saturate = true;
    name.resize(name.size() - 4);
  }
  operands.clear();
  if (space != std::string::npos) operands = SplitCommas(t.substr(space + 1));
}

// One ALU slot holds a vector and a scalar operation that share three sources. Both halves are
// parsed first, with the scalar one placing its operand in source 3, and only then are the three
// words packed.
Slot AssembleAlu(std::string line) {
  const Predicate pred = TakePredicate(line);
  std::string vectorText = line;
  std::string scalarText;
  // The plus must have a blank on both sides to separate the two operations; "r[5+aL]" therefore
  // stays whole.
  const size_t plus = line.find(" + ");
  if (plus != std::string::npos) {
    vectorText = line.substr(0, plus);
    scalarText = line.substr(plus + 3);
  }

  std::string vname;
  bool vsat = false;
  std::vector<std::string> vops;
  SplitOperation(vectorText, vname, vsat, vops);
  int vop = FindOp(kVectorOps, vname);
  int vectorOperands = 0;
  // mov is max (opcode 2) of a value with itself, so the source is repeated: "mov r0, r1" becomes
  // max r0, r1, r1. A constant source fills both constant places.
  if (vname == "mov") {
    vop = 2;
    if (vops.size() != 2) Throw("mov takes a destination and one source");
    vops.push_back(vops[1]);
    vectorOperands = 2;
  } else if (vop < 0) {
    Throw(fmt::format("unknown instruction '{}'", vname));
  } else {
    vectorOperands = kVectorOps[vop].operands;
  }
  // The extra one is the destination, which is required even when it is "_".
  if (static_cast<int>(vops.size()) != vectorOperands + 1)
    Throw(fmt::format("{} takes a destination and {} sources", vname, vectorOperands));
  const Dest vdest = ParseDest(vops[0]);

  Source sources[4];  // 1-based
  for (int i = 1; i <= vectorOperands; ++i) sources[i] = ParseSource(vops[i]);

  // Opcode 50 is retain_prev, used with an empty mask when the line has no scalar half.
  int sop = 50;
  bool ssat = false;
  Dest sdest;
  sdest.none = true;
  sdest.mask = 0;
  uint32_t scalarSwizzleOverride = 0;
  bool scalarConstRegister = false;
  uint32_t scalarRegister = 0;
  if (!scalarText.empty()) {
    std::string sname;
    std::vector<std::string> sops;
    SplitOperation(scalarText, sname, ssat, sops);
    sop = FindOp(kScalarOps, sname);
    if (sop < 0) Throw(fmt::format("unknown scalar instruction '{}'", sname));
    const int kind = kScalarOps[sop].operands;
    // Counts the destination as well: kind 0 has nothing else, kind 1 adds one source, kind 2 a
    // constant and a register.
    const size_t expected = kind == 0 ? 1 : (kind == 1 ? 2 : 3);
    if (sops.size() != expected) Throw(fmt::format("{} takes {} operands", sname, expected));
    sdest = ParseDest(sops[0]);
    if (kind == 1) {
      const Source s = ParseSource(sops[1]);
      // Both halves may read source 3 only if they mean the same operand. The spelling is what
      // gets compared, so "r1" and "r1.xyzw" are refused together although they encode alike.
      if (sources[3].present && sources[3].text != s.text)
        Throw("the scalar operation reads source 3, which the vector operation already uses");
      sources[3] = s;
    } else if (kind == 2) {
      // Constant component in swizzle bits 6-7, register bits 2-5 in swizzle bits 2-5,
      // register bit 1 in source 3's register flag, bit 0 in the opcode.
      if (sources[3].present) Throw("the scalar operation reads source 3, which the vector operation already uses");
      Source c = ParseSource(sops[1]);
      if (c.isRegister) Throw("the first operand is a constant");
      // The last dot is searched for, and the letter right after it names the component.
      const size_t dot = sops[1].rfind('.');
      const size_t rdot = sops[2].rfind('.');
      if (dot == std::string::npos || rdot == std::string::npos) Throw("name one component of each operand");
      const int ccomp = ComponentIndex(sops[1][dot + 1]);
      uint32_t reg = 0;
      bool rel = false;
      std::string relTo;
      // Called for its outputs; the component was already cut off at rdot, so the returned rest is
      // not used.
      ParseRegisterName(sops[2].substr(0, rdot), 'r', reg, rel, relTo);
      if (rel || reg > 63) Throw("the register operand is r0-r63, not relative");
      const int rcomp = ComponentIndex(sops[2][rdot + 1]);
      // Register bit 0 lives in the opcode: mulsc (42) with r13 becomes 43.
      sop = (sop & ~1) | static_cast<int>(reg & 1);
      c.swizzle = 0;
      // For c7.y and r13.x: the register component gives 0, 13 & 0x3C gives 12, and the constant
      // component gives (1 + 1) & 3 = 2 in bits 6-7, or 128; together 0x8C. The + 1 is
      // ParseSwizzle's relative form for position 3.
      scalarSwizzleOverride = static_cast<uint32_t>(rcomp) | (reg & 0x3C) | (static_cast<uint32_t>((ccomp + 1) & 3) << 6);
      scalarConstRegister = true;
      scalarRegister = reg;
      sources[3] = c;
    }
  }
  // An exporting instruction has room for one export register, held in the vector destination. The
  // scalar destination must therefore be "_" or name that same register.
  if (vdest.exportReg) {
    if (!sdest.none && (!sdest.exportReg || sdest.index != vdest.index))
      Throw("an export writes both results to the same export register");
  } else if (sdest.exportReg) {
    Throw("an export names its register in the vector destination");
  }

  // Word 0 takes destinations, masks, saturation and the scalar opcode; word 1 the swizzles,
  // signs, relative flags and predicate; word 2 the source bytes, the vector opcode and the
  // register flags.
  uint32_t w0 = 0, w1 = 0, w2 = 0;
  w0 |= vdest.index & 63;
  w0 |= (vdest.relative ? 1u : 0u) << 6;
  // For exports bits 8-14 stay zero, since the scalar result goes to the register named in bits
  // 0-5.
  if (!vdest.exportReg) {
    w0 |= (sdest.index & 63) << 8;
    w0 |= (sdest.relative ? 1u : 0u) << 14;
  }
  w0 |= (vdest.exportReg ? 1u : 0u) << 15;
  w0 |= (vdest.mask & 0xF) << 16;
  w0 |= (sdest.mask & 0xF) << 20;
  w0 |= (vsat ? 1u : 0u) << 24;
  w0 |= (ssat ? 1u : 0u) << 25;
  w0 |= static_cast<uint32_t>(sop) << 26;

  bool absConstants = false;
  int constantSlot = 0;
  int relativeBase = 0;
  for (int n = 1; n <= 3; ++n) {
    Source& s = sources[n];
    if (!s.present) continue;
    // Sources are stored from the top down: source 1 in bits 16-23, source 2 in 8-15, source 3 in
    // 0-7, for both the swizzle and the index byte.
    const int shift = 8 * (3 - n);
    uint32_t swizzle = s.swizzle;
    if (n == 3 && scalarConstRegister) swizzle = scalarSwizzleOverride;
    w1 |= swizzle << shift;
    // Bits 26, 25 and 24 for sources 1, 2 and 3, just above the swizzles.
    w1 |= (s.negate ? 1u : 0u) << (27 - n);
    w2 |= (s.index & 0xFF) << shift;
    // With a constant-and-register scalar operation, source 3's flag carries bit 1 of the register
    // number instead of the operand's type. The constant handling below must therefore test
    // s.isRegister, not this value.
    const bool isRegister = (n == 3 && scalarConstRegister) ? ((scalarRegister >> 1) & 1) != 0 : s.isRegister;
    w2 |= (isRegister ? 1u : 0u) << (32 - n);
    if (!s.isRegister) {
      // Bit 7 of word 0 is shared by the constants of the instruction, so the requests are
      // gathered here and written after the loop.
      absConstants |= s.absConstant;
      if (s.relative != 0) {
        // A single bit (29 of word 1) chooses between a0 and aL for the whole instruction, so
        // mixing them cannot be encoded.
        if (relativeBase != 0 && relativeBase != s.relative) Throw("relative constants use one of a0 or aL");
        relativeBase = s.relative;
      }
      // Relative flags follow the constant's rank among the constant sources (as the
      // hardware assigns them by the register flags of the sources before it).
      const bool src1Reg = sources[1].present ? sources[1].isRegister : true;
      // An absent source counts as a register, matching how it is encoded after the loop.
      const bool src2Reg = sources[2].present ? sources[2].isRegister : true;
      int flag = 0;
      if (n == 1) flag = 0;
      if (n == 2) flag = src1Reg ? 0 : 1;
      if (n == 3) flag = (src1Reg && src2Reg) ? 0 : 1;
      // Bit 31 belongs to the first constant and bit 30 to the second. In "add r0, r1, c[2+a0]"
      // the constant is the first one, so bit 31 is set; in "add r0, c1, c[2+a0]" it is the
      // second, so bit 30 is.
      if (s.relative != 0) w1 |= 1u << (flag == 0 ? 31 : 30);
      ++constantSlot;
    }
  }
  // Counts uses, not distinct constants: "mov r0, c5" already counts two.
  if (constantSlot > 2) Throw("an instruction reads at most two constants");
  if (relativeBase == 1) w1 |= 1u << 29;
  if (absConstants) w0 |= 1u << 7;
  w1 |= (pred.condition ? 1u : 0u) << 27;
  w1 |= (pred.on ? 1u : 0u) << 28;
  w2 |= static_cast<uint32_t>(vop) << 24;
  // Unused sources read r0 as a register.
  for (int n = 1; n <= 3; ++n)
    if (!sources[n].present) w2 |= 1u << (32 - n);

  Slot slot;
  slot.words[0] = w0;
  slot.words[1] = w1;
  slot.words[2] = w2;
  return slot;
}

// Fetch destination swizzle: x y z w, 0, 1, _ per component.
uint32_t ParseFetchSwizzle(const std::string& letters) {
  // Three bits per component, and absolute rather than relative as in ParseSwizzle: "xyzw" is 0 |
  // 1 << 3 | 2 << 6 | 3 << 9 = 0x688, and "x__1" is 0xBF8.
  if (letters.size() != 4) Throw(fmt::format("a fetch destination names four components, got '{}'", letters));
  uint32_t swizzle = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t code = 0;
    switch (letters[i]) {
      case 'x': code = 0; break;
      case 'y': code = 1; break;
      case 'z': code = 2; break;
      case 'w': code = 3; break;
      case '0': code = 4; break;
      case '1': code = 5; break;
      case '_': code = 7; break;
      default: Throw(fmt::format("bad fetch swizzle '{}'", letters));
    }
    swizzle |= code << (3 * i);
  }
  return swizzle;
}

// Fetch operands are plain registers, so signs and absolute bars are refused by the first-letter
// check. The suffix is handed back unparsed because destination and source swizzles are encoded
// differently.
void ParseFetchRegister(const std::string& text, uint32_t& index, bool& relative, std::string& rest) {
  std::string relTo;
  rest = ParseRegisterName(text, 'r', index, relative, relTo);
  if (relative && relTo != "aL") Throw("registers are relative to aL only");
  if (index > 63) Throw(fmt::format("register {} out of range", index));
}

// A word without '=' gets an empty value, and a repeated key keeps the last one. Reading a numeric
// option written without a value then fails as a missing number.
std::map<std::string, std::string> ParseOptions(const std::vector<std::string>& words, size_t from) {
  std::map<std::string, std::string> options;
  for (size_t i = from; i < words.size(); ++i) {
    const size_t eq = words[i].find('=');
    if (eq == std::string::npos)
      options[words[i]] = "";
    else
      options[words[i].substr(0, eq)] = words[i].substr(eq + 1);
  }
  return options;
}

// Splits the line into operands and options, checks the option names, then encodes one of three
// layouts: setlod, vfetch, or the texture fetches.
Slot AssembleFetch(std::string line) {
  const Predicate pred = TakePredicate(line);
  const size_t space = line.find_first_of(" \t");
  const std::string name = line.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  // Operands are comma-separated; options follow the last operand after blanks.
  std::vector<std::string> parts = SplitCommas(rest);
  // The last comma piece holds the final operand and the options together. In "vfetch r0, r1.x,
  // vf0 fmt=6 stride=4" it splits into vf0, which goes back into parts, and two options.
  std::vector<std::string> tail = parts.empty() ? std::vector<std::string>{} : SplitSpaces(parts.back());
  if (!parts.empty()) {
    parts.pop_back();
    if (!tail.empty()) parts.push_back(tail[0]);
  }
  const auto options = ParseOptions(tail, 1);
  // Tests for presence alone, so a value given to a flag is not looked at.
  auto option = [&](const char* key) { return options.count(key) != 0; };
  auto number = [&](const char* key, int64_t fallback) {
    auto it = options.find(key);
    return it == options.end() ? fallback : ParseNumber(it->second);
  };
  // A new option must be added to this list as well as read below, or lines that use it are
  // refused.
  for (const auto& entry : options) {
    const std::string& key = entry.first;
    static const char* known[] = {"fmt", "stride", "offset", "signed", "int", "sym", "round", "exp", "mini",
                                  "dim", "unnorm", "implicit", "reglod", "bias", "offx", "offy"};
    if (std::find_if(std::begin(known), std::end(known), [&](const char* k) { return key == k; }) == std::end(known))
      Throw(fmt::format("unknown fetch option '{}'", key));
  }

  Slot slot;
  slot.fetch = true;
  uint32_t* w = slot.words;
  // setlod has neither destination nor constant, so it must be handled before the three-operand
  // check.
  if (name == "setlod") {
    if (parts.size() != 1) Throw("setlod takes one source");
    uint32_t src = 0;
    bool srcRel = false;
    std::string swz;
    ParseFetchRegister(parts[0], src, srcRel, swz);
    if (swz.size() != 2 || swz[0] != '.') Throw("setlod reads one component");
    w[0] = 24 | (src << 5) | (srcRel ? 1u << 11 : 0u) | (static_cast<uint32_t>(ComponentIndex(swz[1])) << 26);
    return slot;
  }
  if (parts.size() != 3) Throw(fmt::format("{} takes a destination, a source and a constant", name));
  uint32_t dst = 0, src = 0;
  bool dstRel = false, srcRel = false;
  std::string dstSwz, srcSwz;
  ParseFetchRegister(parts[0], dst, dstRel, dstSwz);
  ParseFetchRegister(parts[1], src, srcRel, srcSwz);
  // The comma expression gives the failing branch a value type, which the conditional operator
  // needs even though Throw never returns.
  const uint32_t dstSwizzle = dstSwz.empty() ? ParseFetchSwizzle("xyzw")
                                             : (dstSwz[0] == '.' ? ParseFetchSwizzle(dstSwz.substr(1))
                                                                 : (Throw("bad destination swizzle"), 0u));
  if (!srcSwz.empty() && srcSwz[0] != '.') Throw("bad source swizzle");
  const std::string srcLetters = srcSwz.empty() ? "" : srcSwz.substr(1);

  if (name == "vfetch") {
    const std::string& c = parts[2];
    uint32_t constIndex = 0, constSelect = 0;
    if (c.rfind("vf", 0) == 0) {
      const uint32_t s = static_cast<uint32_t>(ParseNumber(c.substr(2)));
      if (s > 95) Throw("vertex fetch slots are vf0-vf95");
      // Each constant holds three vfN slots: vf7 is constant 2, select 1, and vf95 is constant 31,
      // select 2. The vcN.M form names both numbers directly.
      constIndex = s / 3;
      constSelect = s % 3;
    } else if (c.rfind("vc", 0) == 0) {
      const size_t dot = c.find('.');
      if (dot == std::string::npos) Throw("vcN.M names constant N, select M");
      constIndex = static_cast<uint32_t>(ParseNumber(c.substr(2, dot - 2)));
      constSelect = static_cast<uint32_t>(ParseNumber(c.substr(dot + 1)));
      if (constIndex > 31 || constSelect > 3) Throw("vcN.M: N 0-31, M 0-3");
    } else {
      Throw(fmt::format("bad vertex fetch slot '{}'", c));
    }
    if (srcLetters.size() > 1) Throw("the vertex index is one component");
    const uint32_t component = srcLetters.empty() ? 0 : static_cast<uint32_t>(ComponentIndex(srcLetters[0]));
    // The format has no default, since a forgotten one would otherwise be encoded as format 0.
    if (!options.count("fmt")) Throw("vfetch needs fmt=");
    const int64_t offset = number("offset", 0);
    const int64_t exp = number("exp", 0);
    w[0] = (src << 5) | (srcRel ? 1u << 11 : 0u) | (dst << 12) | (dstRel ? 1u << 18 : 0u) | (constIndex << 20) |
           (constSelect << 25) | (component << 30);
    // Masking stores a negative exponent in six-bit two's complement: exp=-1 becomes 63.
    w[1] = dstSwizzle | (option("signed") ? 1u << 12 : 0u) | (option("int") ? 1u << 13 : 0u) |
           (option("sym") ? 1u << 14 : 0u) | (option("round") ? 1u << 15 : 0u) |
           ((static_cast<uint32_t>(number("fmt", 0)) & 63) << 16) | ((static_cast<uint32_t>(exp) & 63) << 24) |
           (option("mini") ? 1u << 30 : 0u) | (pred.on ? 1u << 31 : 0u);
    // The offset fills bits 8-30, directly below the predicate condition in bit 31, so its mask
    // keeps a large or negative value from spilling into that bit.
    w[2] = (static_cast<uint32_t>(number("stride", 0)) & 0xFF) | ((static_cast<uint32_t>(offset) & 0x7FFFFF) << 8) |
           (pred.condition ? 1u << 31 : 0u);
    return slot;
  }

  const std::string& t = parts[2];
  if (t.size() < 2 || t[0] != 't') Throw(fmt::format("bad texture constant '{}'", t));
  const uint32_t constIndex = static_cast<uint32_t>(ParseNumber(t.substr(1)));
  if (constIndex > 31) Throw("texture constants are t0-t31");
  uint32_t srcSwizzle = 0;
  // Two bits per letter, absolute: ".xy" gives 0 | 1 << 2 = 4. A fourth letter is ignored, as the
  // field has room for three.
  for (size_t i = 0; i < srcLetters.size() && i < 3; ++i)
    srcSwizzle |= static_cast<uint32_t>(ComponentIndex(srcLetters[i])) << (2 * i);
  uint32_t opcode = 0;
  if (name == "tfetch")
    opcode = 1;
  else if (name == "getgrad")
    opcode = 18;
  else
    Throw(fmt::format("unknown fetch instruction '{}'", name));
  uint32_t dimension = 1;
  if (auto it = options.find("dim"); it != options.end()) {
    if (it->second == "1d") dimension = 0;
    else if (it->second == "2d") dimension = 1;
    else if (it->second == "3d") dimension = 2;
    else if (it->second == "cube") dimension = 3;
    else Throw("dim is 1d, 2d, 3d or cube");
  }
  w[0] = opcode | (src << 5) | (srcRel ? 1u << 11 : 0u) | (dst << 12) | (dstRel ? 1u << 18 : 0u) |
         (constIndex << 20) | (option("unnorm") ? 1u << 25 : 0u) | (srcSwizzle << 26);
  w[1] = dstSwizzle | (option("implicit") ? 1u << 28 : 0u) | (option("reglod") ? 1u << 29 : 0u) |
         (pred.on ? 1u << 31 : 0u);
  // Bias and offsets go in as raw field values in two's complement: bias=-1 becomes 0x7F and
  // offx=-1 becomes 31.
  w[2] = ((static_cast<uint32_t>(number("bias", 0)) & 0x7F) << 2) | (dimension << 14) |
         ((static_cast<uint32_t>(number("offx", 0)) & 31) << 16) | ((static_cast<uint32_t>(number("offy", 0)) & 31) << 21) |
         (pred.condition ? 1u << 31 : 0u);
  return slot;
}

// ---- control flow ---------------------------------------------------------------------------

struct ClauseRef {
  std::string name;  // empty: given by numbers
  uint32_t address = 0, count = 0, sequence = 0;
};

struct CfLine {
  // Kept because these lines are encoded after the whole text has been read, when the running line
  // counter has moved on.
  int line = 0;
  std::vector<std::string> words;
};

struct Clause {
  std::string name;
  std::vector<Slot> slots;
};

// Labels are tried before numbers. A target counts control-flow instructions, not slots, and
// labels may lie further down because the map is complete by the time this runs.
uint32_t ResolveTarget(const std::string& text, const std::map<std::string, uint32_t>& labels) {
  auto it = labels.find(text);
  if (it != labels.end()) return it->second;
  if (!text.empty() && ((text[0] >= '0' && text[0] <= '9') || text[0] == '-')) return static_cast<uint32_t>(ParseNumber(text));
  Throw(fmt::format("unknown label '{}'", text));
}

// One control-flow instruction of 48 bits: all of lo and the low 16 bits of hi. Assemble packs two
// of them into each three-word slot.
struct CfWords {
  uint32_t lo = 0, hi = 0;
};

// Needs the finished label and clause maps. Fields start at zero and are ORed in, so each branch
// sets just what its instruction has.
CfWords AssembleCf(const CfLine& cf, const std::map<std::string, uint32_t>& labels,
                   const std::map<std::string, std::pair<uint32_t, const Clause*>>& clauses) {
  const auto& w = cf.words;
  const std::string& op = w[0];
  auto clause = [&](const std::string& ref, uint32_t& lo) {
    if (!ref.empty() && ref[0] == '#') {
      const auto fields = SplitCommas(ref.substr(1));
      if (fields.size() < 2 || fields.size() > 3) Throw("#ADDRESS,COUNT[,SEQUENCE]");
      // "#3,2,1" gives 3 | 2 << 12 | 1 << 16 = 0x12003. The reference is a single word, so it must
      // hold no blanks.
      lo = (static_cast<uint32_t>(ParseNumber(fields[0])) & 0xFFF) | ((static_cast<uint32_t>(ParseNumber(fields[1])) & 7) << 12);
      if (fields.size() == 3) lo |= (static_cast<uint32_t>(ParseNumber(fields[2])) & 0xFFF) << 16;
      return;
    }
    auto it = clauses.find(ref);
    if (it == clauses.end()) Throw(fmt::format("unknown clause '{}'", ref));
    const Clause& c = *it->second.second;
    // The count has three bits, and a larger one would run into the neighbouring fields.
    if (c.slots.size() > 7) Throw(fmt::format("clause '{}' holds more than 7 instructions", ref));
    uint32_t sequence = 0;
    // Two bits per slot, the lower one marking a fetch: fetch, ALU, fetch gives 1 | 1 << 4 = 0x11.
    // The upper bit stays clear here; the numeric form can set it.
    for (size_t i = 0; i < c.slots.size(); ++i)
      if (c.slots[i].fetch) sequence |= 1u << (2 * i);
    if (it->second.first > 0xFFF) Throw(fmt::format("clause '{}' lies past slot 4095", ref));
    lo = (it->second.first & 0xFFF) | (static_cast<uint32_t>(c.slots.size()) << 12) | (sequence << 16);
  };
  // n includes the instruction name itself, hence the n - 1 in the message.
  auto need = [&](size_t n) {
    if (w.size() != n) Throw(fmt::format("{} takes {} operands", op, n - 1));
  };
  auto boolIndex = [&](const std::string& b) {
    if (b.size() < 2 || b[0] != 'b') Throw(fmt::format("expected a bool constant bN, got '{}'", b));
    const int64_t i = ParseNumber(b.substr(1));
    // Eight bits are available, at bits 2-9 of hi, right below the condition in bit 10.
    if (i < 0 || i > 255) Throw("bool constants are b0-b255");
    return static_cast<uint32_t>(i);
  };
  auto loopIndex = [&](const std::string& l) {
    if (l.size() < 2 || l[0] != 'l') Throw(fmt::format("expected a loop constant lN, got '{}'", l));
    const int64_t i = ParseNumber(l.substr(1));
    if (i < 0 || i > 31) Throw("loop constants are l0-l31");
    return static_cast<uint32_t>(i);
  };
  CfWords out;
  auto setOp = [&](uint32_t opcode) { out.hi |= opcode << 12; };
  // nop is the all-zero instruction, the same value that fills the unused half of a last slot.
  if (op == "nop") {
    need(1);
  } else if (op == "exec" || op == "exec_end") {
    need(2);
    setOp(op == "exec" ? 1 : 2);
    clause(w[1], out.lo);
  } else if (op == "cexec" || op == "cexec_end" || op == "cexec_alt" || op == "cexec_end_alt") {
    need(4);
    setOp(op == "cexec" ? 3 : op == "cexec_end" ? 4 : op == "cexec_alt" ? 13 : 14);
    out.hi |= boolIndex(w[1]) << 2;
    out.hi |= (ParseBool(w[2]) ? 1u : 0u) << 10;
    clause(w[3], out.lo);
  } else if (op == "pexec" || op == "pexec_end") {
    need(3);
    setOp(op == "pexec" ? 5 : 6);
    out.hi |= (ParseBool(w[1]) ? 1u : 0u) << 10;
    clause(w[2], out.lo);
  } else if (op == "loop_start") {
    need(3);
    setOp(7);
    out.lo = (ResolveTarget(w[2], labels) & 0x1FFF) | (loopIndex(w[1]) << 16);
  } else if (op == "loop_end") {
    if (w.size() != 3 && w.size() != 5) Throw("loop_end lN TARGET [break p0|!p0]");
    setOp(8);
    out.lo = (ResolveTarget(w[2], labels) & 0x1FFF) | (loopIndex(w[1]) << 16);
    if (w.size() == 5) {
      if (w[3] != "break") Throw("loop_end lN TARGET [break p0|!p0]");
      if (w[4] != "p0" && w[4] != "!p0") Throw("break p0 or break !p0");
      // Bit 21 lies just above the five-bit loop index in bits 16-20; the condition to break on
      // goes in the usual bit 10 of hi.
      out.lo |= 1u << 21;
      out.hi |= (w[4] == "p0" ? 1u : 0u) << 10;
    }
  } else if (op == "call" || op == "jump") {
    setOp(op == "call" ? 9 : 11);
    // Two words mean an unconditional branch, marked by bit 13 just above the 13-bit target. With
    // four words the test is either the predicate, marked by bit 14, or a bool constant, which
    // needs neither mark.
    if (w.size() == 2) {
      out.lo = (ResolveTarget(w[1], labels) & 0x1FFF) | (1u << 13);
    } else if (w.size() == 4) {
      out.lo = ResolveTarget(w[1], labels) & 0x1FFF;
      out.hi |= (ParseBool(w[3]) ? 1u : 0u) << 10;
      if (w[2] == "p0")
        out.lo |= 1u << 14;
      else
        out.hi |= boolIndex(w[2]) << 2;
    } else {
      Throw(fmt::format("{} TARGET [bN|p0 true|false]", op));
    }
  } else if (op == "ret") {
    need(1);
    setOp(10);
  } else if (op == "raw_cf") {
    need(3);
    out.lo = static_cast<uint32_t>(ParseNumber(w[1]));
    out.hi = static_cast<uint32_t>(ParseNumber(w[2])) & 0xFFFF;
  } else {
    Throw(fmt::format("unknown control-flow instruction '{}'", op));
  }
  return out;
}

std::string StripComment(std::string_view line) {
  // '#' also opens a numeric clause reference ("#3,1"): a comment starts at "# " or at the line start.
  size_t cut = std::string_view::npos;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ';') { cut = i; break; }
    // A '#' followed by a digit is kept, so "exec #3,1" survives while "exec main # note" is cut.
    // A comment whose text starts with a digit needs ';' instead, or a blank after the '#'.
    if (line[i] == '#' && (i + 1 >= line.size() || line[i + 1] == ' ' || i == 0 || line[i - 1] == ' ') &&
        !(i + 1 < line.size() && line[i + 1] >= '0' && line[i + 1] <= '9')) {
      cut = i;
      break;
    }
  }
  return Trim(line.substr(0, cut));
}

}  // namespace

// The text must list all control-flow lines before the first clause: once a clause has opened,
// each later line is taken as an instruction of the latest one.
AssembleResult Assemble(std::string_view text) {
  AssembleResult result;
  // Declared outside the try block so the handler can report it.
  int lineNumber = 0;
  try {
    std::vector<CfLine> cfLines;
    std::map<std::string, uint32_t> labels;
    std::vector<Clause> clauses;
    std::vector<int> clauseLines;
    std::vector<std::string> pendingLabels;

    size_t pos = 0;
    // The <= lets a last line without '\n' through and ends the loop once pos has moved past the
    // end.
    while (pos <= text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      ++lineNumber;
      std::string line = StripComment(text.substr(pos, end - pos));
      pos = end + 1;
      if (line.empty()) continue;
      if (line.rfind("clause ", 0) == 0) {
        Clause c;
        c.name = Trim(line.substr(7));
        if (c.name.empty()) Throw("clause needs a name");
        for (const Clause& other : clauses)
          if (other.name == c.name) Throw(fmt::format("clause '{}' defined twice", c.name));
        clauses.push_back(c);
        continue;
      }
      if (!clauses.empty()) {
        std::string body = line;
        // Works on a copy, just to find the instruction name behind a predicate. The untouched
        // line is passed on, as AssembleFetch and AssembleAlu take the predicate off themselves.
        TakePredicate(body);
        const std::string head = body.substr(0, body.find_first_of(" \t"));
        // Raw words are stored as given, with no check against the encodings above; the name only
        // decides whether the slot counts as a fetch.
        if (head == "raw_alu" || head == "raw_fetch") {
          const auto words = SplitSpaces(line);
          if (words.size() != 4) Throw(fmt::format("{} takes three words", head));
          Slot s;
          s.fetch = head == "raw_fetch";
          for (int i = 0; i < 3; ++i) s.words[i] = static_cast<uint32_t>(ParseNumber(words[1 + i]));
          clauses.back().slots.push_back(s);
        } else if (head == "vfetch" || head == "tfetch" || head == "getgrad" || head == "setlod") {
          clauses.back().slots.push_back(AssembleFetch(line));
        } else {
          // Any name not recognised as a fetch ends up here, so AssembleAlu is what reports
          // unknown instructions.
          clauses.back().slots.push_back(AssembleAlu(line));
        }
        continue;
      }
      // Control-flow section: optional "label:" prefixes.
      while (true) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) break;
        const std::string label = Trim(line.substr(0, colon));
        if (label.empty() || label.find_first_of(" \t") != std::string::npos) break;
        if (labels.count(label)) Throw(fmt::format("label '{}' defined twice", label));
        // The index of the next control-flow instruction to be stored. A label may stand on a line
        // of its own, and several may share one target.
        labels[label] = static_cast<uint32_t>(cfLines.size());
        line = Trim(line.substr(colon + 1));
      }
      if (line.empty()) continue;
      cfLines.push_back({lineNumber, SplitSpaces(line)});
    }

    // Layout: control-flow slots first, then the clauses in definition order.
    const uint32_t cfSlots = static_cast<uint32_t>((cfLines.size() + 1) / 2);
    // Holds pointers into clauses, so that vector must not grow or be reordered from here on.
    std::map<std::string, std::pair<uint32_t, const Clause*>> clauseAt;
    uint32_t address = cfSlots;
    for (const Clause& c : clauses) {
      clauseAt[c.name] = {address, &c};
      address += static_cast<uint32_t>(c.slots.size());
    }
    std::vector<uint32_t> words(3 * static_cast<size_t>(address), 0);
    for (size_t i = 0; i < cfLines.size(); ++i) {
      // Puts the counter back to the stored line so that an error from AssembleCf names the right
      // one.
      lineNumber = cfLines[i].line;
      const CfWords cf = AssembleCf(cfLines[i], labels, clauseAt);
      uint32_t* slot = words.data() + 3 * (i / 2);
      // The pair shares the middle word, and the masks preserve the other half. The second
      // instruction's lo is split across words 1 and 2: lo 0x12003 with hi 0x1000 puts 0x2003 in
      // the top of word 1 and makes word 2 0x10000001.
      if (i % 2 == 0) {
        slot[0] = cf.lo;
        slot[1] = (slot[1] & 0xFFFF0000u) | (cf.hi & 0xFFFF);
      } else {
        slot[1] = (slot[1] & 0xFFFFu) | (cf.lo << 16);
        slot[2] = (cf.lo >> 16) | (cf.hi << 16);
      }
    }
    for (const Clause& c : clauses) {
      uint32_t* out = words.data() + 3 * static_cast<size_t>(clauseAt[c.name].first);
      for (const Slot& s : c.slots) {
        std::copy(s.words, s.words + 3, out);
        out += 3;
      }
    }
    result.words = std::move(words);
    // Reached only when each line has been encoded; an AsmError skips both assignments, so no
    // partial words are returned.
    result.ok = true;
  } catch (const AsmError& e) {
    result.error = fmt::format("line {}: {}", lineNumber, e.what());
  }
  return result;
}

}  // namespace shader_asm
