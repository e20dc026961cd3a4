// The ELF reader of the names: section table, symbol tables, notes and the debug link.

#include "diagnostics/elf_symbols.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace diag {
namespace {

// The section table, checked once, with its entries copied out (the file's bytes need not
// be aligned).
struct Sections {
  const uint8_t* bytes = nullptr;
  std::size_t size = 0;
  uint16_t count = 0;
  uint64_t table = 0;
  uint16_t names = 0;  // index of the section-name string table
};

// Subtracts instead of adding, because offset + length can wrap. With size 1000, offset 900 and
// length 2^64 - 100 the sum would wrap to 800 and pass; here the length is compared with 100 and
// fails.
bool InFile(const Sections& s, uint64_t offset, uint64_t length) {
  return offset <= s.size && length <= s.size - offset;
}

bool OpenSections(const uint8_t* bytes, std::size_t size, Sections& s) {
  Elf64_Ehdr header;
  if (bytes == nullptr || size < sizeof header) return false;
  std::memcpy(&header, bytes, sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_shentsize != sizeof(Elf64_Shdr)) {
    return false;
  }
  s.bytes = bytes;
  s.size = size;
  s.count = header.e_shnum;
  s.table = header.e_shoff;
  s.names = header.e_shstrndx;
  // Checks the whole table once, so Section needs only an index check before it copies an entry.
  return s.count != 0 && InFile(s, s.table, uint64_t{s.count} * sizeof(Elf64_Shdr));
}

bool Section(const Sections& s, uint32_t index, Elf64_Shdr& out) {
  // Indexes such as sh_link come from the file and may be any 32-bit value.
  if (index >= s.count) return false;
  std::memcpy(&out, s.bytes + s.table + uint64_t{index} * sizeof out, sizeof out);
  return true;
}

// The section's bytes in the file; false for one without data or reaching past the end.
bool SectionData(const Sections& s, const Elf64_Shdr& section, const uint8_t** data,
                 uint64_t* length) {
  // A SHT_NOBITS section, such as .bss, states a size but has no bytes in the file. On false the
  // outputs stay unset.
  if (section.sh_type == SHT_NOBITS || !InFile(s, section.sh_offset, section.sh_size)) return false;
  *data = s.bytes + section.sh_offset;
  *length = section.sh_size;
  return true;
}

// A terminated string at the offset of a string table, or an empty view.
std::string_view StringAt(const uint8_t* table, uint64_t length, uint64_t offset) {
  if (offset >= length) return {};
  const char* begin = reinterpret_cast<const char*>(table + offset);
  // The search stops at the table's end, so a name missing its terminator gives an empty view and
  // not a read beyond the table.
  const void* end = std::memchr(begin, '\0', length - offset);
  if (end == nullptr) return {};
  return std::string_view(begin, static_cast<const char*>(end) - begin);
}

std::string_view SectionName(const Sections& s, const Elf64_Shdr& section) {
  Elf64_Shdr names;
  const uint8_t* data;
  uint64_t length;
  if (!Section(s, s.names, names) || !SectionData(s, names, &data, &length)) return {};
  return StringAt(data, length, section.sh_name);
}

uint64_t Align4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

// The GNU build ID among the notes of one note section.
std::string_view BuildIdIn(const uint8_t* data, uint64_t length) {
  uint64_t at = 0;
  while (length - at >= 12) {
    uint32_t word[3];
    std::memcpy(word, data + at, sizeof word);
    // Aligned in 64 bits, so a size of 0xFFFFFFFF becomes 2^32 and fails the check below, where 32
    // bits would wrap to 0.
    const uint64_t name_size = Align4(word[0]);
    const uint64_t desc_size = Align4(word[1]);
    at += 12;
    if (name_size > length - at || desc_size > length - at - name_size) break;
    if (word[2] == NT_GNU_BUILD_ID && word[0] == 4 && std::memcmp(data + at, "GNU", 4) == 0) {
      return std::string_view(reinterpret_cast<const char*>(data + at + name_size), word[1]);
    }
    // The check above keeps `at` from passing length, so length - at can't wrap. A name of 4 and a
    // build ID of 20 bytes put the name at 12, the ID at 16 and the next note at 36.
    at += name_size + desc_size;
  }
  return {};
}

}  // namespace

// A section that can't be read is skipped and the others still count. The views in the result
// point into bytes, so they last only as long as the file stays mapped.
ElfFacts ReadElfFacts(const uint8_t* bytes, std::size_t size) {
  ElfFacts facts;
  Sections s;
  if (!OpenSections(bytes, size, s)) return facts;
  facts.valid = true;
  for (uint32_t i = 0; i < s.count; ++i) {
    Elf64_Shdr section;
    const uint8_t* data;
    uint64_t length;
    if (!Section(s, i, section) || !SectionData(s, section, &data, &length)) continue;
    if (section.sh_type == SHT_SYMTAB && length != 0) facts.has_symtab = true;
    if (section.sh_type == SHT_NOTE && facts.build_id.empty()) facts.build_id = BuildIdIn(data, length);
    if (SectionName(s, section) == ".gnu_debuglink") {
      // The file name, padded to 4 bytes, then its CRC-32.
      const std::string_view name = StringAt(data, length, 0);
      // The terminator counts towards the padding: a name of 10 characters takes 11 bytes, so the
      // CRC starts at 12 and the section must have at least 16.
      const uint64_t crc_at = Align4(name.size() + 1);
      if (!name.empty() && crc_at + 4 <= length) {
        facts.has_debuglink = true;
        facts.debuglink = name;
        std::memcpy(&facts.debuglink_crc, data + crc_at, 4);
      }
    }
  }
  return facts;
}

std::vector<ElfSymbol> ReadElfFunctions(const uint8_t* bytes, std::size_t size, ElfTable table) {
  std::vector<ElfSymbol> out;
  Sections s;
  if (!OpenSections(bytes, size, s)) return out;
  const uint32_t wanted = table == ElfTable::kStatic ? SHT_SYMTAB : SHT_DYNSYM;
  for (uint32_t i = 0; i < s.count; ++i) {
    Elf64_Shdr section, strings;
    const uint8_t *data, *names;
    uint64_t length, names_length;
    // A symbol table's sh_link is the index of the string table that holds its names.
    if (!Section(s, i, section) || section.sh_type != wanted ||
        !SectionData(s, section, &data, &length) || !Section(s, section.sh_link, strings) ||
        !SectionData(s, strings, &names, &names_length)) {
      continue;
    }
    // A partial entry at the end is ignored, and at never passes length, so the subtraction can't
    // wrap.
    for (uint64_t at = 0; length - at >= sizeof(Elf64_Sym); at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, data + at, sizeof symbol);
      const unsigned type = ELF64_ST_TYPE(symbol.st_info);
      // SHN_UNDEF marks a function the module imports, which has no code here to name.
      if ((type != STT_FUNC && type != STT_GNU_IFUNC) || symbol.st_shndx == SHN_UNDEF ||
          symbol.st_value == 0) {
        continue;
      }
      const std::string_view name = StringAt(names, names_length, symbol.st_name);
      if (name.empty()) continue;
      out.push_back({symbol.st_value, symbol.st_size, name,
                     static_cast<uint8_t>(ELF64_ST_BIND(symbol.st_info))});
    }
  }
  return out;
}

MappedFile MapFile(const char* path) {
  MappedFile file;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    file.error = errno;
    return file;
  }
  struct stat facts{};
  if (fstat(fd, &facts) != 0) {
    file.error = errno;
  } else if (!S_ISREG(facts.st_mode)) {
    file.error = EINVAL;
  } else if (facts.st_size == 0) {
    // mmap refuses a length of 0, so an empty file gets its own error first.
    file.error = ENOEXEC;
  } else {
    void* at = mmap(nullptr, static_cast<std::size_t>(facts.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (at == MAP_FAILED) {
      // errno is saved before close, which may change it.
      file.error = errno;
    } else {
      file.bytes = static_cast<const uint8_t*>(at);
      file.size = static_cast<std::size_t>(facts.st_size);
    }
  }
  // The mapping stays valid after its descriptor is closed, so the caller has only UnmapFile to
  // call.
  close(fd);
  return file;
}

void UnmapFile(MappedFile& file) {
  if (file.bytes != nullptr) munmap(const_cast<uint8_t*>(file.bytes), file.size);
  // Clearing the fields makes a second call harmless. Symbol names and facts read from this file
  // must not be used after this.
  file = MappedFile{};
}

}  // namespace diag
