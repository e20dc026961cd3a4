#!/usr/bin/env python3
"""Turns a manifest data file (TOML) into the C++ constant data of one install::Manifest.

    manifest_to_cpp.py <manifest.toml> <output.cpp> <name>

defines install::manifest_data::<name>_manifest and <name>_editions. The data is checked
here, so that a build never carries a manifest the installer's look-ups would trip over:
rows sorted by path in byte order and unique, digests in lower-case hex, default.xex listed,
and the sizes adding up to total_bytes unless the file says it lists only some rows.

The data file (TOML):
    version = "<16 lower-case hex digits>"   # the manifest's tag
    title_id = 0x........                     # the release's console title ID
    region = "usa"                            # lower-case region id
    region_label = "USA"                      # as the player reads it
    total_bytes = <sum of every file's size>
    file_count = <number of files of the release>
    partial = false                           # true: only some rows are listed (and a
                                              # digest not known may be left "")
    [[files]]                                 # one per file, ascending byte order of path
    path = "DFM/ZDIR.BIN"                     # '/' separators, case as on the disc
    size = <bytes>
    sha256 = "<64 lower-case hex digits>"
    [[known_editions]]                        # recognised, not supported
    name = "..."
    xex_size = <default.xex bytes>
    xex_sha256 = "<64 lower-case hex digits>"
    note = "..."                              # shown to the player
tools/manifest_gen writes such a file from a known-good disc image or folder.
"""
import os
import re
import sys
import tomllib

HEX64 = re.compile(r"[0-9a-f]{64}")
HEX16 = re.compile(r"[0-9a-f]{16}")
NAME = re.compile(r"[a-z_][a-z0-9_]*")


def fail(path, text):
    sys.stderr.write(f"{path}: {text}\n")
    sys.exit(1)


def cpp_string(text):
    out = []
    for byte in text.encode("utf-8"):
        c = chr(byte)
        if c in '"\\':
            out.append("\\" + c)
        elif 0x20 <= byte < 0x7F and c != "?":
            out.append(c)
        else:
            out.append(f"\\{byte:03o}")
    return '"' + "".join(out) + '"'


def need(path, table, key, kind):
    if key not in table:
        fail(path, f"missing {key}")
    value = table[key]
    if kind is int and (not isinstance(value, int) or isinstance(value, bool) or value < 0):
        fail(path, f"{key} must be a whole number of at least 0")
    if kind is str and not isinstance(value, str):
        fail(path, f"{key} must be a text")
    return value


def main():
    if len(sys.argv) != 4:
        sys.stderr.write("usage: manifest_to_cpp.py <manifest.toml> <output.cpp> <name>\n")
        return 2
    source, output, name = sys.argv[1:]
    if not NAME.fullmatch(name):
        fail(source, f"bad data name {name}")
    with open(source, "rb") as f:
        try:
            data = tomllib.load(f)
        except tomllib.TOMLDecodeError as error:
            fail(source, str(error))

    version = need(source, data, "version", str)
    if not HEX16.fullmatch(version):
        fail(source, "version must be 16 lower-case hexadecimal digits")
    title_id = need(source, data, "title_id", int)
    if title_id > 0xFFFFFFFF:
        fail(source, "title_id must fit 32 bits")
    region = need(source, data, "region", str)
    region_label = need(source, data, "region_label", str)
    total_bytes = need(source, data, "total_bytes", int)
    file_count = need(source, data, "file_count", int)
    partial = data.get("partial", False)
    if not isinstance(partial, bool):
        fail(source, "partial must be true or false")

    rows = data.get("files", [])
    paths = []
    for i, row in enumerate(rows):
        where = f"files[{i}]"
        path = need(source, row, "path", str)
        need(source, row, "size", int)
        digest = need(source, row, "sha256", str)
        # A partial file may leave a digest it doesn't know empty; it then matches nothing.
        if not HEX64.fullmatch(digest) and not (partial and digest == ""):
            fail(source, f"{where}: sha256 must be 64 lower-case hexadecimal digits")
        if not path or path.startswith("/") or "\\" in path or any(
                part in ("", ".", "..") for part in path.split("/")):
            fail(source, f"{where}: bad path {path!r}")
        paths.append(path.encode("utf-8"))
    for a, b in zip(paths, paths[1:]):
        if not a < b:
            fail(source, f"rows must be in ascending byte order of their paths, unique: {b!r}")
    if not any(p.lower() == b"default.xex" for p in paths):
        fail(source, "a manifest must list default.xex")
    if len(rows) > file_count:
        fail(source, f"{len(rows)} rows, but file_count is {file_count}")
    if len(rows) < file_count and not partial:
        fail(source, f"{len(rows)} rows, but file_count is {file_count} (say partial = true)")
    if len(rows) == file_count and sum(r["size"] for r in rows) != total_bytes:
        fail(source, f"the rows add up to {sum(r['size'] for r in rows)}, not {total_bytes}")

    editions = data.get("known_editions", [])
    for i, edition in enumerate(editions):
        need(source, edition, "name", str)
        need(source, edition, "xex_size", int)
        need(source, edition, "note", str)
        if not HEX64.fullmatch(need(source, edition, "xex_sha256", str)):
            fail(source, f"known_editions[{i}]: xex_sha256 must be 64 lower-case hexadecimal digits")

    lines = [
        f"// Written by manifest_to_cpp.py from {os.path.basename(source)}; do not edit.",
        '#include "runtime/install/manifest.h"',
        "",
        "namespace install::manifest_data {",
        "namespace {",
        "const ManifestFile kFiles[] = {",
    ]
    for row in rows:
        lines.append(f"    {{{cpp_string(row['path'])}, {row['size']}ull, {cpp_string(row['sha256'])}}},")
    lines.append("};")
    lines.append("const KnownEdition kEditions[] = {")
    for edition in editions:
        lines.append(f"    {{{cpp_string(edition['name'])}, {edition['xex_size']}ull,")
        lines.append(f"     {cpp_string(edition['xex_sha256'])},")
        lines.append(f"     {cpp_string(edition['note'])}}},")
    if not editions:
        lines.append('    {"", 0, "", ""},')
    lines.append("};")
    lines.append("}  // namespace")
    lines.append("")
    # Declared extern so that the constants have external linkage.
    lines.append(f"extern const Manifest {name}_manifest;")
    lines.append(f"extern const std::span<const KnownEdition> {name}_editions;")
    lines.append(f"const Manifest {name}_manifest = {{")
    lines.append(f"    {cpp_string(version)}, 0x{title_id:08X}u, kFiles, {total_bytes}ull,")
    lines.append(f"    {cpp_string(region)}, {cpp_string(region_label)}}};")
    count = len(editions)
    lines.append(f"const std::span<const KnownEdition> {name}_editions{{kEditions, {count}}};")
    lines.append("")
    lines.append("}  // namespace install::manifest_data")
    text = "\n".join(lines) + "\n"

    temporary = output + ".tmp"
    with open(temporary, "w") as f:
        f.write(text)
    os.replace(temporary, output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
