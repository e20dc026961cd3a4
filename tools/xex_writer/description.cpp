/*
 * Reads a TOML description into an ImageDesc and WriteOptions. ReadDescription parses the whole
 * document first, then takes the root fields, the sections with their contents, and the libraries
 * with their imports. One Reader serves all of it: it fetches typed fields and keeps the first
 * error, and a bad field yields its default so that reading can go on. The final result is the
 * Reader's ok flag. Whether addresses fit the image isn't checked here; DescribeProblems does
 * that.
 */
#include "tools/xex_writer/description.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "runtime/xex/import_names.h"

namespace xex_writer {
namespace {

// Callers needn't test each fetch: a failed one returns the fallback, and ok stays false once it
// has been cleared.
struct Reader {
  std::string* error;
  bool ok = true;

  void Fail(std::string message) {
    // Only the first message is kept, so a follow-on failure can't hide its cause. A null error
    // still clears ok.
    if (ok && error) *error = std::move(message);
    ok = false;
  }

  // An integer field that must fit 32 bits (or `limit`); absent: the default.
  uint32_t Number(const toml::table& table, const char* key, uint32_t fallback,
                  const std::string& where, uint64_t limit = 0xFFFFFFFF) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return fallback;
    std::optional<int64_t> value = node->value<int64_t>();
    if (!value || *value < 0 || static_cast<uint64_t>(*value) > limit) {
      Fail(fmt::format("{}{} must be an integer from 0 to {:#x}", where, key, limit));
      return fallback;
    }
    return static_cast<uint32_t>(*value);
  }

  std::string Text(const toml::table& table, const char* key, const std::string& fallback,
                   const std::string& where) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return fallback;
    std::optional<std::string> value = node->value<std::string>();
    if (!value) Fail(fmt::format("{}{} must be a string", where, key));
    return value.value_or(fallback);
  }

  bool Flag(const toml::table& table, const char* key, bool fallback, const std::string& where) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return fallback;
    std::optional<bool> value = node->value<bool>();
    if (!value) Fail(fmt::format("{}{} must be true or false", where, key));
    return value.value_or(fallback);
  }
};

// Appends the decoded bytes to what `bytes` already holds. high keeps the first digit of a pair,
// or -1 between pairs, and white space is skipped even inside a pair: "6 0 4E" gives 60 4E, while
// "604" is refused for its unpaired digit. On false the bytes decoded so far stay in place; empty
// text adds nothing and is accepted.
bool ParseHex(const std::string& text, std::vector<uint8_t>* bytes) {
  int high = -1;
  for (char c : text) {
    // The cast is needed because the ctype functions are undefined for negative values, which a
    // plain char can hold.
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      bytes->push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return high < 0;
}

// The ordinal of the export `name` (without "__imp__") in the library's table of names, or
// 0 when the table doesn't have it.
uint16_t OrdinalOfName(const std::string& library, const std::string& name) {
  // The table's names carry the import library's prefix, so it is put back before the comparison.
  const std::string wanted = "__imp__" + name;
  for (const auto& [ordinal, export_name] : xex::ImportNamesOf(library))
    if (export_name == wanted) return ordinal;
  return 0;
}

}  // namespace

bool ReadDescription(const std::string& path, ImageDesc* desc, WriteOptions* options,
                     std::string* error) {
  toml::table root;
  try {
    root = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    if (error)
      *error = fmt::format("{}:{}:{}: {}", path, e.source().begin.line, e.source().begin.column,
                           e.description());
    return false;
  }
  // A syntax error above leaves both outputs untouched; from here on they are overwritten, and a
  // bad field leaves them partly filled. Use them only when the result is true.
  Reader r{error};
  *desc = ImageDesc{};
  *options = WriteOptions{};
  desc->base = r.Number(root, "base", 0x82000000, "");
  desc->size = r.Number(root, "size", 0, "");
  desc->entry = r.Number(root, "entry", 0, "");
  desc->stack_size = r.Number(root, "stack_size", 0, "");
  desc->title_id = r.Number(root, "title_id", 0, "");
  std::string compression = r.Text(root, "compression", "none", "");
  if (compression == "none") options->compression = Compression::kNone;
  else if (compression == "basic") options->compression = Compression::kBasic;
  else if (compression == "lzx") options->compression = Compression::kLzx;
  else r.Fail(fmt::format("compression must be \"none\", \"basic\" or \"lzx\", not \"{}\"", compression));
  options->encrypt = r.Flag(root, "encrypted", false, "");

  // Section files are found from the description's own folder, not the working directory:
  // "sub/image.toml" with file "text.bin" reads "sub/text.bin". An absolute file path replaces the
  // folder.
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (const toml::array* sections = root["sections"].as_array()) {
    for (size_t i = 0; i < sections->size(); ++i) {
      std::string where = fmt::format("sections[{}].", i);
      const toml::table* t = sections->get(i)->as_table();
      if (t == nullptr) {
        r.Fail(fmt::format("sections[{}] must be a table", i));
        break;
      }
      SectionDesc s;
      s.name = r.Text(*t, "name", "", where);
      s.address = r.Number(*t, "address", 0, where);
      s.virtual_size = r.Number(*t, "virtual_size", 0, where);
      s.code = r.Flag(*t, "code", false, where);
      std::string file = r.Text(*t, "file", "", where);
      if (!file.empty()) {
        std::ifstream in(folder / file, std::ios::binary);
        if (!in) r.Fail(fmt::format("{}file: cannot read {}", where, (folder / file).string()));
        s.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      std::string hex = r.Text(*t, "hex", "", where);
      // The hex bytes go after those of the file, so a section that gives both gets the two joined
      // in that order.
      if (!ParseHex(hex, &s.bytes)) r.Fail(fmt::format("{}hex must be pairs of hexadecimal digits", where));
      desc->sections.push_back(std::move(s));
    }
  } else if (root.contains("sections")) {
    // Having no sections key is allowed; this catches a key of another type, such as sections = 3.
    r.Fail("sections must be an array of tables");
  }

  if (const toml::array* libraries = root["libraries"].as_array()) {
    for (size_t i = 0; i < libraries->size(); ++i) {
      std::string where = fmt::format("libraries[{}].", i);
      const toml::table* t = libraries->get(i)->as_table();
      if (t == nullptr) {
        r.Fail(fmt::format("libraries[{}] must be a table", i));
        break;
      }
      LibraryDesc library;
      library.name = r.Text(*t, "name", "", where);
      if (library.name.empty()) r.Fail(fmt::format("{}name is missing", where));
      // The fallback is the value the fresh LibraryDesc already has, so an absent key keeps the
      // struct's own default.
      library.version = r.Number(*t, "version", library.version, where);
      library.min_version = r.Number(*t, "min_version", library.min_version, where);
      if (const toml::array* imports = (*t)["imports"].as_array()) {
        for (size_t k = 0; k < imports->size(); ++k) {
          std::string at = fmt::format("{}imports[{}].", where, k);
          const toml::table* it = imports->get(k)->as_table();
          if (it == nullptr) {
            r.Fail(fmt::format("{}imports[{}] must be a table", where, k));
            break;
          }
          // The 0xFFFF limit on the ordinal makes the narrowing cast lossless: 65536 is an error
          // instead of turning into 0.
          ImportDesc import;
          import.ordinal = static_cast<uint16_t>(r.Number(*it, "ordinal", 0, at, 0xFFFF));
          import.slot = r.Number(*it, "slot", 0, at);
          import.thunk = r.Number(*it, "thunk", 0, at);
          // A name is looked up only when no ordinal is given and the library has a table. The
          // lookup's 0 means "not found", so the assignment inside the last condition both stores
          // the ordinal and tests it.
          if (it->contains("name")) {
            std::string name = r.Text(*it, "name", "", at);
            if (it->contains("ordinal")) {
              r.Fail(fmt::format("{} gives both a name and an ordinal", at));
            } else if (xex::ImportNamesOf(library.name).empty()) {
              r.Fail(fmt::format("{}name: {} has no table of export names; give an ordinal", at,
                                 library.name));
            } else if ((import.ordinal = OrdinalOfName(library.name, name)) == 0) {
              r.Fail(fmt::format("{}name: {} exports no \"{}\"", at, library.name, name));
            }
          } else if (!it->contains("ordinal")) {
            r.Fail(fmt::format("{} needs an ordinal or a name", at));
          }
          if (!it->contains("slot")) r.Fail(fmt::format("{} needs a slot", at));
          library.imports.push_back(import);
        }
      }
      desc->libraries.push_back(std::move(library));
    }
  } else if (root.contains("libraries")) {
    r.Fail("libraries must be an array of tables");
  }
  return r.ok;
}

}  // namespace xex_writer
