#include "runtime/run_game.h"

namespace runtime {

int RunGame(StartupState&) { return 0; }

}  // namespace runtime
