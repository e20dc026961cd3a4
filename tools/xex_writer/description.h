// The writer's description file: a TOML document that gives the image and how to write it.
//
//   base = 0x82000000          # image base (default 0x82000000)
//   size = 0x20000             # image size in bytes
//   entry = 0x82010000
//   stack_size = 0x40000       # optional: default stack size header
//   title_id = 0x4B560001      # optional
//   compression = "lzx"        # "none", "basic" or "lzx" (default "none")
//   encrypted = true           # default false
//
//   [[sections]]
//   name = ".text"
//   address = 0x82010000       # guest address
//   virtual_size = 0x8000
//   code = true
//   file = "text.bin"          # optional: contents, relative to the description's folder
//   hex = "60000000 4E800020"  # optional: contents as hexadecimal digits (spaces ignored)
//
//   [[libraries]]
//   name = "xboxkrnl.exe"
//   imports = [ { ordinal = 13, slot = 0x82000100, thunk = 0x82010100 },  # a function
//               { ordinal = 3, slot = 0x82000104 } ]                        # a data import
//
// An import of "xboxkrnl.exe" or "xam.xex" may give the export's name in place of its
// ordinal, as the console names it (without the "__imp__" of the import library):
//               { name = "KeTimeStampBundle", slot = 0x82000108 }
// The ordinal then comes from the same table of export names that the runtime reads
// (runtime/xex/*_exports.inc), so an image and the runtime never disagree on it. A name the
// table doesn't have, a name for another library, or a name beside an ordinal is an error.
#pragma once

#include <string>

#include "tools/xex_writer/xex_writer.h"

namespace xex_writer {

// Reads a description file; false with a message naming the problem.
bool ReadDescription(const std::string& path, ImageDesc* desc, WriteOptions* options,
                     std::string* error);

}  // namespace xex_writer
