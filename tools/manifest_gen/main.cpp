// manifest_gen: writes a manifest data file (the installer's list of a release's files) from a
// known-good disc image or extracted disc folder.
//   manifest_gen [--region <id>] [--region-label <text>] [--version <16 hex digits>]
//                [--edition <name>=<default.xex path>]... <image|folder> <out.toml>
// Every file is hashed; the title ID comes from default.xex's header. Without --version the
// tag is the first 16 hexadecimal digits of the SHA-256 over the rows ("path size sha256\n").
// Each --edition adds a known, unsupported edition with that default.xex's size and digest;
// its note is to be written by hand.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "runtime/core/sha256.h"
#include "runtime/install/open_source.h"
#include "runtime/install/source.h"

namespace {

int Usage(const char* program) {
  fmt::print(stderr,
             "usage: {} [--region <id>] [--region-label <text>] [--version <16 hex digits>]\n"
             "       [--edition <name>=<default.xex path>]... <image|folder> <out.toml>\n",
             program);
  return 2;
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{:04X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// TOML text is UTF-8: a name that isn't can't be written as it stands.
bool ValidUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char c = *p++;
    if (c < 0x80) continue;
    int more = 0;
    std::uint32_t code = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      code = c & 0x07;
    } else {
      return false;  // a continuation byte first, an overlong lead (C0, C1) or beyond F4
    }
    if (end - p < more) return false;
    for (int i = 0; i < more; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i] & 0x3F);
    }
    p += more;
    // Overlong three- and four-byte forms, surrogates, and code points past U+10FFFF.
    if ((more == 2 && code < 0x800) || (more == 3 && code < 0x10000) ||
        (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
      return false;
    }
  }
  return true;
}

// The name for a message: bytes outside printable ASCII as \xNN.
std::string Escaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7F || c == '\\') {
      out += fmt::format("\\x{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool HashReader(install::FileReader& reader, std::uint64_t size, std::uint8_t digest[32],
                std::string* error) {
  std::vector<std::uint8_t> buffer(1 << 20);
  sha256::Context context;
  sha256::Init(context);
  for (std::uint64_t at = 0; at < size; at += buffer.size()) {
    std::uint64_t length = std::min<std::uint64_t>(buffer.size(), size - at);
    if (!reader.Read(at, buffer.data(), length, error)) return false;
    sha256::Update(context, buffer.data(), length);
  }
  sha256::Final(context, digest);
  return true;
}

bool HashHostFile(const std::string& path, std::uint64_t* size, std::string* hex,
                  std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *error = fmt::format("cannot open {}", path);
    return false;
  }
  std::vector<std::uint8_t> buffer(1 << 20);
  sha256::Context context;
  sha256::Init(context);
  *size = 0;
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;) {
    sha256::Update(context, buffer.data(), n);
    *size += n;
  }
  bool ok = !std::ferror(f);
  std::fclose(f);
  std::uint8_t digest[32];
  sha256::Final(context, digest);
  *hex = sha256::ToHex(digest);
  if (!ok) *error = fmt::format("cannot read {}", path);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const char* program = argc > 0 ? argv[0] : "manifest_gen";
  std::string region = "usa";
  std::string region_label = "USA";
  std::string version;
  std::vector<std::pair<std::string, std::string>> editions;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--region" && i + 1 < argc) {
      region = argv[++i];
    } else if (arg == "--region-label" && i + 1 < argc) {
      region_label = argv[++i];
    } else if (arg == "--version" && i + 1 < argc) {
      version = argv[++i];
      if (version.size() != 16 ||
          version.find_first_not_of("0123456789abcdef") != std::string::npos) {
        return Usage(program);
      }
    } else if (arg == "--edition" && i + 1 < argc) {
      std::string spec = argv[++i];
      std::size_t equals = spec.find('=');
      if (equals == std::string::npos || equals == 0) return Usage(program);
      editions.push_back({spec.substr(0, equals), spec.substr(equals + 1)});
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage(program);
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.size() != 2) return Usage(program);

  install::Result result;
  std::unique_ptr<install::DiscSource> source;
  install::OpenSource(&result, paths[0], &source, false);
  if (!source) {
    fmt::print(stderr, "[manifest_gen] {}\n", result.message);
    return 1;
  }
  install::DefaultXexInfo xex;
  result = install::ReadDefaultXex(*source, &xex);
  if (!result.ok()) {
    fmt::print(stderr, "[manifest_gen] {}\n", result.message);
    return 1;
  }
  // A title ID of 0 is what a file that isn't a console executable gives; recognition never
  // takes it for the same game, so a manifest holding it would match no copy of the release.
  if (xex.title_id == 0) {
    fmt::print(stderr,
               "[manifest_gen] {}'s header holds no title ID: it is not an Xbox 360 game "
               "executable (nothing written)\n",
               xex.file->name);
    return 1;
  }

  // Every text goes into the TOML file, which must be UTF-8; check them all before hashing.
  for (const install::SourceFile& file : source->files) {
    if (!ValidUtf8(file.name)) {
      fmt::print(stderr, "[manifest_gen] the file name \"{}\" is not valid UTF-8; a manifest can't "
                         "list it (nothing written)\n",
                 Escaped(file.name));
      return 1;
    }
  }
  for (const std::string* text : {&region, &region_label}) {
    if (!ValidUtf8(*text)) {
      fmt::print(stderr, "[manifest_gen] \"{}\" is not valid UTF-8 (nothing written)\n",
                 Escaped(*text));
      return 1;
    }
  }
  for (const auto& edition : editions) {
    if (!ValidUtf8(edition.first)) {
      fmt::print(stderr, "[manifest_gen] the edition name \"{}\" is not valid UTF-8 (nothing "
                         "written)\n",
                 Escaped(edition.first));
      return 1;
    }
  }

  std::string rows;
  std::string tag_text;
  std::uint64_t total = 0;
  for (const install::SourceFile& file : source->files) {
    std::string error;
    std::unique_ptr<install::FileReader> reader = source->OpenFile(file, &error);
    std::uint8_t digest[32];
    if (!reader || !HashReader(*reader, file.size, digest, &error)) {
      fmt::print(stderr, "[manifest_gen] {}: {}\n", file.name, error);
      return 1;
    }
    std::string hex = sha256::ToHex(digest);
    rows += fmt::format("\n[[files]]\npath = {}\nsize = {}\nsha256 = \"{}\"\n", Quoted(file.name),
                        file.size, hex);
    tag_text += fmt::format("{} {} {}\n", file.name, file.size, hex);
    total += file.size;
  }
  if (version.empty()) {
    std::uint8_t digest[32];
    sha256::Digest(digest, tag_text.data(), tag_text.size());
    version = sha256::ToHex(digest).substr(0, 16);
  }

  std::string text = fmt::format(
      "# Written by manifest_gen from {}.\n"
      "version = \"{}\"\ntitle_id = 0x{:08X}\nregion = {}\nregion_label = {}\n"
      "total_bytes = {}\nfile_count = {}\n{}",
      ValidUtf8(install::DisplayName(paths[0])) ? install::DisplayName(paths[0])
                                                : Escaped(install::DisplayName(paths[0])),
      version, xex.title_id, Quoted(region), Quoted(region_label),
      total, source->files.size(), rows);
  for (const auto& [name, path] : editions) {
    std::uint64_t size = 0;
    std::string hex;
    std::string error;
    if (!HashHostFile(path, &size, &hex, &error)) {
      fmt::print(stderr, "[manifest_gen] {}\n", error);
      return 1;
    }
    text += fmt::format("\n[[known_editions]]\nname = {}\nxex_size = {}\nxex_sha256 = \"{}\"\n"
                        "note = \"\"\n",
                        Quoted(name), size, hex);
  }

  std::string temporary = paths[1] + ".tmp";
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  bool ok = out != nullptr && std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  if (!ok || std::rename(temporary.c_str(), paths[1].c_str()) != 0) {
    std::remove(temporary.c_str());
    fmt::print(stderr, "[manifest_gen] cannot write {}\n", paths[1]);
    return 1;
  }
  fmt::print(stderr, "[manifest_gen] wrote {} ({} files, {} bytes)\n", paths[1],
             source->files.size(), total);
  return 0;
}
