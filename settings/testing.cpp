/*
 * Delegates the reset to the owners of the app record and store.
 */
#include "settings/testing.h"

#include "settings/app_record.h"
#include "settings/store_internal.h"

namespace settings {

void ResetForTesting() {
  ResetAppRecordForTesting();
  ResetStoreForTesting();
}

}  // namespace settings
