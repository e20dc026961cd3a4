#include "settings/testing.h"

#include "settings/store_internal.h"

namespace settings {

void ResetForTesting() { ResetStoreForTesting(); }

}  // namespace settings
