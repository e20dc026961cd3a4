#include "patches/game_time.h"

namespace patches {

void GameTimeCounters(GameTime& counters) { counters = {}; }

}  // namespace patches
