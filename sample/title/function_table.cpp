// The sample title's static function table, ascending by guest address, ended by a zero
// entry. It names the plain function names, so replacements are found here too.

#include "runtime/cpu/function_table.h"
#include "sample/title/title.h"

namespace cpu {

const FunctionMapping GeneratedFunctionTable[] = {
    {0x82110000, sub_82110000},
    {0x82110040, sub_82110040},
    {0x82110060, sub_82110060},
    {0x82110100, sub_82110100},
    {0x82110140, sub_82110140},
    {0, nullptr},
};

}  // namespace cpu
