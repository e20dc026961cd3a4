#include "runtime/kernel/apc_delivery.h"

namespace kernel {

unsigned DeliverApcs(const char*) { return 0; }

}  // namespace kernel
