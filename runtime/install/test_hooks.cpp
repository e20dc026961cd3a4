/*
 * Holds the one process-wide hook table and calls its point hook.
 */
#include "runtime/install/test_hooks.h"

namespace install {

TestHooks& Hooks() {
  static TestHooks hooks;
  return hooks;
}

void AtPoint(const char* name) {
  if (Hooks().at_point != nullptr) Hooks().at_point(name);
}

}  // namespace install
