// The build's static function table: the table of whichever guest code the build links (the
// game's generated code, or the sample title).

#include "runtime/cpu/function_table.h"

namespace cpu {

const FunctionMapping* StaticFunctionTable() { return GeneratedFunctionTable; }

}  // namespace cpu
