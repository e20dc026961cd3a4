// The sample title's static function table, ascending by guest address, ended by a zero
// entry. It names the plain function names, so replacements are found here too. The import
// thunks of the scenarios' shared layout (sample/title/scenarios.h) map to the import
// entries and the unimplemented-import stubs.

#include "runtime/cpu/function_table.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/unimplemented_imports.h"
#include "sample/title/scenarios.h"
#include "sample/title/title.h"

DFMNW_DECLARE_IMPORT(ExCreateThread)
DFMNW_DECLARE_IMPORT(KeWaitForSingleObject)
DFMNW_DECLARE_IMPORT(NtWaitForSingleObjectEx)
DFMNW_DECLARE_IMPORT(NtClose)
DFMNW_DECLARE_IMPORT(XexGetModuleHandle)
DFMNW_DECLARE_IMPORT(RtlImageXexHeaderField)
DFMNW_DECLARE_IMPORT(RtlInitializeCriticalSection)

namespace cpu {

const FunctionMapping GeneratedFunctionTable[] = {
    {0x82110000, sub_82110000},
    {0x82110040, sub_82110040},
    {0x82110060, sub_82110060},
    {0x82110100, sub_82110100},
    {0x82110140, sub_82110140},
    {0x82120000, sub_82120000},
    {0x82121000, sub_82121000},
    {0x82121100, sub_82121100},
    {0x82122000, sub_82122000},
    {0x82123000, sub_82123000},
    {0x82123100, sub_82123100},
    {sample::ThunkOf(sample::kExCreateThread), imports::ExCreateThread},
    {sample::ThunkOf(sample::kKeWaitForSingleObject), imports::KeWaitForSingleObject},
    {sample::ThunkOf(sample::kNtWaitForSingleObjectEx), imports::NtWaitForSingleObjectEx},
    {sample::ThunkOf(sample::kNtClose), imports::NtClose},
    {sample::ThunkOf(sample::kXexGetModuleHandle), imports::XexGetModuleHandle},
    {sample::ThunkOf(sample::kRtlImageXexHeaderField), imports::RtlImageXexHeaderField},
    {sample::ThunkOf(sample::kRtlInitializeCriticalSection),
     imports::RtlInitializeCriticalSection},
    {sample::ThunkOf(sample::kKeEnableFpuExceptions), imports::KeEnableFpuExceptions},
    {0, nullptr},
};

}  // namespace cpu
