/*
 * Gives each import named in the .inc list a stub that prints its name and argument registers,
 * then either returns 0 to the guest or ends the process. The list is expanded here twice, into
 * the functions and into the table, so both hold the same names. An entry hands its body to
 * RunImportEntry, and the body calls ReportUnimplementedImport.
 */
#include "runtime/kernel/unimplemented_imports.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "diagnostics/process_end.h"

namespace kernel {
namespace {

std::once_flag g_continue_once;
bool g_continue = false;

}  // namespace

void ReportUnimplementedImport(const char* name, PPCContext& ctx) {
  std::fprintf(stderr,
               "[import] UNIMPLEMENTED %s  lr=%08X  r3=%08X r4=%08X r5=%08X r6=%08X r7=%08X "
               "r8=%08X\n",
               name, static_cast<uint32_t>(ctx.lr), ctx.r3.u32, ctx.r4.u32, ctx.r5.u32,
               ctx.r6.u32, ctx.r7.u32, ctx.r8.u32);
  // The variable is read at the first report only; changing it later in the run has no effect.
  std::call_once(g_continue_once, [] {
    const char* value = std::getenv("DFMNW_STUB_CONTINUE");
    g_continue = value != nullptr && value[0] == '1';
  });
  if (g_continue) {
    // r3 carries the return value. All 64 bits are cleared, so no part of the first argument
    // remains in it.
    ctx.r3.u64 = 0;
    return;
  }
  StopAfterReport();
}

void StopAfterReport() {
  diag::EndProcess(3);
}

}  // namespace kernel

#define DFMNW_UNIMPLEMENTED_IMPORT(NAME)                                         \
  namespace imports {                                                            \
  namespace body {                                                               \
  void NAME(PPCContext& ctx, uint8_t*) { ::kernel::ReportUnimplementedImport(#NAME, ctx); } \
  }                                                                              \
  void NAME(PPCContext& ctx, uint8_t* base) {                                    \
    ::kernel::RunImportEntry(#NAME, ctx, base, &body::NAME);                     \
  }                                                                              \
  }
#include "runtime/kernel/unimplemented_imports.inc"
#undef DFMNW_UNIMPLEMENTED_IMPORT

namespace kernel {

std::span<const ImportEntry> UnimplementedImports() {
#define DFMNW_UNIMPLEMENTED_IMPORT(NAME) {#NAME, &::imports::NAME},
  // Static storage keeps the returned span valid after the function returns.
  static constexpr ImportEntry kTable[] = {
#include "runtime/kernel/unimplemented_imports.inc"
  };
#undef DFMNW_UNIMPLEMENTED_IMPORT
  return kTable;
}

}  // namespace kernel
