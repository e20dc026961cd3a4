// Type-3 packets. No command is carried out yet: each packet is consumed whole and skipped.

#include "gpu/pm4.h"
#include "gpu/reader.h"

namespace gpu {

void ExecuteType3(Reader& reader, uint32_t header, PPCContext&) { reader.Skip(pm4::DataDwords(header)); }

}  // namespace gpu
